#!/usr/bin/env bash
# Builds the plugin, installs it for this user (~/.lv2), and renders a demo through it with
# lv2apply, a plain LV2 host: an organ chord with a rotor that spins up from slow to fast.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo

uri="https://halvory.org/brannoch/pellmora/plugins/halvory"
lv2dir="$HOME/.lv2"
out=${1:-demo/halvory-demo.wav}
mkdir -p "$(dirname "$out")"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHALVORY_LV2_INSTALL_DIR="$lv2dir" \
      -DHALVORY_TESTS=OFF -DHALVORY_BENCH=OFF
cmake --build build -j"$(nproc)"
cmake --install build

# LV2_PATH entries must be absolute.
export LV2_PATH="$lv2dir:/usr/local/lib/lv2:/usr/lib/lv2"
lv2ls | grep -qx "$uri" || { echo "the installed plugin is not found under $LV2_PATH" >&2; exit 1; }
echo "Installed: $uri in $lv2dir/halvory.lv2"

input=$(mktemp --suffix=.wav)
trap 'rm -f "$input"' EXIT
build/halvory-demo-input "$input" 8
lv2apply -i "$input" -o "$out" -c doppler 0.5 -c depth 0.5 "$uri"
echo "Rendered: $(realpath "$out") (stereo: microphone A left, B right)"
echo "Play it with: play $out   (sox)   or   aplay $out"
