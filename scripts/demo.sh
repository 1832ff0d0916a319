#!/usr/bin/env bash
# Builds the plugins and halvory-render, installs the bundle for this user (~/.lv2), and renders
# a demo through Halvory Cabinet: an organ-like chord (or the file you name) with the cabinet
# switched from slow to fast halfway through. Then a picture of what each rotor does, from one
# more render through the same host: two held tones, one for the drum and one for the horn,
# slow, fast and slow again, each tone's level and pitch at both microphones and how fast each
# rotor turns. The figures it measures are printed and kept beside the picture.
#
#   scripts/demo.sh [INPUT]         writes demo/halvory-demo.wav, demo/halvory-demo.png and
#                                   demo/halvory-demo.txt, the picture's figures
#   scripts/demo.sh --update-docs   the same, and copies the picture to docs/halvory-demo.png,
#                                   the README's
set -euo pipefail
cd "$(dirname "$0")/.."
update_docs=false
if [ "${1:-}" = --update-docs ]; then
    update_docs=true
    shift
fi
scripts/install-deps.sh demo

lv2dir="$HOME/.lv2"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHALVORY_LV2_INSTALL_DIR="$lv2dir" \
      -DHALVORY_TESTS=OFF -DHALVORY_BENCH=OFF
cmake --build build -j"$(nproc)"
cmake --install build --component plugin > /dev/null
echo "Installed Halvory and Halvory Cabinet into $lv2dir/halvory.lv2"
export LV2_PATH="$lv2dir:/usr/local/lib/lv2:/usr/lib/lv2" # entries must be absolute

mkdir -p demo
input=${1:-demo/organ-chord.wav}
if [ $# -eq 0 ]; then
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
echo "Rendered: $(realpath demo/halvory-demo.wav) (microphone A left, B right)"
echo "Picture:  $(realpath demo/halvory-demo.png)"
echo "Play it with: play demo/halvory-demo.wav   (sox)   or   aplay demo/halvory-demo.wav"
