#!/usr/bin/env bash
# The whole test suite: set-up, a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and every test under CTest, among them each fuzz target run
# over its seed inputs. Both programs are also built without sanitizers, for the tests that
# bound their address space, which a sanitizer's shadow memory does not fit in. That build
# is the Release build a user configures, tests and fuzz targets on as by default, so that a
# warning only the optimiser brings out stops this command too; it also builds every
# benchmark (in Release, as the benchmark scripts build them), so that none breaks unseen.
# Its tests are built, not run: the sanitized build runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${VESK_TEST_BUILD_DIR:-build-test}
plain=${VESK_TEST_PLAIN_BUILD_DIR:-build-test-plain}
# -DVESK_WERROR=ON: a warning in the project's own code stops the build.
cmake -S . -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=ON -DVESK_BENCH=ON \
  -DVESK_WERROR=ON
cmake --build "$plain"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_BENCH=OFF \
  -DVESK_WERROR=ON
cmake --build "$build"
export VESK_PLAIN_PKG="$PWD/$plain/packaging/pkg-cli/vesk-pkg"
export VESK_PLAIN_BUNDLE="$PWD/$plain/packaging/runtime-bundle/vesk-runtime-bundle"
cd "$build"
ctest --output-on-failure -j "$(nproc)"
