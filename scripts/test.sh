#!/usr/bin/env bash
# Builds every part with warnings as errors and runs the suite: the DSP parts, the LV2 boundary
# through the built modules, instances on several threads, the bundle through lilv and against
# the LV2 schemas, the README's table of the cabinet's controls, what each module exports,
# needs and calls, the binaries' hardening, halvory-render end to end, its manual page against
# the README's section, the package's changelog as dpkg reads it, the lilv host path under
# memcheck, the DSP parts' refusal of fast-math flags, the build without the optional
# dependencies (and without each program the tests run), and, on an emulated CPU without FMA,
# the tests that compare the arithmetic paths (the goldens, every path against the others, the
# path the CPU picks). The whole suite on that CPU is a CI stage of its own
# (scripts/ci-stages.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
source scripts/lib/test-build.sh

configure_test_build
cmake --build "$test_build" -j"$(nproc)"
ctest --test-dir "$test_build" --output-on-failure -j"$(nproc)" -LE whole-suite-emulated
