#!/usr/bin/env bash
# Builds with warnings as errors and runs every test: engine, LV2 boundary, lilv, schemas,
# and the engine and boundary again on an emulated CPU without FMA.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

build=${HALVORY_TEST_BUILD_DIR:-build-test}
# Every part, or an error saying what is missing.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHALVORY_WERROR=ON -DHALVORY_REQUIRE_ALL=ON
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
