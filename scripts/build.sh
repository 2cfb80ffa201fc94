#!/usr/bin/env bash
# Configures and builds into build/ (or $LANTREL_BUILD_DIR). Extra arguments go to cmake,
# e.g. -DLANTREL_SANITIZE=ON (default folder build-asan/) or -DLANTREL_SANITIZE=thread
# (build-tsan/).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/build-dir.sh
cmake -S . -B "$BUILD_DIR" -G Ninja "$@" >/dev/null
cmake --build "$BUILD_DIR"
