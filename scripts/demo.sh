#!/usr/bin/env bash
# Builds the plugins and halvory-render, installs them for this user (the bundle into ~/.lv2,
# halvory-render into ~/.local/bin), and renders a demo through Halvory Cabinet: an organ-like
# chord (or the file you name) with the cabinet switched from slow to fast halfway through.
# Then a picture of what each rotor does, from one more render through the same host: two held
# tones, one for the drum and one for the horn, slow, fast and slow again, each tone's level and
# pitch at both microphones and how fast each rotor turns. The figures it measures are printed
# and kept beside the picture.
#
#   scripts/demo.sh [INPUT]         writes demo/halvory-demo.wav, demo/halvory-demo.png and
#                                   demo/halvory-demo.txt, the picture's figures, in the
#                                   checkout; INPUT is taken from where you are
#   scripts/demo.sh --update-docs   the same, and copies the picture to docs/halvory-demo.png,
#                                   the README's
#
# The build takes CMAKE_BUILD_PARALLEL_LEVEL jobs if it is set, else one a CPU.
set -euo pipefail
update_docs=false
if [ "${1:-}" = --update-docs ]; then
    update_docs=true
    shift
fi
input=
if [ $# -gt 0 ]; then
    input=$1
    [[ $input == /* ]] || input=$PWD/$input
    [ -f "$input" ] || { echo "demo.sh: no such file: $1" >&2; exit 2; }
fi
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo

# The per-user directories are chosen as it installs, not kept in build/'s cache, so that the
# README's `sudo cmake --install build` still installs under /usr/local.
lv2dir="$HOME/.lv2"
bindir="$HOME/.local/bin"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHALVORY_TESTS=OFF -DHALVORY_BENCH=OFF
if grep -qxF "HALVORY_LV2_INSTALL_DIR:STRING=$lv2dir" build/CMakeCache.txt; then
    echo "Note: build/ keeps $lv2dir as HALVORY_LV2_INSTALL_DIR (an older demo.sh, or you," \
        "put it there), so a plain 'cmake --install build' goes there too;" \
        "'cmake -S . -B build -UHALVORY_LV2_INSTALL_DIR' puts it back to /usr/local/lib/lv2"
fi
cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --install build --component user > /dev/null
echo "Installed Halvory and Halvory Cabinet into $lv2dir/halvory.lv2, halvory-render into $bindir"
case ":$PATH:" in
*":$bindir:"*)
    found=$(command -v halvory-render || true)
    [ "$found" = "$bindir/halvory-render" ] ||
        echo "Note: halvory-render runs $found, which comes before $bindir on your PATH"
    ;;
*)
    echo "Note: $bindir is not on this shell's PATH yet. Debian's ~/.profile puts it there at" \
        "your next login, now that it exists; until then run $bindir/halvory-render, or:" \
        "export PATH=\"\$HOME/.local/bin:\$PATH\""
    ;;
esac
export LV2_PATH="$lv2dir:/usr/local/lib/lv2:/usr/lib/lv2" # entries must be absolute

mkdir -p demo
if [ -z "$input" ]; then
    input=demo/organ-chord.wav
    build/halvory-demo-input "$input" 8
fi
# Half of the input's length, for the switch from slow to fast.
half=$(soxi -D "$input" 2>/dev/null | awk '{print $1 / 2}' || true)
[ -n "$half" ] || half=4
build/halvory-render "$input" demo/halvory-demo.wav --cabinet --speed slow --switch-at "$half"

# The picture's render, at every default: slow for 4 s, fast for 12, in which even the heavy
# drum comes up to speed, and slow for 12 more, in which it comes most of the way down.
to_fast=4
to_slow=16
build/halvory-demo-input demo/tones.wav 28 --tones
build/halvory-render demo/tones.wav demo/halvory-demo-tones.wav --cabinet --speed slow \
    --switch-at "$to_fast" --switch-at "$to_slow"
build/halvory-render --cabinet --list > demo/cabinet-controls.txt

python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" tools/plot_render.py --tones demo/halvory-demo-tones.wav demo/tones.wav \
    --controls demo/cabinet-controls.txt --switch-at "$to_fast" "$to_slow" \
    -o demo/halvory-demo.png | tee demo/halvory-demo.txt
if $update_docs; then
    cp demo/halvory-demo.png docs/halvory-demo.png
    echo "Copied the picture to docs/halvory-demo.png; the README's figures are in demo/halvory-demo.txt"
fi

echo
rendered=$(realpath demo/halvory-demo.wav)
echo "Rendered: $rendered (microphone A left, B right)"
echo "Picture:  $(realpath demo/halvory-demo.png)"
echo "Play it with: play $rendered   (sox)   or   aplay $rendered"
