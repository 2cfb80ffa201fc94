#!/usr/bin/env bash
# Sets up, builds and runs lantrel. Arguments go to lantrel (see lantrel --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec "${LANTREL_BUILD_DIR:-build}/app/lantrel" "$@"
