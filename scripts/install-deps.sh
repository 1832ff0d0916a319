#!/usr/bin/env bash
# Installs the Debian packages that the demo (`demo`) or the tests (`test`, the default) need,
# if any is missing.
set -euo pipefail

packages=(cmake g++ make pkg-config lv2-dev liblilv-dev libsndfile1-dev lilv-utils sox
          python3-numpy python3-matplotlib)
if [ "${1:-test}" = test ]; then
    packages+=(serdi sordi libgtest-dev libbenchmark-dev binutils valgrind)
    # To run the tests again on an emulated CPU without FMA.
    [ "$(uname -m)" = x86_64 ] && packages+=(qemu-user)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
