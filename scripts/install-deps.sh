#!/usr/bin/env bash
# Installs the Debian packages that the demo (`demo`) or the tests (`test`, the default) need,
# if any is missing.
set -euo pipefail
source "$(dirname "$0")/lib/apt.sh"

packages=(cmake g++ make pkg-config lv2-dev liblilv-dev libsndfile1-dev lilv-utils sox
          python3-numpy python3-matplotlib)
if [ "${1:-test}" = test ]; then
    # valgrind: the test command runs the lilv host path under memcheck; man-db: it formats
    # halvory-render's manual page as lintian does; dpkg-dev: it parses the package's changelog.
    packages+=(serdi sordi libgtest-dev libbenchmark-dev binutils valgrind man-db dpkg-dev)
    # To run the tests again on an emulated CPU without FMA.
    [ "$(uname -m)" = x86_64 ] && packages+=(qemu-user)
fi
ensure_packages "${packages[@]}"
