#!/usr/bin/env bash
# The whole test suite: set-up, a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and every test under CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${VESK_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_BENCH=OFF
cmake --build "$build"
cd "$build"
ctest --output-on-failure -j "$(nproc)"
