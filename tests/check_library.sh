#!/usr/bin/env bash
# What the built module shows the outside: one exported symbol, nothing needed beyond libc,
# libm and the C++ runtime, and per-frame kernels that call no function at all.
set -euo pipefail
module=$1
objdump=${2:-objdump}
nm=${3:-nm}
readelf=${4:-readelf}
fail() { echo "FAIL: $*"; exit 1; }

exports=$("$nm" -D --defined-only "$module" | awk '{print $3}' | sort)
[ "$exports" = "lv2_descriptor" ] || fail "exports other than lv2_descriptor: $exports"

needed=$("$readelf" -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
for lib in $needed; do
    case $lib in
        libc.so.*|libm.so.*|libstdc++.so.*|libgcc_s.so.*|ld-linux*) ;;
        *) fail "needs $lib" ;;
    esac
done

# Every block kernel, whatever its arithmetic path, must be free of calls: no libm (fmaf,
# floorf, cosf), no allocation, no helper left out of line.
listing=$("$objdump" -d --no-show-raw-insn -C "$module")
kernels=$(echo "$listing" | grep -c '^[0-9a-f]* <.*renderBlock[A-Za-z0-9]*(' || true)
[ "$kernels" -ge 4 ] || fail "block kernels not found in the disassembly ($kernels)"
# A jump to another function's entry (<name>, without +offset) is a tail call.
calls=$(echo "$listing" | awk '/^[0-9a-f]+ <.*>:$/ { inKernel = ($0 ~ /renderBlock/) }
                               inKernel && (/\t(call|callq|bl|blr)[ \t]/ || /@plt>/ ||
                                            (/\t(jmp|b)[ \t]+[0-9a-f]+ </ && !/\+0x[0-9a-f]+>$/)) { print }')
[ -z "$calls" ] || fail "calls inside the per-frame kernels:
$calls"
undefined=$("$nm" -D --undefined-only "$module" | awk '{print $2}')
for f in fmaf fma floorf floor cosf cos sinf sin; do
    echo "$undefined" | grep -qx "$f\(@.*\)\?" && fail "imports $f"
done
echo "library ok: $kernels kernels, exports: $exports, needs: $(echo $needed)"
