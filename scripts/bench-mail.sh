#!/usr/bin/env bash
# Peak memory of lantrel mailing a 10 MB and a 300 MB document to an SMTP
# server on this machine (aiosmtpd), the time the send takes and how quickly
# the console answers `show` meanwhile (bench/mail/mail_memory.py; other
# sizes in MB as arguments). The documents are sparse: they take no disk
# space; the copy kept in the sent folder does, while the run lasts.
# Usage: scripts/bench-mail.sh [MB...]   (builds lantrel into build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${LANTREL_BUILD_DIR:-build}
scripts/build.sh --program >/dev/null
exec /usr/bin/python3 bench/mail/mail_memory.py "$BUILD_DIR/app/lantrel" "$@"
