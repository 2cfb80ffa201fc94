#!/usr/bin/env bash
# The crash reporter's cost at launch: Kravlo::startWithAPIKey until the
# crash context is initialised (fresh processes; median and p95), and
# `lantrel --home H` to its first screen with crash capture and with
# CrashReporting=0. Targets: the start under 30 ms, the launch at most 10 %
# slower.
# Usage: scripts/bench-crashreporter.sh [RUNS]   (builds into build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${LANTREL_BUILD_DIR:-build}
RUNS=${1:-30}
scripts/build.sh >/dev/null
"$BUILD_DIR/bench/crashreporter/kravlo_start_bench" --runs "$RUNS"
python3 bench/crashreporter/launch_bench.py "$BUILD_DIR/app/lantrel" "$RUNS"
