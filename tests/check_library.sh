#!/usr/bin/env bash
# What the built module shows the outside: one exported symbol, nothing needed beyond libc,
# libm and the C++ runtime, per-frame kernels that call no function at all, and for the
# cabinet no libm function at all (its arithmetic is its own, the same on every platform).
#
#   check_library.sh MODULE [OBJDUMP NM READELF [CXX]]   CXX: the compiler, to find its libm
set -euo pipefail
module=$1
objdump=${2:-objdump}
nm=${3:-nm}
readelf=${4:-readelf}
cxx=${5:-c++}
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
# floorf, cosf), no allocation, no helper left out of line. Each is out of line, so the listing
# holds exactly the module's kernels. Halvory's: its rotary loop's four per lane set and four
# scalar ones (dsp/halvory/rotary_loop_kernels.cpp; the lane sets are AVX-512, AVX2 and SSE2 on
# x86-64, NEON on AArch64). The cabinet's: per lane set the rotor paths' eight
# (dsp/cabinet/rotor/rotor_paths_kernels.cpp), the split's four
# (dsp/cabinet/cabinet_split_kernels.cpp), the amplifier's two
# (dsp/cabinet/drive/drive_stage_kernels.cpp), the room's two
# (dsp/cabinet/room_field_kernels.cpp) and the mix's sum (dsp/cabinet/cabinet_mix_kernels.cpp),
# and the fading mix (dsp/cabinet/cabinet_engine.cpp) and the motor's one
# (dsp/cabinet/motor_model.cpp). One inlined away, or a new one, changes the count.
machine=$("$readelf" -h "$module" | sed -n 's/^ *Machine: *//p')
case $machine in
    *X86-64*) laneSets=3 ;;
    *AArch64*) laneSets=1 ;;
    *) fail "no kernel count for a module of machine $machine" ;;
esac
case $(basename "$module") in
    halvory-cabinet.*) expected=$((17 * laneSets + 1 + 1)) ;;
    *) expected=$((4 * laneSets + 4)) ;;
esac
listing=$("$objdump" -d --no-show-raw-insn -C "$module")
# A kernel's name, its template arguments included (renderBlockRotor<true>).
found=$(echo "$listing" | sed -n 's/^[0-9a-f]* <\(.*renderBlock[A-Za-z0-9]*\(<[^>]*>\)\{0,1\}\)(.*/\1/p')
kernels=$(echo "$found" | grep -c . || true)
[ "$kernels" -eq "$expected" ] ||
    fail "$kernels block kernels in the disassembly instead of $expected:
$found"
# A jump to another function's entry (<name>, without +offset) is a tail call. Each kernel is
# read over its own bytes, its symbol's address and size: what the linker puts after a function
# (AArch64's erratum 843419 stubs, which branch back into it and on over themselves) is no part
# of it.
calls=""
while read -r address size _ _; do
    start=$((16#$address))
    inKernel=$("$objdump" -d --no-show-raw-insn -C --start-address=$start \
                   --stop-address=$((start + 16#$size)) "$module" |
               awk '/\t(call|callq|bl|blr)[ \t]/ || /@plt>/ ||
                    (/\t(jmp|b)[ \t]+[0-9a-f]+ </ && !/\+0x[0-9a-f]+>$/) { print }')
    [ -z "$inKernel" ] || calls+="$inKernel"$'\n'
done < <("$nm" -S --defined-only "$module" | grep renderBlock)
[ -z "$calls" ] || fail "calls inside the per-frame kernels:
$calls"
undefined=$("$nm" -D --undefined-only "$module" | awk '{print $2}')
for f in fmaf fma floorf floor cosf cos sinf sin; do
    echo "$undefined" | grep -qx "$f\(@.*\)\?" && fail "imports $f"
done
case $(basename "$module") in
    halvory-cabinet.*)
        libm=$("$cxx" -print-file-name=libm.so.6)
        [ -f "$libm" ] || fail "no libm.so.6 beside $cxx to check the imports against"
        fromLibm=$("$nm" -D --defined-only "$libm" | awk '{print $3}' | sed 's/@.*//' | sort -u)
        imported=$(echo "$undefined" | sed 's/@.*//' | sort -u)
        common=$(comm -12 <(echo "$fromLibm") <(echo "$imported") | tr '\n' ' ')
        [ -z "$common" ] || fail "imports from libm: $common"
        ;;
esac
echo "library ok: $kernels kernels, exports: $exports, needs: $(echo $needed)"
