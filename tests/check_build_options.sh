#!/usr/bin/env bash
# The build as a user without the optional dependencies meets it: with only the LV2 headers
# found, the plugin builds and each optional part is left out with one line naming what to
# install; HALVORY_REQUIRE_ALL turns that line into an error; the same for each program the
# tests run, hidden from PATH; a user install puts everything under $HOME, the manual page too,
# configured so or chosen only when installing (which leaves the cache alone, and a plain
# install after it still goes under the prefix), and a stripped one drops .comment; an install
# dir starting with ~ is refused.
#
#   check_build_options.sh SOURCE_DIR BUILD_DIR CMAKE
set -euo pipefail
source_dir=$1 build_dir=$2 cmake=$3

work=$(mktemp -d)
trap 'wait; rm -rf "$work"' EXIT # after the configurations still running
fail() {
    echo "FAIL: $1"
    [ $# -lt 2 ] || cat "$2"
    exit 1
}

# A pkg-config that knows only lv2: lilv and libsndfile look missing, as do GoogleTest and
# Google Benchmark.
mkdir "$work/pkgconfig"
cp "$(pkg-config --variable=pcfiledir lv2)/lv2.pc" "$work/pkgconfig/"
export PKG_CONFIG_LIBDIR=$work/pkgconfig
missing=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
home=$work/home

"$cmake" -S "$source_dir" -B "$work/plain" -DCMAKE_BUILD_TYPE=Release "${missing[@]}" \
    -DCMAKE_INSTALL_PREFIX="$home/.local" -DHALVORY_LV2_INSTALL_DIR="$home/.lv2" \
    > "$work/plain.out" 2> "$work/plain.err" || fail "the plain build does not configure" "$work/plain.err"
lines=(
    "Halvory: leaving out halvory-render, halvory-demo-input and the lilv tests (missing liblilv-dev libsndfile1-dev: apt-get install liblilv-dev libsndfile1-dev)"
    "Halvory: leaving out the tests (missing libgtest-dev: apt-get install libgtest-dev)"
    "Halvory: leaving out the benchmark (missing libbenchmark-dev: apt-get install libbenchmark-dev)"
)
printf '%s\n' "${lines[@]}" | diff - "$work/plain.err" > "$work/diff" ||
    fail "the configuration does not say, one line each, what it leaves out" "$work/diff"

"$cmake" --build "$work/plain" -j2 > "$work/build.out" 2>&1 ||
    fail "the plain build does not build" "$work/build.out"
"$cmake" --install "$work/plain" > /dev/null
for f in halvory.so manifest.ttl halvory.ttl; do
    [ -f "$home/.lv2/halvory.lv2/$f" ] || fail "the user install has no ~/.lv2/halvory.lv2/$f"
done
# halvory-render of the build under test, installed the same way: into <prefix>/bin.
"$cmake" --install "$build_dir" --component render --prefix "$home/.local" > /dev/null
[ -x "$home/.local/bin/halvory-render" ] || fail "the user install has no ~/.local/bin/halvory-render"
page=share/man/man1/halvory-render.1.gz
[ -f "$home/.local/$page" ] || fail "the user install has no ~/.local/$page"
# Stripped, as the release installs it: no symbols, and no compiler's notes.
"$cmake" --install "$build_dir" --component render --prefix "$work/stripped" --strip > /dev/null
grep -qE ' \.(symtab|comment) ' <<< "$(readelf -SW "$work/stripped/bin/halvory-render")" &&
    fail "a stripped install keeps halvory-render's .symtab or .comment"

# The build under test installed for a user chosen only when installing (the demo's way): the
# bundle into ~/.lv2 and halvory-render into ~/.local/bin, the cache left as it was; then a plain
# install still goes under the prefix, the bundle where the cache says, and nowhere near that home.
user=$work/user
cache_before=$(cat "$build_dir/CMakeCache.txt")
HOME=$user "$cmake" --install "$build_dir" --component user > /dev/null ||
    fail "the install for this user fails"
for f in .lv2/halvory.lv2/{halvory.so,halvory-cabinet.so,manifest.ttl,halvory-cabinet.ttl} \
    .local/bin/halvory-render; do
    [ -f "$user/$f" ] || fail "the install for this user has no ~/$f"
done
[ "$(cat "$build_dir/CMakeCache.txt")" = "$cache_before" ] ||
    fail "the install for this user changed the build's cache"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build_dir/CMakeCache.txt")
lv2_dir=$(sed -n 's/^HALVORY_LV2_INSTALL_DIR:STRING=//p' "$build_dir/CMakeCache.txt")
[[ $lv2_dir == /* ]] || lv2_dir=$prefix/$lv2_dir
find "$user" -type f | sort > "$work/user-files"
HOME=$user DESTDIR=$work/system "$cmake" --install "$build_dir" > /dev/null ||
    fail "the plain install fails"
for f in "$lv2_dir"/halvory.lv2/{halvory.so,manifest.ttl} "$prefix/bin/halvory-render"; do
    [ -f "$work/system$f" ] || fail "after the install for this user, a plain install has no $f"
done
find "$user" -type f | sort | diff "$work/user-files" - > "$work/diff" ||
    fail "a plain install wrote into the home of the install for this user" "$work/diff"
[ -z "$(find "$work/system" -path "*$user*" -print -quit)" ] ||
    fail "a plain install went into the home of the install for this user"

if "$cmake" -S "$source_dir" -B "$work/required" -DHALVORY_REQUIRE_ALL=ON "${missing[@]}" \
    > "$work/required.out" 2>&1; then
    fail "HALVORY_REQUIRE_ALL configured without lilv, libsndfile and GoogleTest"
fi
# CMake wraps the lines of an error.
tr -s ' \n' ' ' < "$work/required.out" |
    grep -q "Halvory: cannot build .* without liblilv-dev libsndfile1-dev: apt-get install" ||
    fail "HALVORY_REQUIRE_ALL does not say what is missing" "$work/required.out"

if "$cmake" -S "$source_dir" -B "$work/tilde" -DHALVORY_LV2_INSTALL_DIR='~/.lv2' "${missing[@]}" \
    > "$work/tilde.out" 2>&1; then
    fail "an install dir starting with ~ was accepted"
fi
tr -s ' \n' ' ' < "$work/tilde.out" | grep -q "CMake does not expand ~" || fail "no word about ~" "$work/tilde.out"

# Each program the tests run, hidden from PATH in turn (with every optional library there):
# the configuration says in one line what it leaves out, and with HALVORY_REQUIRE_ALL it stops
# saying what to install. What this machine lacks besides is left out in every run alike, and
# then the error is not checked, since the first missing part stops the configuration.
unset PKG_CONFIG_LIBDIR
hidden_tools=( # program | the part that needs it | its package
    "valgrind|the memcheck of the lilv host path|valgrind"
    "serdi|the bundle's check against the LV2 schemas|serdi"
    "sord_validate|the bundle's check against the LV2 schemas|sordi"
    "lv2_validate|the bundle's check against the LV2 schemas|lv2-dev"
    "man|the check of halvory-render's manual page|man-db"
    "dpkg-parsechangelog|the check of the package's changelog|dpkg-dev"
)
[ "$(uname -m)" = x86_64 ] && hidden_tools+=("qemu-x86_64|the tests on a CPU without FMA|qemu-user")
# $work/path-without-PROGRAM: one directory that links what the real PATH finds (the first
# match of each name, as a shell takes it) but PROGRAM.
path_without() { # PROGRAM
    local dir=$work/path-without-$1 entry entries
    mkdir "$dir"
    IFS=: read -ra entries <<< "$PATH"
    for entry in "${entries[@]}"; do
        [ -d "$entry" ] && { ln -s "$entry"/* "$dir"/ 2> /dev/null || true; }
    done
    rm -f "$dir/$1"
    [ -z "$(PATH=$dir command -v "$1")" ] || fail "$1 could not be hidden from PATH"
}
notes() { grep '^Halvory: ' "$1" || true; }
configure() { # NAME PATH CMAKE_ARGUMENTS...: configures $work/NAME in the background
    local name=$1 path=$2
    shift 2
    PATH=$path "$cmake" -S "$source_dir" -B "$work/$name" -DHALVORY_BENCH=OFF "$@" \
        > "$work/$name.out" 2> "$work/$name.err" &
}
configure all "$PATH"
pids=("$!")
for row in "${hidden_tools[@]}"; do
    IFS='|' read -r program part package <<< "$row"
    path_without "$program"
    configure "without-$program" "$work/path-without-$program"
    pids+=("$!")
    configure "required-without-$program" "$work/path-without-$program" -DHALVORY_REQUIRE_ALL=ON
    pids+=("$!")
done
wait "${pids[0]}" || fail "the configuration with every program there fails" "$work/all.err"
notes "$work/all.err" > "$work/all.notes"
index=1
for row in "${hidden_tools[@]}"; do
    IFS='|' read -r program part package <<< "$row"
    wait "${pids[index]}" ||
        fail "without $program on PATH the configuration fails" "$work/without-$program.err"
    { cat "$work/all.notes"
      echo "Halvory: leaving out $part (missing $package: apt-get install $package)"; } |
        sort > "$work/expected"
    notes "$work/without-$program.err" | sort | diff "$work/expected" - > "$work/diff" ||
        fail "without $program on PATH the configuration does not say what it leaves out" \
            "$work/diff"
    if wait "${pids[index + 1]}"; then
        fail "HALVORY_REQUIRE_ALL configured without $program on PATH"
    fi
    if [ ! -s "$work/all.notes" ]; then
        tr -s ' \n' ' ' < "$work/required-without-$program.err" |
            grep -qF "Halvory: cannot build $part without $package: apt-get install $package" ||
            fail "HALVORY_REQUIRE_ALL does not say that $program is missing" \
                "$work/required-without-$program.err"
    fi
    index=$((index + 2))
done
echo "build options: as described"
