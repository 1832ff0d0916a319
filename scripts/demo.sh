#!/usr/bin/env bash
# Builds the plugins and halvory-render, installs the bundle for this user (~/.lv2), and renders
# a demo through Halvory Cabinet: an organ-like chord (or the file you name) with the cabinet
# switched from slow to fast halfway through. Then a picture of the cabinet's horn, from three
# more renders through the same host: its pitch as it goes from slow to fast, and the impulse
# response of the stopped horn on its axis and off it, each path where its geometry puts it.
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

# A control's default as the installed bundle gives it: the third number on its --list line.
control_default() {
    build/halvory-render --cabinet --list | awk -v symbol="$1" '$1 == symbol {
        for (i = 2; i <= NF; i++) if ($i ~ /^-?[0-9.]+$/ && ++n == 3) { print $i; exit } }'
}

# The picture's renders: the horn alone (balance 1), each microphone without the other's share
# (crosstalk 0), every other control at its default. A click train from slow to fast, switched
# at 4 s, times the horn's direct path click by click; an impulse through the stopped cabinet
# (brake on from the start) with the microphones together on the horn's axis (micAngle 0) and
# opposite, each a quarter turn off it (micAngle 180), shows every path.
build/halvory-demo-input demo/clicks.wav 8 --clicks
build/halvory-demo-input demo/impulse.wav 0.3 --impulse
horn_alone=(--cabinet --set balance=1 --set crosstalk=0)
build/halvory-render demo/clicks.wav demo/halvory-demo-clicks.wav "${horn_alone[@]}" \
    --speed slow --switch-at 4
for angle in 0 180; do
    build/halvory-render demo/impulse.wav "demo/halvory-demo-stopped-$angle.wav" "${horn_alone[@]}" \
        --speed stop --set micAngle="$angle"
done

python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" tools/plot_render.py --clicks demo/halvory-demo-clicks.wav demo/clicks.wav \
    --stopped demo/halvory-demo-stopped-0.wav demo/halvory-demo-stopped-180.wav demo/impulse.wav \
    --doppler "$(control_default hornDoppler)" --slow "$(control_default hornSlow)" \
    --fast "$(control_default hornFast)" --switch-at 4 -o demo/halvory-demo.png

echo
echo "Rendered: $(realpath demo/halvory-demo.wav) (microphone A left, B right)"
echo "Picture:  $(realpath demo/halvory-demo.png)"
echo "Play it with: play demo/halvory-demo.wav   (sox)   or   aplay demo/halvory-demo.wav"
