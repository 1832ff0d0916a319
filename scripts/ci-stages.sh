#!/usr/bin/env bash
# Everything CI runs: the test command (scripts/test.sh); the whole suite on an emulated x86-64
# CPU without FMA (qemu-user); the suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (a debug build, so the history checks are on); the suite again beside other vendors' plugins
# and installed copies of Halvory; the concurrency test under ThreadSanitizer; a bounded
# fuzzing run on the LV2 boundary; clang-format; both modules built with clang and held to the
# same library checks; clang-tidy on plugin/, cabinet/, lv2/ and dsp/; the whole suite
# cross-built for AArch64 and run under qemu-user, and the AArch64 loops' instructions per frame
# (bench/count-instructions.sh); what users download, made by scripts/release.sh in a clean
# clone, its archives unpacked and checked, here and in a Debian 11 root, its package checked by
# lintian, installed, rendered through and purged (tests/check_release.sh); and the bundle
# rendered through the hosts users use (ecasound, lv2proc, lv2file, jalv on JACK, Ardour), each
# compared bit for bit with lilv's render.
#
# The stages run side by side, each into a log of its own that is printed whole when it ends.
# Three wait: the suite beside other plugins reuses the test command's build; the package's
# check, which installs Halvory into /usr/lib/lv2, waits for the release's build and for the
# suite beside other plugins, which puts copies of Halvory there; and the hosts, which render in
# real time on JACK's and Ardour's dummy backends, run last on a quieter machine.
#
#   scripts/ci-stages.sh [FUZZ_SECONDS]   everything (90 s of fuzzing by default)
#   scripts/ci-stages.sh hosts            only the hosts' stage
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-90}
jobs=$(nproc)

source scripts/lib/apt.sh
source scripts/lib/test-build.sh

host_packages=(ecasound lv2proc lv2file jalv jackd2 python3-jack-client ardour python3-numpy)

hosts_stage() {
    # The test command's tree, with every part, so that the tests' folder of LV2's own bundles
    # (lv2-extensions) is made too; alone, this configures and builds what the hosts need.
    configure_test_build > /dev/null
    cmake --build "$test_build" -j"$jobs" --target halvory halvory-cabinet halvory-reference-render
    tests/hosts/check_hosts.sh "$test_build"
}
if [ "${1:-}" = hosts ]; then
    scripts/install-deps.sh test
    ensure_packages "${host_packages[@]}"
    started=$SECONDS
    status=0
    hosts_stage || status=$?
    echo "the hosts' stage took $((SECONDS - started)) s"
    exit "$status"
fi

# Every package first: apt-get takes a lock, and the stages below run at the same time.
scripts/install-deps.sh test
ensure_packages clang clang-tidy clang-format libclang-rt-14-dev valgrind googletest \
    g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user bc dpkg-dev debootstrap lintian \
    "${host_packages[@]}"

test_stage() {
    scripts/test.sh
}

asan_stage() {
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DHALVORY_SANITIZE=address,undefined \
          -DHALVORY_WERROR=ON -DHALVORY_BENCH=OFF > /dev/null
    cmake --build build-asan -j"$jobs"
    ctest --test-dir build-asan --output-on-failure -j"$jobs"
}

# The test command runs the tests that compare paths on the emulated CPU; here every test, each
# binary in shards side by side (tests/CMakeLists.txt), from a tree of its own, built as the test
# command builds its tree, so that the stage need not wait for the test command.
emulated_stage() {
    cmake -S . -B build-emulated -DCMAKE_BUILD_TYPE=Release -DHALVORY_WERROR=ON \
          -DHALVORY_REQUIRE_ALL=ON -DHALVORY_BENCH=OFF > /dev/null
    cmake --build build-emulated -j"$jobs" --target core_tests halvory_tests cabinet_tests lv2_tests
    ctest --test-dir build-emulated --output-on-failure -j"$jobs" -L whole-suite-emulated
}

beside_stage() {
    tests/check_beside_other_plugins.sh "$test_build" "$jobs"
}

tsan_stage() {
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DHALVORY_SANITIZE=thread \
          -DHALVORY_BENCH=OFF -DHALVORY_HOST_TOOLS=OFF > /dev/null
    cmake --build build-tsan -j"$jobs" --target concurrency_tests
    build-tsan/tests/concurrency_tests
}

fuzz_stage() {
    cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DHALVORY_SANITIZE=address,undefined -DHALVORY_FUZZ=ON -DHALVORY_TESTS=OFF \
          -DHALVORY_BENCH=OFF -DHALVORY_HOST_TOOLS=OFF > /dev/null
    cmake --build build-fuzz -j"$jobs" --target halvory_fuzz
    local corpus status=0
    corpus=$(mktemp -d)
    build-fuzz/halvory_fuzz -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        -artifact_prefix=build-fuzz/ "$corpus" tests/fuzz/corpus > build-fuzz/fuzz.log 2>&1 ||
        status=$?
    rm -rf "$corpus"
    grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)' build-fuzz/fuzz.log | tail -n 25
    if [ "$status" -ne 0 ]; then
        echo "the fuzzer found a failure: replay it with build-fuzz/halvory_fuzz build-fuzz/crash-*"
        echo "(HALVORY_FUZZ_TRACE=1 prints every call)"
        return 1
    fi
    # Its last lines, one per descriptor: each must have run.
    if ! grep -q '^fuzzed ' build-fuzz/fuzz.log ||
        grep -q '^fuzzed .* 0 runs,' build-fuzz/fuzz.log; then
        echo "the fuzzer left a descriptor without a run"
        return 1
    fi
}

format_stage() {
    find plugin cabinet lv2 dsp tests bench tools \( -name '*.cpp' -o -name '*.hpp' \) -print0 |
        xargs -0 clang-format --dry-run -Werror
    echo "clang-format: clean"
}

# One clang tree without sanitizers: the modules as clang builds them, and the compile commands
# that clang-tidy reads.
clang_stage() {
    cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
          -DHALVORY_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DHALVORY_TESTS=OFF \
          -DHALVORY_BENCH=OFF -DHALVORY_HOST_TOOLS=OFF > /dev/null
    local status=0 module tool tools=()
    cmake --build build-clang -j"$jobs" --target halvory halvory-cabinet
    # The binary tools that tests/CMakeLists.txt hands the same check, as this tree found them.
    for tool in OBJDUMP NM READELF; do
        tools+=("$(sed -n "s/^CMAKE_$tool:FILEPATH=//p" build-clang/CMakeCache.txt)")
    done
    for module in halvory halvory-cabinet; do
        echo "clang, $module:"
        bash tests/check_library.sh "build-clang/lv2/halvory.lv2/$module.so" "${tools[@]}" clang++ ||
            status=1
    done

    # lv2/ is headers only: its code is checked where the modules include it.
    echo "clang-tidy on plugin/, cabinet/, lv2/ and dsp/:"
    local sources tidy_status=0
    mapfile -t sources < <(find plugin cabinet dsp -name '*.cpp' | sort)
    # A process per file; each prints its findings when its file is done.
    printf '%s\0' "${sources[@]}" |
        xargs -0 -n 1 -P "$jobs" clang-tidy -p build-clang --quiet > build-clang/tidy.log 2>&1 ||
        tidy_status=$?
    grep -v '^[0-9]* warnings generated\.$' build-clang/tidy.log || true
    if [ "$tidy_status" -eq 0 ]; then
        echo "clang-tidy: clean (${#sources[@]} files)"
    else
        status=1
    fi
    return "$status"
}

arm64_stage() {
    # HALVORY_BENCH: the frame driver that count-instructions.sh runs, built in the same tree.
    cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
          -DCMAKE_BUILD_TYPE=Release -DHALVORY_WERROR=ON -DHALVORY_HOST_TOOLS=OFF \
          -DHALVORY_BENCH=ON -DHALVORY_GTEST_SOURCE=/usr/src/googletest > /dev/null
    cmake --build build-arm64 -j"$jobs"
    # The soak's minutes of audio take too long emulated; it runs natively in the test command.
    ctest --test-dir build-arm64 --output-on-failure -j"$jobs" -E '^Soak\.'
    # The instruction counts of the README's NEON figures, so that the script keeps working; the
    # figures are printed, not judged.
    bench/count-instructions.sh build-arm64
}

# What users download, from a clone of this checkout's commit: nothing of this tree's builds or
# uncommitted files gets in. The package's check uses the release's tree after it.
release_stage() {
    git clone -q --no-checkout . "$release_tree"
    git -C "$release_tree" checkout -q "$(git rev-parse HEAD)"
    "$release_tree/scripts/release.sh"
    tests/check_release.sh archives "$release_tree" "$release_tree/check"
}

package_stage() {
    tests/check_release.sh package "$release_tree" "$release_tree/check"
}

# ---- running stages side by side ----
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
release_tree="$logs/release"
declare -A title started pid_of
failed=()
start() { # NAME TITLE [NICENESS]: runs NAME_stage in the background into its log
    title[$1]=$2
    started[$1]=$SECONDS
    ( renice -n "${3:-0}" -p "$BASHPID" > /dev/null; "$1_stage" ) > "$logs/$1.log" 2>&1 &
    pid_of[$1]=$!
    echo "started: $2"
}
finish() { # NAME STATUS: prints the stage's log and how it ended
    local name=$1 status=$2 result=passed
    [ "$status" -eq 0 ] || { result="FAILED (exit status $status)"; failed+=("${title[$name]}"); }
    printf '\n==== %s ====\n' "${title[$name]}"
    cat "$logs/$name.log"
    printf -- '---- %s: %s in %d s\n' "${title[$name]}" "$result" "$((SECONDS - started[$name]))"
    unset "pid_of[$name]"
}
wait_any() { # waits for one running stage to end and finishes it; sets ended to its name and
    #          ended_status to its exit status
    local done_pid name status=0
    wait -n -p done_pid "${pid_of[@]}" || status=$?
    for name in "${!pid_of[@]}"; do
        [ "${pid_of[$name]}" = "$done_pid" ] && break
    done
    ended=$name
    ended_status=$status
    finish "$name" "$status"
}

# The fuzzer's build comes before its fixed run, the longest stage: it gets the cores first.
start fuzz "libFuzzer on the LV2 boundary, ${fuzz_seconds} s"
later=10 # niceness of the others
start test "The test command (scripts/test.sh)" "$later"
start emulated "The whole suite on an emulated x86-64 CPU without FMA (qemu-user)" "$later"
start asan "AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite, debug build" "$later"
start tsan "ThreadSanitizer: instances on separate threads" "$later"
start format "clang-format: the sources as .clang-format lays them out" "$later"
start clang "clang: both modules and their library checks; clang-tidy" "$later"
start arm64 "AArch64: cross-built, run under qemu-user, and its loops' instructions counted" \
    "$later"
start release \
    "The release: scripts/release.sh in a clean clone, its archives checked here and on Debian 11" \
    "$later"
release_status="" beside_ended="" package_started=""
while [ ${#pid_of[@]} -gt 0 ]; do
    wait_any
    case $ended in
    test) start beside "The suite beside other vendors' plugins and installed copies of Halvory" \
        "$later" ;;
    release) release_status=$ended_status ;;
    beside) beside_ended=1 ;;
    esac
    if [ -n "$release_status" ] && [ -n "$beside_ended" ] && [ -z "$package_started" ]; then
        package_started=1
        if [ "$release_status" -eq 0 ]; then
            start package "The Debian package: installed with dpkg -i, rendered through, purged" \
                "$later"
        else
            echo "not started: the Debian package's check, since the release failed"
        fi
    fi
done
start hosts "The hosts users use: ecasound, lv2proc, lv2file, jalv on JACK, Ardour 7"
wait_any

echo
if [ ${#failed[@]} -gt 0 ]; then
    printf 'FAILED: %s\n' "${failed[@]}"
    exit 1
fi
echo "every stage passed in $SECONDS s"
