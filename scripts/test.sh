#!/usr/bin/env bash
# Sets up, builds and runs every test. Extra arguments go to cmake
# (scripts/test.sh -DLANTREL_SANITIZE=ON runs the tests under the sanitizers;
# use LANTREL_BUILD_DIR=build-asan to keep that build apart).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${LANTREL_BUILD_DIR:-build}
scripts/install-deps.sh
scripts/build.sh "$@"
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" || status=$?
# CTest lists skipped tests without their reason; the browser tests print
# theirs on a line starting with SKIPPED.
grep -h '^SKIPPED: ' "$BUILD_DIR/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u || true
exit "$status"
