#!/usr/bin/env bash
# What a user downloads, checked as a user gets it, in a tree where scripts/release.sh has run.
#
#   tests/check_release.sh archives TREE WORK
#       Unpacks each archive of TREE/dist into WORK: it must hold a ready halvory.lv2/ alone,
#       with README.md and LICENSE; every module of the bundle built for the archive's machine,
#       stripped (of .comment too), bound at load with read-only relocations, needing only
#       libc, libm (the cabinet's not even libm) and the dynamic loader, nothing of glibc past
#       2.31 and no C++ runtime, and exporting lv2_descriptor alone; halvory-render the same,
#       fortified, needing lilv and libsndfile besides; every plugin at the project's version,
#       its controls in labelled port groups (the bypass aside), its description passing the LV2
#       schemas. Every plugin renders through the unpacked modules with the same bits as through
#       a normal build's (TREE's sources built here in WORK/normal, on this machine's C library
#       and C++ runtime), the AArch64 ones under qemu-user; Halvory and the cabinet also through
#       lilv, with the archive's halvory-render and LV2_PATH naming the unpacked bundle alone.
#       Then on Debian 11, in the root that release.sh built against
#       (TREE/build-release/debian11-root): the x86-64 archive unpacked into ~/.lv2 as a user
#       does, Debian 11's lilv finds the plugins there, each renders through its module, from a
#       host that Debian 11's g++ built, with the normal build's bits, and halvory-render renders
#       Halvory and the cabinet through Debian 11's lilv with them; the AArch64 modules render so
#       under qemu-user on Debian 11's Arm C library. Leaves in WORK the plugins' URIs and the
#       normal build's renders.
#   tests/check_release.sh package TREE WORK
#       After `archives`: lintian finds no error, warning or informational tag in TREE/dist's
#       .deb; it installs with dpkg -i, renders through the installed halvory-render and bundle
#       as a user without LV2_PATH would, with the normal build's bits, and purges the package,
#       also when a step fails. A Halvory installed already, by a package or by hand, is never
#       touched: the check fails instead.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=${1:?usage: check_release.sh archives|package TREE WORK}
tree=$(cd "${2:?usage: check_release.sh archives|package TREE WORK}" && pwd)
work=${3:?usage: check_release.sh archives|package TREE WORK}
mkdir -p "$work"
work=$(cd "$work" && pwd)
release_build="$tree/build-release/x86_64"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$release_build/CMakeCache.txt")
minor_micro=${version#*.}
# What every render must equal: the plugins as the test command builds them, on this machine's
# C library and C++ runtime, not on the Debian 11 root's that the release links.
build="$work/normal"
source "$here/../scripts/lib/apt.sh"
source "$here/../scripts/lib/debian11.sh"

python=/usr/bin/python3 # Debian's, with numpy
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
ok() { echo "ok   $*"; }
same_wav() { # REF OUT LABEL: the same samples, bit for bit, and not silent (hostcheck.py)
    "$python" "$here/hosts/hostcheck.py" compare "$1" "$2" --label "$3" > /dev/null
}
same_raw() { # REF OUT: the same bytes, not all zero
    cmp -s "$1" "$2" && [ -n "$(tr -d '\0' < "$1" | head -c 1)" ]
}
bound() { # BINARY: every symbol bound at load, then the relocated data read-only
    # Each listing whole before grep reads it: grep -q stops at its match, and with pipefail a
    # writer cut short would count as a failure.
    grep -q '^ *GNU_RELRO ' <<< "$(readelf -lW "$1")" &&
        grep -q '(FLAGS_1).*\bNOW\b' <<< "$(readelf -dW "$1")"
}

# halvory-render's two plugins, through lilv, as the README's examples run them.
lilv_renders=(halvory cabinet)
render_options_halvory=(--speed slow --switch-at 1 --set doppler=0.5)
render_options_cabinet=(--cabinet --speed slow --switch-at 1)
# Controls the straight renders set on every plugin that has them, so that the delay lines move.
module_settings=(doppler=0.5 fast=1)

check_archives() {
    [ -n "$version" ] || { fail "no project version in $release_build/CMakeCache.txt"; return; }
    cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=Release -DHALVORY_REQUIRE_ALL=ON \
        -DHALVORY_TESTS=OFF -DHALVORY_BENCH=OFF > "$work/normal.log" 2>&1 &&
        cmake --build "$build" -j"$(nproc)" --target halvory halvory-cabinet halvory-render \
            halvory-demo-input >> "$work/normal.log" 2>&1 ||
        { cat "$work/normal.log"; fail "the normal build fails"; return; }
    local tools="$work/tools"
    mkdir -p "$tools"
    # The hosts of the check, from the tests' sources: lilv's render and lists, and the straight
    # render for both machines.
    local flags=(-std=c++17 -O2 -ffp-contract=off -Wall -Wextra)
    # shellcheck disable=SC2046 # pkg-config's words
    g++ "${flags[@]}" "$here/hosts/reference_render.cpp" -o "$tools/reference-render" \
        $(pkg-config --cflags --libs lilv-0 sndfile) &&
        g++ "${flags[@]}" "$here/hosts/module_render.cpp" -o "$tools/module-render-x86_64" -ldl &&
        aarch64-linux-gnu-g++ "${flags[@]}" "$here/hosts/module_render.cpp" \
            -o "$tools/module-render-aarch64" -ldl ||
        { fail "the check's hosts do not build"; return; }
    # LV2's core and port groups, for lilv to know the group classes; nothing else of the system.
    mkdir -p "$work/specs"
    ln -sfn /usr/lib/lv2/core.lv2 "$work/specs/core.lv2"
    ln -sfn /usr/lib/lv2/port-groups.lv2 "$work/specs/port-groups.lv2"

    local archives=("$tree"/dist/halvory-*-linux-*.tar.gz)
    [ -e "${archives[0]}" ] || { fail "no archives in $tree/dist"; return; }
    local expected
    for expected in x86_64 aarch64; do
        [ -e "$tree/dist/halvory-$version-linux-$expected.tar.gz" ] ||
            fail "no dist/halvory-$version-linux-$expected.tar.gz"
    done

    # The normal build's renders, which every other must equal.
    export LV2_PATH="$build/lv2"
    "$build/halvory-demo-input" "$work/input.wav" 2 > /dev/null || { fail "no input"; return; }
    LV2_PATH="$build/lv2:$work/specs" lv2ls > "$work/plugins"
    [ -s "$work/plugins" ] || { fail "lilv finds no plugin in $build/lv2"; return; }
    local uri name ports n=0 options
    while read -r uri; do
        n=$((n + 1))
        LV2_PATH="$build/lv2:$work/specs" "$tools/reference-render" --list "$uri" > "$work/ports-$n"
        module_render "$tools/module-render-x86_64" "$(sed -n 's/^library //p' "$work/ports-$n")" \
            "$uri" "$n" "$work/reference-$n.raw" > /dev/null ||
            fail "the normal build's module does not render $uri"
    done < "$work/plugins"
    for name in "${lilv_renders[@]}"; do
        options="render_options_$name[@]"
        "$build/halvory-render" "$work/input.wav" "$work/reference-$name.wav" "${!options}" \
            > /dev/null 2>&1 || fail "the normal build's halvory-render does not render $name"
    done
    unset LV2_PATH

    for archive in "${archives[@]}"; do
        check_archive "$archive"
    done
    check_debian11
}

settings_for() { # N: those of module_settings that plugin N of $work/plugins has, one a line
    local setting
    for setting in "${module_settings[@]}"; do
        awk -v s="${setting%%=*}" '$1 == "control-in" && $3 == s { found = 1 } END { exit !found }' \
            "$work/ports-$1" && echo "$setting"
    done
}

module_render() { # HOST MODULE URI N OUT: the straight render of plugin N of $work/plugins
    local host=$1 module=$2 uri=$3 n=$4 out=$5 settings
    mapfile -t settings < <(settings_for "$n")
    case $host in
    *aarch64) qemu-aarch64 -L /usr/aarch64-linux-gnu "$host" "$module" "$uri" "$work/ports-$n" \
        "$out" "${settings[@]}" ;;
    *) "$host" "$module" "$uri" "$work/ports-$n" "$out" "${settings[@]}" ;;
    esac
}

check_archive() { # ARCHIVE
    local archive=$1 file machine loader name options
    file=$(basename "$archive")
    local arch=${file%.tar.gz}
    arch=${arch##*-linux-}
    case $arch in
    x86_64) machine="Advanced Micro Devices X86-64" loader=ld-linux-x86-64.so.2 ;;
    aarch64) machine=AArch64 loader=ld-linux-aarch64.so.1 ;;
    *) fail "$file: no machine named $arch"; return ;;
    esac
    echo "-- $file"
    local root="$work/$arch"
    rm -rf "$root"
    mkdir -p "$root"
    tar -xzf "$archive" -C "$root" || { fail "$file does not unpack"; return; }
    local top
    top=$(ls -A "$root" | xargs)
    [ "$top" = halvory.lv2 ] || { fail "$file unpacks to '$top', not to halvory.lv2 alone"; return; }
    local bundle="$root/halvory.lv2" f
    for f in manifest.ttl README.md LICENSE; do
        [ -f "$bundle/$f" ] || fail "$file: no halvory.lv2/$f"
    done
    cmp -s "$bundle/LICENSE" "$tree/LICENSE" || fail "$file: LICENSE is not the project's"
    bash "$here/check_bundle.sh" "$bundle" > "$work/schemas-$arch.log" 2>&1 ||
        { cat "$work/schemas-$arch.log"; fail "$file: the bundle fails the LV2 schemas"; }

    # Every module: the archive's machine, stripped, the libraries it may need, one export.
    local module needed lib exports beyond modules=()
    mapfile -t modules < <(find "$bundle" -name '*.so' | sort)
    [ ${#modules[@]} -gt 0 ] || fail "$file: no module"
    for module in "${modules[@]}"; do
        name=$(basename "$module")
        grep -q "Machine: *$machine\$" <<< "$(readelf -h "$module")" ||
            fail "$file: $name is for $(readelf -h "$module" | sed -n 's/^ *Machine: *//p')"
        grep -qE '\.(symtab|comment)' <<< "$(readelf -S "$module")" &&
            fail "$file: $name is not stripped of its symbols and .comment"
        bound "$module" || fail "$file: $name is not bound at load with read-only relocations"
        needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | xargs)
        for lib in $needed; do
            case $lib in
            libc.so.6 | "$loader") ;;
            libm.so.6) [ "$name" != halvory-cabinet.so ] || fail "$file: $name needs libm" ;;
            *) fail "$file: $name needs $lib" ;;
            esac
        done
        exports=$(nm -D --defined-only "$module" | awk '{ print $3 }' | xargs)
        [ "$exports" = lv2_descriptor ] || fail "$file: $name exports '$exports'"
        beyond=$(glibc_beyond "$module"; runtime_needs "$module")
        [ -z "$beyond" ] ||
            fail "$file: $name needs more than glibc $oldest_glibc: $(xargs <<< "$beyond")"
        ok "$file: $name, $(readelf -h "$module" | sed -n 's/^ *Machine: *//p'), stripped, bound at load, needs: $needed, glibc $(newest_glibc "$module"); exports: $exports"
    done

    # Every plugin: in one of the modules, at the version, its controls grouped; its render.
    local uri n=0 library groups ungrouped host="$work/tools/module-render-$arch"
    export LV2_PATH="$root:$work/specs"
    while read -r uri; do
        n=$((n + 1))
        "$work/tools/reference-render" --list "$uri" > "$work/ports-$arch-$n" ||
            { fail "$file: lilv finds no $uri"; continue; }
        library=$(sed -n 's/^library //p' "$work/ports-$arch-$n")
        [ "$(dirname "$library")" = "$bundle" ] || fail "$file: $uri's module is $library"
        [ "$(sed -n 's/^version //p' "$work/ports-$arch-$n")" = "$minor_micro" ] ||
            fail "$file: $uri is at version 0.$(sed -n 's/^version //p' "$work/ports-$arch-$n"), not $version"
        ungrouped=$(awk '$1 == "control-in" && $5 != "enabled" && $7 == "-" { print $3 }' \
            "$work/ports-$arch-$n" | xargs)
        [ -z "$ungrouped" ] || fail "$file: $uri: controls in no port group: $ungrouped"
        awk '$1 == "group" && $3 == "-" { exit 1 }' "$work/ports-$arch-$n" ||
            fail "$file: $uri: a group without a label, or not a pg:Group"
        groups=$(awk '$1 == "group" { $1 = ""; print }' "$work/ports-$arch-$n" | paste -sd ';')
        if module_render "$host" "$library" "$uri" "$n" "$work/render-$arch-$n.raw" > /dev/null &&
            same_raw "$work/reference-$n.raw" "$work/render-$arch-$n.raw"; then
            ok "$file: $uri at $version, groups:$groups; renders with the normal build's bits"
        else
            fail "$file: $uri does not render with the normal build's bits"
        fi
    done < "$work/plugins"
    [ "$(find "$bundle" -name '*.so' | wc -l)" -eq "$(sort -u < <(sed -n 's/^library //p' "$work"/ports-"$arch"-*) | wc -l)" ] ||
        fail "$file: a module that no plugin of the manifest names"

    if [ "$arch" = x86_64 ]; then
        local render="$bundle/halvory-render"
        needed=$(readelf -d "$render" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | xargs)
        grep -qE '\.(symtab|comment)' <<< "$(readelf -S "$render")" &&
            fail "$file: halvory-render is not stripped of its symbols and .comment"
        bash "$here/check_hardening.sh" readelf nm --calls-checked "$render" > "$work/hardening.log" ||
            { cat "$work/hardening.log"; fail "$file: halvory-render is not hardened"; }
        for lib in $needed; do
            case $lib in
            libc.so.6 | libm.so.6 | "$loader" | liblilv-0.so.0 | libsndfile.so.1) ;;
            *) fail "$file: halvory-render needs $lib" ;;
            esac
        done
        beyond=$(glibc_beyond "$render"; runtime_needs "$render")
        [ -z "$beyond" ] ||
            fail "$file: halvory-render needs more than glibc $oldest_glibc: $(xargs <<< "$beyond")"
        # lilv finds the plugins in the unpacked bundle, and nothing else.
        export LV2_PATH="$root"
        for name in "${lilv_renders[@]}"; do
            options="render_options_$name[@]"
            if "$render" "$work/input.wav" "$work/archive-$name.wav" "${!options}" > /dev/null 2>&1 &&
                same_wav "$work/reference-$name.wav" "$work/archive-$name.wav" "$name"; then
                ok "$file: halvory-render (needs: $needed, glibc $(newest_glibc "$render")) renders $name through lilv with the normal build's bits"
            else
                fail "$file: halvory-render does not render $name with the normal build's bits"
            fi
        done
    fi
    unset LV2_PATH
}

# ---- on Debian 11: its glibc 2.31, its lilv, its compilers ----
debian11="$tree/build-release/debian11-root"
inside=/halvory-check # the check's folder in the root, as the root names it
in_debian11() { # COMMAND...: runs COMMAND in the root, with a home of its own and nothing of ours
    as_root chroot "$debian11" /usr/bin/env -i HOME="$inside/home" PATH=/usr/bin:/bin LC_ALL=C \
        "$@"
}

check_debian11() {
    local x86_64="$tree/dist/halvory-$version-linux-x86_64.tar.gz"
    local aarch64="$tree/dist/halvory-$version-linux-aarch64.tar.gz"
    [ -f "$x86_64" ] && [ -f "$aarch64" ] || return # failed above
    debian11_root "$debian11" || { fail "no Debian 11 root in $debian11"; return; }
    local at="$debian11$inside" packages
    packages=$(in_debian11 dpkg-query -W -f='${Package} ${Version}, ' libc6 liblilv-0-0 libsndfile1)
    echo "-- Debian 11: ${packages%, }"
    as_root rm -rf "$at"
    as_root mkdir -p "$at/home/.lv2"
    as_root chown -R "$(id -u):$(id -g)" "$at"
    # As a user installs it.
    tar -xzf "$x86_64" -C "$at/home/.lv2" || { fail "$(basename "$x86_64") does not unpack"; return; }
    cp "$here/hosts/module_render.cpp" "$here/hosts/reference_render.cpp" "$work/input.wav" "$at/"
    local flags="-std=c++17 -O2 -ffp-contract=off -Wall -Wextra"
    # shellcheck disable=SC2016 # expanded in the root
    in_debian11 sh -c "cd $inside && g++ $flags reference_render.cpp -o reference-render \
            \$(pkg-config --cflags --libs lilv-0 sndfile) &&
        g++ $flags module_render.cpp -o module-render-x86_64 -ldl &&
        aarch64-linux-gnu-g++ $flags module_render.cpp -o module-render-aarch64 -ldl" ||
        { fail "Debian 11's g++ does not build the check's hosts"; return; }

    # Debian 11's lilv finds the plugins in ~/.lv2, beside the system's LV2 bundles.
    in_debian11 lv2ls | sort > "$work/debian11-plugins"
    if cmp -s <(sort "$work/plugins") "$work/debian11-plugins"; then
        ok "Debian 11's lv2ls finds in ~/.lv2: $(xargs < "$work/debian11-plugins")"
    else
        fail "Debian 11's lv2ls finds '$(xargs < "$work/debian11-plugins")', not the archive's plugins"
    fi
    local uri n=0 library settings name options bundle="$inside/home/.lv2/halvory.lv2"
    local arm="$work/debian11-aarch64"
    rm -rf "$arm"
    mkdir -p "$arm"
    tar -xzf "$aarch64" -C "$arm" || fail "$(basename "$aarch64") does not unpack"
    while read -r uri; do
        n=$((n + 1))
        # The lists' host wants LV2_PATH set: here, lilv's default for this home.
        in_debian11 env LV2_PATH="$inside/home/.lv2:/usr/lib/lv2" "$inside/reference-render" \
            --list "$uri" > "$at/ports-$n" ||
            { fail "Debian 11's lilv does not load $uri"; continue; }
        library=$(sed -n 's/^library //p' "$at/ports-$n")
        [ "$(dirname "$library")" = "$bundle" ] || fail "on Debian 11, $uri's module is $library"
        mapfile -t settings < <(settings_for "$n")
        if in_debian11 "$inside/module-render-x86_64" "$library" "$uri" "$inside/ports-$n" \
            "$inside/render-$n.raw" "${settings[@]}" > /dev/null &&
            same_raw "$work/reference-$n.raw" "$at/render-$n.raw"; then
            ok "Debian 11, x86-64: $uri renders through $(basename "$library") with the normal build's bits"
        else
            fail "Debian 11, x86-64: $uri does not render with the normal build's bits"
        fi
        # The AArch64 module from a host that Debian 11's cross g++ built, on Debian 11's Arm C
        # library and C++ runtime, which qemu-user takes from the root before the build machine.
        if qemu-aarch64 -L "$debian11/usr/aarch64-linux-gnu" "$at/module-render-aarch64" \
            "$arm/halvory.lv2/$(basename "$library")" "$uri" "$at/ports-$n" "$arm/render-$n.raw" \
            "${settings[@]}" > /dev/null && same_raw "$work/reference-$n.raw" "$arm/render-$n.raw"
        then
            ok "Debian 11, AArch64 (qemu-user): $uri renders with the normal build's bits"
        else
            fail "Debian 11, AArch64 (qemu-user): $uri does not render with the normal build's bits"
        fi
    done < "$work/plugins"
    # halvory-render from ~/.lv2, through Debian 11's lilv, which finds the plugins on its own.
    for name in "${lilv_renders[@]}"; do
        options="render_options_$name[@]"
        if in_debian11 "$bundle/halvory-render" "$inside/input.wav" "$inside/render-$name.wav" \
            "${!options}" > /dev/null 2>&1 &&
            same_wav "$work/reference-$name.wav" "$at/render-$name.wav" "$name"; then
            ok "Debian 11: halvory-render renders $name through lilv with the normal build's bits"
        else
            fail "Debian 11: halvory-render does not render $name with the normal build's bits"
        fi
    done
}

check_package() {
    local deb="$tree/dist/halvory_${version}_amd64.deb" path
    [ -f "$deb" ] || { fail "no dist/halvory_${version}_amd64.deb"; return; }
    [ -s "$work/plugins" ] || { fail "run the archives' check first: no $work/plugins"; return; }
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libc6 liblilv-0-0 libsndfile1; do
        grep -q "\b$lib\b" <<< "$depends" || fail "the package does not depend on $lib: $depends"
    done
    # The listing in a file first: grep -q stops at its match, which would cut dpkg-deb's pipe.
    dpkg-deb -c "$deb" > "$work/package-files" || fail "dpkg-deb cannot list $(basename "$deb")"
    for path in /usr/share/doc/halvory/copyright /usr/share/doc/halvory/changelog.gz \
        /usr/share/man/man1/halvory-render.1.gz; do
        grep -q " \.$path\$" "$work/package-files" || fail "the package holds no $path"
    done
    # lintian as a Debian archive runs it, with its informational tags: none may be left.
    if command -v lintian > /dev/null; then
        if lintian --display-info --fail-on error,warning,info "$deb" > "$work/lintian.log" \
            2> "$work/lintian.err" && ! grep -q '^[EWI]: ' "$work/lintian.log"; then
            ok "lintian $(basename "$deb"): no error, warning or informational tag"
        else
            cat "$work/lintian.log" "$work/lintian.err"
            fail "lintian finds fault with $(basename "$deb")"
        fi
    else
        fail "no lintian to check $(basename "$deb") with: apt-get install lintian"
    fi
    if dpkg-query -W -f='${Status}\n' halvory 2> /dev/null | grep -qv 'not-installed'; then
        fail "a package halvory is installed already: not touching it"
        return
    fi
    for path in /usr/lib/lv2/halvory.lv2 /usr/local/lib/lv2/halvory.lv2 /usr/bin/halvory-render \
        /usr/local/bin/halvory-render; do
        if [ -e "$path" ]; then
            fail "$path exists already: not touching it"
            return
        fi
    done

    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    # From here on the package is removed on any exit, whatever state dpkg left it in.
    trap '$sudo dpkg --purge halvory > /dev/null 2>&1' EXIT
    trap 'exit 130' INT TERM HUP
    if ! $sudo dpkg -i "$deb" > "$work/dpkg.log" 2>&1; then
        cat "$work/dpkg.log"
        fail "dpkg -i $(basename "$deb") fails"
        return
    fi
    ok "dpkg -i $(basename "$deb"): Depends: $depends"
    # As a user sees it: no LV2_PATH, an empty home.
    mkdir -p "$work/home"
    local uri bundle name options
    while read -r uri; do
        bundle=$(HOME="$work/home" env -u LV2_PATH lv2info "$uri" | sed -n 's/^\tBundle: *//p')
        [ "$bundle" = file:///usr/lib/lv2/halvory.lv2/ ] ||
            fail "installed, lilv finds $uri in '$bundle', not in /usr/lib/lv2/halvory.lv2/"
    done < "$work/plugins"
    for name in "${lilv_renders[@]}"; do
        options="render_options_$name[@]"
        if HOME="$work/home" env -u LV2_PATH /usr/bin/halvory-render "$work/input.wav" \
            "$work/package-$name.wav" "${!options}" > /dev/null 2>&1 &&
            same_wav "$work/reference-$name.wav" "$work/package-$name.wav" "$name"; then
            ok "installed: /usr/bin/halvory-render renders $name with the normal build's bits"
        else
            fail "installed: /usr/bin/halvory-render does not render $name with the normal build's bits"
        fi
    done
    $sudo dpkg --purge halvory > /dev/null || fail "dpkg --purge halvory fails"
    trap - EXIT
    if dpkg-query -W -f='${Status}\n' halvory 2> /dev/null | grep -qv 'not-installed' ||
        [ -e /usr/lib/lv2/halvory.lv2 ] || [ -e /usr/bin/halvory-render ]; then
        fail "dpkg --purge halvory leaves the package or its files behind"
    else
        ok "dpkg --purge halvory: the machine is as it was"
    fi
}

case $mode in
archives) check_archives ;;
package) check_package ;;
*) fail "no mode $mode: archives or package" ;;
esac
if [ "$failures" -gt 0 ]; then
    echo "the release check ($mode) failed: $failures failures"
    exit 1
fi
echo "the release check ($mode) passed"
