#!/usr/bin/env bash
# The JSON core next to nlohmann-json and RapidJSON: parse and write speed and
# peak memory on a generated ~100 MB Drive-like listing (bench/json/). Runs
# once with the C library's allocator and, when it is installed, once more
# with tcmalloc preloaded (the allocator the lantrel binary uses): the two
# allocators round blocks differently, which moves the memory figures.
# Usage: scripts/bench-json.sh [FILES]   (builds into build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${LANTREL_BUILD_DIR:-build}
scripts/build.sh >/dev/null
BENCH="$BUILD_DIR/bench/json/json_bench"
[ -x "$BENCH" ] || { echo "bench-json: $BENCH is missing (rapidjson-dev: scripts/install-deps.sh)" >&2; exit 1; }
status=0
echo "== the C library's allocator"
"$BENCH" "$@" || status=$?
TCMALLOC=$(ldconfig -p | awk '/libtcmalloc_minimal\.so\.4 /{print $NF; exit}')
if [ -n "$TCMALLOC" ]; then
  echo
  echo "== tcmalloc ($TCMALLOC)"
  LD_PRELOAD="$TCMALLOC" "$BENCH" "$@" || status=$?
fi
exit "$status"
