#!/usr/bin/env bash
# Makes the certificates of the TLS stand-ins with the openssl tool, into the
# folder given as the only argument. Made afresh for every test run; nothing
# here is ever trusted outside the tests.
#
#   ca.pem            "Lantrel Test CA", the root the tests trust
#   server.pem/.key   signed by the test CA for localhost, the Google stand-in's
#                     names under .localhost and 127.0.0.1
#   wronghost.pem/.key  signed by the test CA for wrong-host.invalid only
#   other-ca.pem      "Lantrel Other CA", a root nobody trusts
#   other.pem/.key    signed by the other CA for localhost and 127.0.0.1
set -euo pipefail
out=${1:?usage: make_test_certs.sh <folder>}
mkdir -p "$out"
cd "$out"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

root() {  # name subject
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -subj "/O=Lantrel Tests/CN=$2" -days 3650 -sha256 \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$1.pem"
}

leaf() {  # name ca subjectAltName
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/O=Lantrel Tests/CN=$1" -out "$1.csr"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
    "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days 825 -sha256 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

root ca "Lantrel Test CA"
root other-ca "Lantrel Other CA"
leaf server ca "DNS:localhost,DNS:accounts.google.localhost,DNS:www.google.localhost,DNS:www.googleapis.localhost,IP:127.0.0.1"
leaf wronghost ca "DNS:wrong-host.invalid"
leaf other other-ca "DNS:localhost,IP:127.0.0.1"
