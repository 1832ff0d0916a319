#!/usr/bin/env bash
# Instructions per frame of every loop of the AArch64 build, counted under qemu-user with a TCG
# plugin (qemu_instruction_count.c): each path and case runs twice, over two frame counts, and
# the difference per frame is the loop's own cost, start-up and set-up taken out.
#
#   bench/count-instructions.sh [BUILD_DIR]   (default build-arm64-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-arm64-bench}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
      -DCMAKE_BUILD_TYPE=Release -DHALVORY_WERROR=ON -DHALVORY_HOST_TOOLS=OFF \
      -DHALVORY_TESTS=OFF -DHALVORY_BENCH=ON > /dev/null
cmake --build "$build" -j8 --target halvory_frames
cc -shared -fPIC -O2 -Wall bench/qemu_instruction_count.c -o "$build/qemu_instruction_count.so"

count() { # path case frames
    qemu-aarch64 -L /usr/aarch64-linux-gnu -plugin "$build/qemu_instruction_count.so" -d plugin \
        "$build/bench/halvory_frames" "$1" "$2" "$3" 2>&1 >/dev/null |
        sed -n 's/^instructions: //p'
}

short=25600
long=51200
printf '%-10s %-11s %18s\n' case path instructions/frame
for scenario in a b c; do
    for path in neon scalar-fma scalar-rto; do
        first=$(count "$path" "$scenario" "$short")
        second=$(count "$path" "$scenario" "$long")
        printf '%-10s %-11s %18.1f\n' "$scenario" "$path" \
            "$(echo "($second - $first) / ($long - $short)" | bc -l)"
    done
done
echo "(a: controls settled, doppler 0; b: doppler 0.75, every control gliding;"
echo " c: doppler 0.75, controls steady; 48 kHz, blocks of 256)"
