#!/usr/bin/env bash
# A service that answers a folder listing with gigabytes: for each cloud
# browser, lantrel is signed in to the service's stand-in
# (scripts/cloud-mocks.sh), the stand-in is told to answer the next listing
# with a JSON listing of BENCH_LISTING_BYTES bytes (3 GB by default, an
# array of entries without end), and lantrel is started again at a live
# console and opens the browser. bench/cloud/hostile_listing.py measures
# lantrel's peak resident memory, how long "show" takes to answer while the
# listing arrives, and when the listing ended (refused beyond the reply
# bound of the service settings, Replies.MaximumLength). The targets: under
# 200 MiB, and "show" answered within a second.
#
# Usage: scripts/bench-hostile-listing.sh [dropbox] [box] [live] [google]
# Environment: BENCH_LISTING_BYTES (default 3000000000), LANTREL_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE=${BENCH_LISTING_BYTES:-3000000000}
SERVICES=("$@")
[ ${#SERVICES[@]} -gt 0 ] || SERVICES=(dropbox box live google)

scripts/build.sh --program >/dev/null
LANTREL="$(pwd)/${LANTREL_BUILD_DIR:-build}/app/lantrel"
# The stand-ins in a fresh $WORK, stopped and removed when the script exits.
MOCKS=scripts/cloud-mocks.sh
# shellcheck source=../tests/mocks/with_cloud_mocks.sh
. tests/mocks/with_cloud_mocks.sh
export LANTREL_SERVICES LANTREL_ADDITIONAL_CA_FILE

echo "bench-hostile-listing: $LANTREL, listings of $SIZE bytes; load average $(cut -d' ' -f1 /proc/loadavg)"
for service in "${SERVICES[@]}"; do
    mkdir -p "$WORK/home-$service/Documents"
    python3 bench/cloud/hostile_listing.py "$LANTREL" "$WORK/home-$service" "$WORK/run" "$service" "$SIZE"
done
