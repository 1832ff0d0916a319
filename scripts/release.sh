#!/usr/bin/env bash
# Builds what users download, into dist/, on Debian 12 (x86-64), installing what it needs:
#
#   halvory-X.Y.Z-linux-x86_64.tar.gz    each unpacks to a ready halvory.lv2/ (every plugin of
#   halvory-X.Y.Z-linux-aarch64.tar.gz   the bundle, the presets, README.md and LICENSE; the
#                                        x86-64 one also halvory-render), for ~/.lv2
#   halvory_X.Y.Z_amd64.deb              the bundle in /usr/lib/lv2, halvory-render in /usr/bin
#
# X.Y.Z is CMake's project(VERSION). The modules and halvory-render carry the C++ runtime
# (HALVORY_STATIC_RUNTIME), so that they need only libc and libm beside what they host with
# (lilv and libsndfile for halvory-render), and are stripped. Both machines' are built by
# Debian 12's compilers against a Debian 11 root that this script makes once with debootstrap
# (build-release/debian11-root; cmake/debian11-*.cmake), so that they need glibc 2.31 at most.
# The archives' times are the last commit's, so that the same commit gives the same archives.
#
#   scripts/release.sh     builds in build-release/, writes dist/
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/apt.sh
source scripts/lib/debian11.sh

if [ "$(uname -m)" != x86_64 ]; then
    echo "release.sh runs on x86-64: the package is amd64, and AArch64 is cross-built"
    exit 1
fi
ensure_packages cmake g++ make pkg-config lv2-dev liblilv-dev libsndfile1-dev \
    g++-aarch64-linux-gnu binutils-aarch64-linux-gnu dpkg-dev gzip tar

builds=build-release
dist=dist
jobs=$(nproc)
umask 022
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2> /dev/null || date +%s)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() { # NAME [CMAKE OPTION...]: a release build in build-release/NAME
    local name=$1
    shift
    cmake -S . -B "$builds/$name" -DCMAKE_BUILD_TYPE=Release -DHALVORY_STATIC_RUNTIME=ON \
          -DHALVORY_TESTS=OFF -DHALVORY_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr \
          -DHALVORY_LV2_INSTALL_DIR=lib/lv2 "$@" > /dev/null
    cmake --build "$builds/$name" -j"$jobs"
}
install_into() { # NAME ROOT COMPONENT...: the components, stripped, under ROOT as under /
    local name=$1 root=$2 component
    shift 2
    for component in "$@"; do
        DESTDIR="$root" cmake --install "$builds/$name" --strip --component "$component" \
            > /dev/null
    done
    # Modules and data are read, not run: only programs keep the executable bit.
    find "$root" -type d -exec chmod 755 {} +
    find "$root" -type f ! -path '*/bin/*' -exec chmod 644 {} +
}

# ---- the binaries: against Debian 11's C library and C++ runtime ----
debian11="$PWD/$builds/debian11-root"
build_for_debian11() { # NAME [CMAKE OPTION...]: build NAME with cmake/debian11-NAME.cmake
    local name=$1 toolchain="$PWD/cmake/debian11-$1.cmake"
    shift
    # From nothing: CMake reads a toolchain file, and the flags it makes of the root, only when
    # it first configures a tree.
    rm -rf "${builds:?}/$name"
    build "$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DHALVORY_DEBIAN11_ROOT="$debian11" "$@"
}
require_oldest_glibc() { # NAME: no binary of build-release/NAME needs a glibc past 2.31, nor a
    #                      C++ runtime
    local file found status=0
    for file in "$builds/$1"/lv2/halvory.lv2/*.so "$builds/$1/halvory-render"; do
        [ -f "$file" ] || continue
        found=$(glibc_beyond "$file"; runtime_needs "$file")
        if [ -n "$found" ]; then
            echo "$file needs more than glibc $oldest_glibc: $(xargs <<< "$found")"
            status=1
        fi
    done
    return "$status"
}
debian11_root "$debian11"
build_for_debian11 x86_64 -DHALVORY_REQUIRE_ALL=ON
build_for_debian11 aarch64 -DHALVORY_HOST_TOOLS=OFF
require_oldest_glibc x86_64
require_oldest_glibc aarch64
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$builds/x86_64/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $builds/x86_64/CMakeCache.txt"; exit 1; }
rm -rf "$dist"
mkdir -p "$dist"

# ---- the archives: halvory.lv2/ as it goes into ~/.lv2 ----
archive() { # NAME: dist/halvory-VERSION-linux-NAME.tar.gz from build-release/NAME
    local name=$1 root="$work/$1"
    install_into "$name" "$root/staged" plugin
    mkdir -p "$root/archive"
    mv "$root/staged/usr/lib/lv2/halvory.lv2" "$root/archive/"
    cp README.md LICENSE "$root/archive/halvory.lv2/"
    chmod 644 "$root/archive/halvory.lv2/README.md" "$root/archive/halvory.lv2/LICENSE"
    if [ "$name" = x86_64 ]; then
        # halvory-render needs only the user's lilv and libsndfile besides libc and libm.
        install_into "$name" "$root/render" render
        mv "$root/render/usr/bin/halvory-render" "$root/archive/halvory.lv2/"
    fi
    tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
        -C "$root/archive" -cf - halvory.lv2 | gzip -9n > "$dist/halvory-$version-linux-$name.tar.gz"
}
archive x86_64
archive aarch64

# ---- the Debian package ----
package="$work/package"
install_into x86_64 "$package" plugin render
doc="$package/usr/share/doc/halvory"
mkdir -p "$doc" "$package/DEBIAN"
# The licence in Debian's machine-readable form: the LICENSE text after its copyright line.
{
    echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    echo "Upstream-Name: Halvory"
    echo "Source: https://halvory.org/"
    echo
    echo "Files: *"
    sed -n 's/^Copyright (c) /Copyright: /p' LICENSE
    echo "License: ISC"
    sed '1,/^Copyright (c) /d' LICENSE | sed '/./,$!d' | sed 's/^$/./; s/^/ /'
} > "$doc/copyright"
# The package's contact, also the bundle's maintainer.
maintainer="Halvory developers <developers@halvory.org>"
# Debian's changelog of a package without a Debian revision: changelog.gz, from CHANGELOG.md.
scripts/debian-changelog.sh "$version" "$maintainer" "$epoch" < CHANGELOG.md |
    gzip -9n > "$doc/changelog.gz"
chmod 644 "$doc/copyright" "$doc/changelog.gz"

# lintian takes the modules for unfortified: their own code calls nothing that _FORTIFY_SOURCE
# checks (tests/check_hardening.sh), but the C++ runtime they carry, built without it, calls
# read and sprintf (libstdc++'s random_device and demangler).
overrides="$package/usr/share/lintian/overrides"
mkdir -p "$overrides"
{
    echo "# Unchecked read and sprintf in the C++ runtime the module carries, not in its own code."
    (cd "$package" && find usr/lib -name '*.so' | sort) |
        sed 's/^/halvory: hardening-no-fortify-functions [/; s/$/]/'
} > "$overrides/halvory"
chmod 644 "$overrides/halvory"

# dpkg-shlibdeps reads the package's name from a debian/control of its own.
mkdir -p "$work/shlibdeps/debian"
printf 'Source: halvory\n\nPackage: halvory\nArchitecture: amd64\n' > "$work/shlibdeps/debian/control"
mapfile -t binaries < <(find "$package/usr" -type f \( -name '*.so' -o -path '*/bin/*' \) | sort)
depends=$(cd "$work/shlibdeps" && dpkg-shlibdeps -O "${binaries[@]/#/-e}" 2> /dev/null |
    sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies"; exit 1; }
cat > "$package/DEBIAN/control" << EOF
Package: halvory
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$package" | cut -f1)
Depends: $depends
Provides: lv2-plugin
Section: sound
Priority: optional
Homepage: https://halvory.org/
Description: rotary speaker LV2 plugins and a command-line renderer
 Halvory simulates a loudspeaker turning on a rotor, heard through two
 microphones: level, doppler pitch shift and crosstalk follow a rotor-position
 signal on its side-chain input.
 .
 Halvory Cabinet is a whole rotary cabinet with motors of its own, for any LV2
 host, with a variant for stereo tracks that takes both sides in: a horn and a
 drum turning at their own speeds, each heard along the paths its geometry
 gives, with presets.
 .
 halvory-render puts either plugin on an audio file from the command line.
EOF
(cd "$package" && find usr -type f | sort | xargs md5sum) > "$package/DEBIAN/md5sums"
chmod 644 "$package/DEBIAN/control" "$package/DEBIAN/md5sums"
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$package" "$dist/halvory_${version}_amd64.deb" > /dev/null

echo "Halvory $version:"
ls -l "$dist"
echo "Depends: $depends"
