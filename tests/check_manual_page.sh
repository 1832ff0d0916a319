#!/usr/bin/env bash
# The manual page says what the README says: the README's section NAME(N) is the text of
# docs/NAME.N.md, which the build turns into the page; the page, as man shows it, has every word
# of that text in order; man formats it without a warning (as lintian runs it), its NAME line
# reads as whatis entries do, and it is compressed as Debian installs pages (gzip -9n).
#
#   check_manual_page.sh SOURCE README PAGE.gz MAN LEXGROG
set -euo pipefail
source=$1 readme=$2 page=$3 man=$4 lexgrog=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $1"
    [ $# -lt 2 ] || cat "$2"
    failures=$((failures + 1))
}

title=$(head -n 1 "$source" | sed -n 's/^# \([a-z0-9-]*([1-9])\)$/\1/p')
[ -n "$title" ] || { fail "$source does not start with # NAME(N)"; exit 1; }
# The section: from its heading to the next of its level, without the blank lines at its end.
awk -v heading="## $title" '$0 == heading { inside = 1; next } inside && /^## / { exit }
    inside { print }' "$readme" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' > "$work/readme"
tail -n +2 "$source" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' > "$work/source"
[ -s "$work/readme" ] || fail "$(basename "$readme") has no section '## $title'"
diff -u "$work/source" "$work/readme" > "$work/diff" ||
    fail "$(basename "$readme")'s section $title is not $source (edit that file, then copy its text after the first line into the section):" "$work/diff"

gzip -t "$page" || fail "$page is not gzip"
# gzip's header: no time stamp (bytes 4 to 7), maximum compression (byte 8 is 2).
[ "$(od -An -tu1 -j4 -N5 "$page" | xargs)" = "0 0 0 0 2" ] ||
    fail "$page is not compressed with gzip -9n"
gzip -dc "$page" > "$work/page"

# As lintian runs man: every line of its standard error is a warning.
(cd "$work" && env -i PATH="$PATH" LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    "$man" --warnings -E UTF-8 -l -Tutf8 -Z page > /dev/null 2> "$work/warnings") ||
    fail "man does not format $page" "$work/warnings"
[ ! -s "$work/warnings" ] || fail "man warns about $page:" "$work/warnings"

name_line=$(awk '/^\*\*NAME\*\*$/ { getline; print; exit }' "$source")
whatis=$("$lexgrog" "$work/page" | sed -n 's/^[^:]*: "\(.*\)"$/\1/p')
[ "$whatis" = "$name_line" ] ||
    fail "the page's whatis entry is '$whatis', not the NAME line '$name_line'"

# Words in order, whatever the markup and the line breaks: the text without its first line,
# and the page as man prints it without its header and footer.
words() { tr -cs 'A-Za-z0-9' '\n' | grep .; }
tail -n +2 "$source" | words > "$work/source-words"
env -i PATH="$PATH" LC_ALL=C.UTF-8 MANWIDTH=80 "$man" -l "$work/page" 2> /dev/null |
    sed '1d;$d' | words > "$work/page-words"
diff "$work/source-words" "$work/page-words" > "$work/diff" ||
    fail "the page, as man shows it, does not say what $source says (its words, < source > page):" \
        "$work/diff"

[ "$failures" -eq 0 ] || exit 1
echo "manual page ok: $title, the README's section, $(wc -l < "$work/source-words") words"
