#!/usr/bin/env bash
# The binaries hardened as Debian's are: the dynamic loader binds every symbol at load and then
# makes the relocated data read-only (BIND_NOW, GNU_RELRO); the modules call none of glibc's
# fortifiable functions unchecked (the glue calls none at all); halvory-render calls the checked
# ones (__printf_chk and the like), which only a build with _FORTIFY_SOURCE links.
#
#   check_hardening.sh READELF NM MODULE... [--calls-checked PROGRAM]
set -euo pipefail
readelf=$1 nm=$2
shift 2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The functions glibc checks under _FORTIFY_SOURCE that a plugin or a renderer might call.
fortifiable="printf fprintf sprintf snprintf vprintf vfprintf vsprintf vsnprintf dprintf
    asprintf vasprintf read pread pread64 fgets fread strcpy strncpy strcat strncat stpcpy
    stpncpy mempcpy realpath getcwd readlink poll"

while [ $# -gt 0 ]; do
    binary=$1 calls_checked=0 checked="" before=$failures
    if [ "$binary" = --calls-checked ]; then
        binary=${2:?--calls-checked needs a program}
        calls_checked=1
        shift
    fi
    shift
    name=$(basename "$binary")
    grep -q '^ *GNU_RELRO ' <<< "$("$readelf" -lW "$binary")" || fail "$name has no read-only relocations"
    grep -q '(FLAGS_1).*\bNOW\b' <<< "$("$readelf" -dW "$binary")" || fail "$name binds lazily"
    imports=$("$nm" -D --undefined-only "$binary" | awk '{ print $2 }' | sed 's/@.*//')
    if [ "$calls_checked" -eq 1 ]; then
        checked=$(grep -x '__.*_chk' <<< "$imports" | xargs || true)
        [ -n "$checked" ] || fail "$name calls no checked function: built without _FORTIFY_SOURCE?"
    else
        unchecked=$(grep -xF -f <(tr -s ' \n' '\n' <<< "$fortifiable" | grep .) <<< "$imports" |
            xargs || true)
        [ -z "$unchecked" ] || fail "$name calls unchecked: $unchecked"
    fi
    [ "$failures" -gt "$before" ] || echo "ok   $name: BIND_NOW, GNU_RELRO${checked:+, calls $checked}"
done
[ "$failures" -eq 0 ] || exit 1
