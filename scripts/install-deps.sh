#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Quick when everything is present: apt runs only when a package is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # libraries
  libfmt-dev libasio-dev libplist-dev libcurl4-openssl-dev libssl-dev ca-certificates nlohmann-json3-dev
  zlib1g-dev libminizip-dev libxml2-dev libxslt1-dev libsqlite3-dev uuid-dev
  libprotobuf-c-dev protobuf-c-compiler
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 curl netcat-openbsd openssl xsltproc libxml2-utils sqlite3 unzip zip valgrind
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
  SUDO=sudo
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
