#!/usr/bin/env bash
# Sets up, builds and runs every test. Extra arguments go to cmake:
#   scripts/test.sh -DLANTREL_SANITIZE=ON       AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/
#   scripts/test.sh -DLANTREL_SANITIZE=thread   ThreadSanitizer, in build-tsan/; tests labelled
#                                               "no-tsan" are left out (see tests/CMakeLists.txt)
# LANTREL_BUILD_DIR chooses another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/build-dir.sh
scripts/install-deps.sh
scripts/build.sh -DLANTREL_BUILD_TESTS=ON -DLANTREL_BUILD_BENCH=ON "$@"
exclude=()
for arg in "$@"; do
  [ "$arg" = -DLANTREL_SANITIZE=thread ] && exclude=(-LE no-tsan)
done
# The tests run without the person's own settings (every LANTREL_* variable,
# such as those of scripts/cloud-mocks.sh's env file, and the crash
# reporter's switches): each test sets what it needs. LANTREL_REQUIRE_BROWSER
# (CI's demand that the browser tests run) and LANTREL_UPDATE_GOLDEN reach
# them. No test reads the terminal: their standard input is /dev/null.
unset_settings=()
for name in $(compgen -e); do
  case "$name" in
    LANTREL_REQUIRE_BROWSER | LANTREL_UPDATE_GOLDEN) ;;
    LANTREL_* | KravloAPIEndpoint | CrashReporting | CrashSubmission) unset_settings+=(-u "$name") ;;
  esac
done
status=0
env "${unset_settings[@]+"${unset_settings[@]}"}" \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" "${exclude[@]+"${exclude[@]}"}" </dev/null || status=$?
# CTest lists skipped tests without their reason; the browser tests print
# theirs on a line starting with SKIPPED.
grep -h '^SKIPPED: ' "$BUILD_DIR/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u || true
exit "$status"
