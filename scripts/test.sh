#!/usr/bin/env bash
# Sets up, builds and runs every test. Extra arguments go to cmake
# (scripts/test.sh -DLANTREL_SANITIZE=ON runs the tests under the sanitizers;
# use LANTREL_BUILD_DIR=build-asan to keep that build apart).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh "$@"
ctest --test-dir "${LANTREL_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)"
