#!/usr/bin/env bash
# Configures and builds into build/ (or $LANTREL_BUILD_DIR). Extra arguments go to cmake,
# e.g. -DLANTREL_SANITIZE=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${LANTREL_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja "$@" >/dev/null
cmake --build "$BUILD_DIR"
