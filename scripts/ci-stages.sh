#!/usr/bin/env bash
# The stages CI runs after the test command: the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (a debug build, so the history checks are on), the suite beside
# other vendors' plugins and installed copies of Halvory, the concurrency test under
# ThreadSanitizer, a bounded fuzzing run on the LV2 boundary, clang-format, clang-tidy on
# plugin/, cabinet/ and dsp/, the engine and boundary tests cross-built for AArch64 and run under
# qemu-user, the AArch64 loops' instructions per frame (bench/count-instructions.sh), and the
# bundle rendered through the hosts users use (ecasound, lv2proc, lv2file, jalv on JACK,
# Ardour), each compared bit for bit with lilv's render.
#
#   scripts/ci-stages.sh [FUZZ_SECONDS]
#   scripts/ci-stages.sh hosts          only the hosts' stage
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-90}
jobs=$(nproc)

source scripts/lib/apt.sh

stage() { printf '\n==== %s ====\n' "$*"; }

hosts_stage() {
    stage "The hosts users use: ecasound, lv2proc, lv2file, jalv on JACK, Ardour 7"
    local started=$SECONDS
    ensure_packages ecasound lv2proc lv2file jalv jackd2 python3-jack-client ardour \
        python3-numpy lv2-dev liblilv-dev libsndfile1-dev libgtest-dev pkg-config
    # Every part, so that the tests' folder of LV2's own bundles (lv2-extensions) is made too.
    cmake -S . -B build-hosts -DCMAKE_BUILD_TYPE=Release -DHALVORY_WERROR=ON -DHALVORY_BENCH=OFF \
          -DHALVORY_REQUIRE_ALL=ON > /dev/null
    cmake --build build-hosts -j"$jobs" --target halvory halvory-cabinet halvory-reference-render
    local status=0
    tests/hosts/check_hosts.sh build-hosts || status=$?
    echo "the hosts' stage took $((SECONDS - started)) s"
    return "$status"
}
if [ "${1:-}" = hosts ]; then
    hosts_stage
    exit
fi

ensure_packages clang clang-tidy clang-format libclang-rt-14-dev valgrind googletest \
    g++-aarch64-linux-gnu qemu-user bc

stage "AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite, debug build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DHALVORY_SANITIZE=address,undefined \
      -DHALVORY_WERROR=ON -DHALVORY_BENCH=OFF > /dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

stage "The suite beside other vendors' plugins and installed copies of Halvory"
tests/check_beside_other_plugins.sh build-beside "$jobs"

stage "ThreadSanitizer: instances on separate threads"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DHALVORY_SANITIZE=thread \
      -DHALVORY_BENCH=OFF -DHALVORY_HOST_TOOLS=OFF > /dev/null
cmake --build build-tsan -j"$jobs" --target concurrency_tests halvory
build-tsan/tests/concurrency_tests

stage "libFuzzer on the LV2 boundary, ${fuzz_seconds} s"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DHALVORY_SANITIZE=address,undefined -DHALVORY_FUZZ=ON -DHALVORY_TESTS=OFF \
      -DHALVORY_BENCH=OFF -DHALVORY_HOST_TOOLS=OFF > /dev/null
cmake --build build-fuzz -j"$jobs" --target halvory_fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
status=0
build-fuzz/halvory_fuzz -max_total_time="$fuzz_seconds" -print_final_stats=1 \
    -artifact_prefix=build-fuzz/ "$corpus" tests/fuzz/corpus > build-fuzz/fuzz.log 2>&1 || status=$?
grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)' build-fuzz/fuzz.log | tail -n 25
if [ "$status" -ne 0 ]; then
    echo "the fuzzer found a failure: replay it with build-fuzz/halvory_fuzz build-fuzz/crash-*"
    echo "(HALVORY_FUZZ_TRACE=1 prints every call)"
    exit 1
fi

stage "clang-format: the sources as .clang-format lays them out"
find plugin cabinet dsp tests bench tools \( -name '*.cpp' -o -name '*.hpp' \) -print0 |
    xargs -0 clang-format --dry-run -Werror
echo "clang-format: clean"

stage "clang-tidy on plugin/, cabinet/ and dsp/"
cmake -S . -B build-tidy -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DHALVORY_TESTS=OFF \
      -DHALVORY_BENCH=OFF -DHALVORY_HOST_TOOLS=OFF > /dev/null
clang-tidy -p build-tidy --quiet plugin/*.cpp cabinet/*.cpp dsp/*.cpp
echo "clang-tidy: clean"

stage "AArch64: cross-built, run under qemu-user, and its loops' instructions counted"
cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
      -DCMAKE_BUILD_TYPE=Release -DHALVORY_WERROR=ON -DHALVORY_HOST_TOOLS=OFF \
      -DHALVORY_BENCH=OFF -DHALVORY_GTEST_SOURCE=/usr/src/googletest > /dev/null
cmake --build build-arm64 -j"$jobs"
# The soak's minutes of audio take too long emulated; it runs natively above.
ctest --test-dir build-arm64 --output-on-failure -j"$jobs" -E '^Soak\.'
# The instruction counts of the README's NEON figures, so that the script keeps working; the
# figures are printed, not judged.
bench/count-instructions.sh build-arm64-bench

hosts_stage
