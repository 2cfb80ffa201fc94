#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need,
# and the browser tests' driver (playwright-core from npm, in tests/browser/).
# Quick when everything is present: apt runs only when a package is missing,
# npm only when tests/browser/node_modules does not match its lock file.
# --program installs only what building and running the programs needs (what
# scripts/run.sh uses); --mocks only what the stand-ins of the remote
# services need (scripts/cloud-mocks.sh); --crash-demo what
# scripts/crash-demo.sh needs besides the programs (the stand-ins and
# protoc); --bench also installs what only the benchmark scripts use (not
# needed by CI). It says what it installs, and nothing when all is there.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git lld
  # libraries
  libfmt-dev libasio-dev libplist-dev libcurl4-openssl-dev libssl-dev ca-certificates nlohmann-json3-dev
  zlib1g-dev libminizip-dev libxml2-dev libxslt1-dev libsqlite3-dev uuid-dev libicu-dev
  libprotobuf-c-dev protobuf-c-compiler
  # PNG pictures (the crash reporter's application icon)
  libpng-dev
  # crash-time stack walks (the library is opened at run time; the header at build time)
  libunwind-dev
  # the programs' allocator (tcmalloc), when linked
  libtcmalloc-minimal4
  # the system's time zones, and its table of MIME types and extensions
  # (platform type identifiers)
  tzdata media-types
  # printing: CUPS's client library, the renderer that lays out HTML pages
  # (converted documents) as PDF before they are printed, and a font with
  # Chinese, Japanese and Korean characters for it (without one they print as
  # blank space)
  libcups2-dev weasyprint fonts-wqy-microhei
  # Bonjour publication through the Avahi daemon (avahi-client, at build and
  # run time)
  libavahi-client-dev
)
# The stand-ins of the remote services: python3 with the OAuth endpoints'
# library (an OAuth implementation independent of ours), openssl for the
# test CA.
MOCK_PACKAGES=(python3 python3-oauthlib openssl)
# The crash demo and the crash reports' tests decode reports with protoc.
CRASH_DEMO_PACKAGES=(protobuf-compiler "${MOCK_PACKAGES[@]}")
TEST_PACKAGES=(
  "${CRASH_DEMO_PACKAGES[@]}"
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev curl netcat-openbsd xsltproc libxml2-utils tidy sqlite3 unzip zip valgrind
  nginx
  # the JSON benchmark's reference parser (header only)
  rapidjson-dev
  # printing and mail tests: a CUPS scheduler of their own (with the filter
  # that copies documents to a file printer, cups-core-drivers), pdftotext
  # and pdfimages to read what was printed, and an SMTP server (aiosmtpd)
  cups-daemon cups-core-drivers poppler-utils python3-aiosmtpd
  # Bonjour tests: a private message bus and Avahi daemon started by the
  # test (in namespaces of their own, made with unshare and ip), and
  # avahi-browse and avahi-publish to look and to compete
  dbus-daemon avahi-daemon avahi-utils iproute2
  # browser tests: Debian's chromium (never a browser downloaded by a test tool),
  # and the fonts the office suite's documents name
  chromium fonts-liberation
)
# Only the benchmarks that compare with other programs need these (the
# office suite runs there as a black box, for its headless HTML export; gdb
# takes the stacks the crash-capture benchmark compares with).
BENCH_PACKAGES=(wrk nginx pandoc libreoffice-writer-nogui libreoffice-calc-nogui gdb)
MODE="${1:-}"
case "$MODE" in
  "" | --program | --mocks | --crash-demo | --bench) ;;
  *) echo "usage: install-deps.sh [--program | --mocks | --crash-demo | --bench]" >&2; exit 2 ;;
esac
case "$MODE" in
  --mocks) PACKAGES=("${MOCK_PACKAGES[@]}") ;;
  --crash-demo) PACKAGES+=("${CRASH_DEMO_PACKAGES[@]}") ;;
esac
if [ "$MODE" = "" ] || [ "$MODE" = "--bench" ]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
  # Node.js runs the browser tests: the machine's own when it has one (a newer
  # one may come from elsewhere and carry its own npm), else Debian's.
  command -v node >/dev/null || PACKAGES+=(nodejs)
  command -v npm >/dev/null || PACKAGES+=(npm)
fi
if [ "$MODE" = "--bench" ]; then
  PACKAGES+=("${BENCH_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
    SUDO=sudo
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

case "$MODE" in --program | --mocks | --crash-demo) exit 0 ;; esac

# tests/browser/node_modules from package-lock.json: reinstalled when a locked
# package is missing or at another version. No install scripts run and no
# browser is downloaded (the tests drive /usr/bin/chromium).
cd "$ROOT/tests/browser"
if ! node -e '
  const fs = require("fs");
  const lock = JSON.parse(fs.readFileSync("package-lock.json", "utf8"));
  for (const [path, info] of Object.entries(lock.packages)) {
    if (!path) continue;
    const installed = JSON.parse(fs.readFileSync(path + "/package.json", "utf8"));
    if (installed.version !== info.version) process.exit(1);
  }' 2>/dev/null; then
  echo "install-deps: npm ci in tests/browser"
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund
fi
