#!/usr/bin/env bash
# Sets up, builds and runs lantrel. Arguments go to lantrel (see lantrel --help).
# Only what the programs need is installed and built (not the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --program
scripts/build.sh --program
exec "${LANTREL_BUILD_DIR:-build}/app/lantrel" "$@"
