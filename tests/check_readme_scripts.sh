#!/usr/bin/env bash
# Every script the README runs as a command (the first word of a code span or of a line in a
# code block, after sudo and VAR=value) is in the tree and runs as it is typed: its mode in git
# is 755, as a fresh clone gets it, or, outside a git checkout, it is executable on disk. Paths
# into build trees (build/, build-test/...) are what the build makes, not scripts.
#
#   check_readme_scripts.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
readme=$source_dir/README.md

# The README's commands, one a line: code blocks' lines (continuations joined) and inline spans.
commands() {
    awk '
        /^[[:space:]]*```/ { fenced = !fenced; next }
        fenced {
            line = pending $0
            if (sub(/\\$/, "", line)) { pending = line " "; next }
            pending = ""
            sub(/[[:space:]]#.*/, "", line)
            print line
            next
        }
        {
            rest = $0
            while (match(rest, /`[^`]+`/)) {
                print substr(rest, RSTART + 1, RLENGTH - 2)
                rest = substr(rest, RSTART + RLENGTH)
            }
        }' "$readme"
}

# The first word of each command of a line, past sudo, env and VAR=value assignments.
command_words() {
    sed -E 's/(\&\&|\|\||[;|(]|\$\()/\n/g' |
        sed -E -e 's/^[[:space:]]+//' \
            -e ':strip' \
            -e 's/^(sudo|env)[[:space:]]+//; t strip' \
            -e 's/^[A-Za-z_][A-Za-z0-9_]*=("[^"]*"|'"'"'[^'"'"']*'"'"'|[^[:space:]]*)[[:space:]]+//; t strip' |
        awk '{ print $1 }'
}

is_script() { # PATH: a file that runs as a program
    case $1 in *.sh | *.py) return 0 ;; esac
    [ -f "$source_dir/$1" ] && [ "$(head -c 2 "$source_dir/$1")" = "#!" ]
}

mapfile -t paths < <(commands | command_words |
    grep -E '^(\./)?[A-Za-z0-9_.][A-Za-z0-9_.-]*(/[A-Za-z0-9_.-]+)+$' |
    grep -Ev '^(\./)?build[^/]*/' | sed 's|^\./||' | sort -u)

failed=0
checked=()
for path in "${paths[@]}"; do
    is_script "$path" || continue
    checked+=("$path")
    if [ ! -f "$source_dir/$path" ]; then
        echo "FAIL: the README runs $path, which is not in the tree"
        failed=1
        continue
    fi
    if [ "$(head -c 2 "$source_dir/$path")" != "#!" ]; then
        echo "FAIL: the README runs $path, which has no #! line"
        failed=1
    fi
    mode=$(git -C "$source_dir" ls-files -s -- "$path" 2> /dev/null | cut -d' ' -f1 || true)
    if [ -n "$mode" ]; then
        [ "$mode" = 100755 ] || {
            echo "FAIL: the README runs $path, whose mode in git is ${mode#100}" \
                "(git update-index --chmod=+x $path)"
            failed=1
        }
    elif [ ! -x "$source_dir/$path" ]; then
        echo "FAIL: the README runs $path, which is not executable"
        failed=1
    fi
done

# A README whose commands this no longer finds would pass with nothing checked.
for expected in scripts/demo.sh scripts/test.sh; do
    [[ " ${checked[*]} " == *" $expected "* ]] || {
        echo "FAIL: $expected is not among the README's commands found: ${checked[*]}"
        failed=1
    }
done
[ "$failed" -eq 0 ] || exit 1
echo "the README's scripts run as typed: ${checked[*]}"
