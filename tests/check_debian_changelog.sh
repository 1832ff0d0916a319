#!/usr/bin/env bash
# The package's changelog, made from CHANGELOG.md by scripts/debian-changelog.sh, is what dpkg
# reads as one: it parses without a word from dpkg-parsechangelog, no line is over 80 columns,
# and its entries have every word of the released sections, newest first. A development version
# after the last release (its minor number one up) gets the Unreleased section as its entry.
#
#   check_debian_changelog.sh SCRIPT CHANGELOG.md VERSION DPKG-PARSECHANGELOG
set -euo pipefail
script=$1 changelog=$2 version=$3 parse=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $1"
    [ $# -lt 2 ] || cat "$2"
    failures=$((failures + 1))
}
maintainer="Halvory developers <developers@halvory.org>"
words() { tr -cs 'A-Za-z0-9' '\n' | grep .; }
# The words of CHANGELOG.md's sections whose heading matches PATTERN, in order.
section_words() { # PATTERN
    awk -v pattern="$1" '/^## / { inside = $0 ~ pattern; next } inside' "$changelog" | words
}

check() { # VERSION: the changelog for VERSION in $work/VERSION, parsed and measured
    local v=$1 out="$work/$1"
    bash "$script" "$v" "$maintainer" 1700000000 < "$changelog" > "$out" 2> "$out.notes" ||
        { fail "$script fails for $v" "$out.notes"; return 1; }
    "$parse" -l "$out" --all > "$out.parsed" 2> "$out.warnings" ||
        { fail "dpkg-parsechangelog does not parse the changelog for $v" "$out.warnings"; return 1; }
    [ ! -s "$out.warnings" ] || fail "dpkg-parsechangelog warns about the changelog for $v" \
        "$out.warnings"
    awk 'length > 80 { print FNR ": " $0; found = 1 } END { exit found }' "$out" > "$out.long" ||
        fail "lines over 80 columns in the changelog for $v:" "$out.long"
    [ "$("$parse" -l "$out" -S Version)" = "$v" ] ||
        fail "the changelog for $v starts at $("$parse" -l "$out" -S Version)"
}


released='^## [0-9.]+ [(][0-9-]+[)]$'
if check "$version"; then
    # The entries' text: each entry's lines between its header and its trailer.
    awk '/^halvory \(/ || /^ -- / { next } 1' "$work/$version" | words > "$work/entry-words"
    section_words "$released" > "$work/section-words"
    if grep -q "^## $version (" "$changelog"; then
        diff "$work/section-words" "$work/entry-words" > "$work/diff" ||
            fail "the entries do not say what the released sections say (< sections > entries):" \
                "$work/diff"
    else
        { section_words '^## Unreleased$'; cat "$work/section-words"; } > "$work/expected"
        diff "$work/expected" "$work/entry-words" > "$work/diff" ||
            fail "the entries do not say what the sections say (< sections > entries):" "$work/diff"
    fi
fi

# The next development version: Unreleased is its entry, above the last release's.
IFS=. read -r major minor _ <<< "$version"
next="$major.$((minor + 1)).0"
if grep -q '^## Unreleased$' "$changelog" && check "$next"; then
    [ "$("$parse" -l "$work/$next" -S Distribution)" = UNRELEASED ] ||
        fail "the entry for $next is not UNRELEASED"
    awk '/^ -- / { exit } /^halvory \(/ { next } 1' "$work/$next" | words > "$work/next-words"
    section_words '^## Unreleased$' | diff - "$work/next-words" > "$work/diff" ||
        fail "the entry for $next is not the Unreleased section (< section > entry):" "$work/diff"
fi

[ "$failures" -eq 0 ] || exit 1
echo "Debian changelog ok: $(grep -c '^halvory (' "$work/$version") entries for $version, $(wc -l < "$work/section-words") words"
