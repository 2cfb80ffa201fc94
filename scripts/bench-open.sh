#!/usr/bin/env bash
# Peak memory of lantrel showing a file it only describes (not a document it
# renders), for a 10 MB and a 2 GB file of each kind (bench/viewer/open_memory.py;
# other sizes in MB as arguments). The files are sparse: they take no disk space.
# Usage: scripts/bench-open.sh [MB...]   (builds lantrel into build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${LANTREL_BUILD_DIR:-build}
scripts/build.sh --program >/dev/null
exec /usr/bin/python3 bench/viewer/open_memory.py "$BUILD_DIR/app/lantrel" "$@"
