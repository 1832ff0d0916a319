#!/usr/bin/env bash
# The test suite on a machine like an LV2 developer's: the system's LV2 directory also holds
# another vendor's bundle that fails the schemas and an installed Halvory, and ~/.lv2 an older
# Halvory. Both copies declare another default, so a test that loaded one of them in place of
# the build would fail. The two bundles are added to /usr/lib/lv2 for the run (as root, or
# through sudo) and removed afterwards; an existing bundle there is never touched.
#
#   tests/check_beside_other_plugins.sh BUILD_DIR [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
jobs=${2:-$(nproc)}
system=/usr/lib/lv2
vendor="$system/halvory-check-other-vendor.lv2"
installed="$system/halvory-check-installed.lv2"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
home=$(mktemp -d)
cleanup() {
    rm -rf "$home"
    $sudo rm -rf "$vendor" "$installed"
}
trap cleanup EXIT
for bundle in "$vendor" "$installed"; do
    if [ -e "$bundle" ]; then
        echo "$bundle exists already: not touching it"
        exit 1
    fi
done

staging=$(mktemp -d -p "$home")
mkdir "$staging/vendor"
cat > "$staging/vendor/manifest.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<urn:other-vendor:broken> a lv2:Plugin ;
    lv2:binary <missing.so> ;
    rdfs:seeAlso <broken.ttl> .
TTL
cat > "$staging/vendor/broken.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
<urn:other-vendor:broken> a lv2:Plugin ;
    lv2:port [ a lv2:InputPort , lv2:ControlPort ; lv2:index "zero" ; lv2:symbol 7 ] .
TTL

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHALVORY_WERROR=ON > /dev/null
cmake --build "$build" -j"$jobs"
# The copies stand for a released Halvory, which differs from this build: depth 0.9.
mkdir -p "$home/.lv2"
for copy in "$staging/installed" "$home/.lv2/halvory.lv2"; do
    cp -r "$build/lv2/halvory.lv2" "$copy"
    sed -i 's/lv2:default 0\.4 ;/lv2:default 0.9 ;/' "$copy/halvory.ttl"
    grep -q 'lv2:default 0.9 ;' "$copy/halvory.ttl"
done
$sudo cp -r "$staging/vendor" "$vendor"
$sudo cp -r "$staging/installed" "$installed"

# The copies are where LV2 hosts look, and LV2_PATH names them too.
HOME="$home" LV2_PATH="$home/.lv2:$system" \
    ctest --test-dir "$build" --output-on-failure -j"$jobs" -E '_on_cpu_without_fma'
echo "the suite passes beside other vendors' plugins and installed copies of Halvory"
