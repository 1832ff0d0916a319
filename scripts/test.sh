#!/usr/bin/env bash
# Builds every part with warnings as errors and runs every test: the engine, the LV2 boundary
# through the built modules, instances on several threads, the bundle through lilv and against
# the LV2 schemas, the README's table of the cabinet's controls, what each module exports,
# needs and calls, halvory-render end to end, the lilv host path under memcheck, the engine's
# refusal of fast-math flags, the build without the optional dependencies (and without each
# program the tests run), and the engine and boundary tests again on an emulated CPU without
# FMA.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
source scripts/lib/test-build.sh

configure_test_build
cmake --build "$test_build" -j"$(nproc)"
ctest --test-dir "$test_build" --output-on-failure -j"$(nproc)"
