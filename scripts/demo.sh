#!/usr/bin/env bash
# Builds the plugins and halvory-render, installs the bundle for this user (~/.lv2), and renders
# a demo through Halvory Cabinet: an organ-like chord (or the file you name) with the cabinet
# switched from slow to fast halfway through, plus a picture of what the horn and the drum did.
#
#   scripts/demo.sh [INPUT]     writes demo/halvory-demo.wav and demo/halvory-demo.png
set -euo pipefail
cd "$(dirname "$0")/.."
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
crossover=$(build/halvory-render --cabinet --list | awk '$1 == "crossover" {print $5}')

python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" tools/plot_render.py demo/halvory-demo.wav --dry "$input" --crossover "$crossover" \
    -o demo/halvory-demo.png

echo
echo "Rendered: $(realpath demo/halvory-demo.wav) (microphone A left, B right)"
echo "Picture:  $(realpath demo/halvory-demo.png)"
echo "Play it with: play demo/halvory-demo.wav   (sox)   or   aplay demo/halvory-demo.wav"
