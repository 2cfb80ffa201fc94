#!/usr/bin/env bash
# Configures and builds into build/ (or $LANTREL_BUILD_DIR). Extra arguments go to cmake,
# e.g. -DLANTREL_SANITIZE=ON (default folder build-asan/) or -DLANTREL_SANITIZE=thread
# (build-tsan/).
# --program (first) builds only the programs, lantrel and lantrel-icloud; a
# folder configured by it for the first time leaves the tests and benchmarks
# out (scripts/test.sh brings them in).
set -euo pipefail
cd "$(dirname "$0")/.."
TARGETS=()
PROGRAM=
if [ "${1:-}" = "--program" ]; then
  shift
  PROGRAM=1
  TARGETS=(--target lantrel lantrel-icloud)
fi
. scripts/lib/build-dir.sh
if [ -n "$PROGRAM" ] && [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  set -- -DLANTREL_BUILD_TESTS=OFF -DLANTREL_BUILD_BENCH=OFF "$@"
fi
# A folder's first configuration takes a while (half a minute on a quiet
# machine): CMake's own lines show how it goes. Later ones are quiet.
if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
  echo "build.sh: configuring $BUILD_DIR/" >&2
  cmake -S . -B "$BUILD_DIR" -G Ninja "$@" >/dev/null
else
  echo "build.sh: configuring $BUILD_DIR/ for the first time (CMake looks for the compiler and the libraries)" >&2
  cmake -S . -B "$BUILD_DIR" -G Ninja "$@"
fi
echo "build.sh: building in $BUILD_DIR/" >&2
cmake --build "$BUILD_DIR" "${TARGETS[@]+"${TARGETS[@]}"}"
