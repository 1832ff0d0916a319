#!/usr/bin/env bash
# Instructions per frame of every loop of the AArch64 build, counted under qemu-user with a TCG
# plugin (qemu_instruction_count.c): each path and case runs twice, over two frame counts, and
# the difference per frame is the loop's own cost, start-up and set-up taken out. The runs are
# counted side by side; a count does not depend on the machine's load.
#
#   bench/count-instructions.sh [BUILD_DIR]   (default build-arm64-bench)
#
# A BUILD_DIR that holds an AArch64 build already (CI's build-arm64, configured with
# -DHALVORY_BENCH=ON) is used as it is configured; otherwise it is configured here.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-arm64-bench}
if [ -f "$build/CMakeCache.txt" ]; then
    grep -q '^CMAKE_SYSTEM_PROCESSOR:.*=aarch64$\|^CMAKE_TOOLCHAIN_FILE:.*aarch64' \
        "$build/CMakeCache.txt" || { echo "$build is not an AArch64 build"; exit 1; }
    grep -q '^HALVORY_BENCH:BOOL=ON$' "$build/CMakeCache.txt" ||
        { echo "$build has no frame driver: configure it with -DHALVORY_BENCH=ON"; exit 1; }
else
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
          -DCMAKE_BUILD_TYPE=Release -DHALVORY_WERROR=ON -DHALVORY_HOST_TOOLS=OFF \
          -DHALVORY_TESTS=OFF -DHALVORY_BENCH=ON > /dev/null
fi
cmake --build "$build" -j8 --target halvory_frames
cc -shared -fPIC -O2 -Wall bench/qemu_instruction_count.c -o "$build/qemu_instruction_count.so"

counts=$(mktemp -d)
trap 'rm -rf "$counts"' EXIT
count() { # path case frames: the instructions of one run, into $counts/path-case-frames
    qemu-aarch64 -L /usr/aarch64-linux-gnu -plugin "$build/qemu_instruction_count.so" -d plugin \
        "$build/bench/halvory_frames" "$1" "$2" "$3" 2>&1 >/dev/null |
        sed -n 's/^instructions: //p' > "$counts/$1-$2-$3"
    [ -s "$counts/$1-$2-$3" ] || { echo "no count for $1 $2 $3"; return 1; }
}

short=25600
long=51200
scenarios=(a b c)
paths=(neon scalar-fma scalar-rto)
runs=()
for scenario in "${scenarios[@]}"; do
    for path in "${paths[@]}"; do
        for frames in "$short" "$long"; do
            count "$path" "$scenario" "$frames" &
            runs+=("$!")
        done
    done
done
status=0
for run in "${runs[@]}"; do
    wait "$run" || status=1
done
[ "$status" -eq 0 ] || exit 1

printf '%-10s %-11s %18s\n' case path instructions/frame
for scenario in "${scenarios[@]}"; do
    for path in "${paths[@]}"; do
        first=$(cat "$counts/$path-$scenario-$short")
        second=$(cat "$counts/$path-$scenario-$long")
        printf '%-10s %-11s %18.1f\n' "$scenario" "$path" \
            "$(echo "($second - $first) / ($long - $short)" | bc -l)"
    done
done
echo "(a: controls settled, doppler 0; b: doppler 0.75, every control gliding;"
echo " c: doppler 0.75, controls steady; 48 kHz, blocks of 256)"
