#!/usr/bin/env bash
# Builds the client against the local stand-in service: the home address is
# www.fotoloom.test, which the stand-in serves as the client's proxy (see
# demo/server.py), and its site is the first of the kept cookie domains.
# The release manifest comes from the stand-in's HTTPS release host on the next port,
# signed with a key of this build folder; this build installs what it offers.
# Usage: demo/build.sh [build-dir] (default build/loopback); PORT overrides 47613.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/loopback}"
mkdir -p "$build" && build="$(cd "$build" && pwd)"  # the certificate's path is built in
port="${PORT:-47613}"
jobs="${JOBS:-2}"
# The stand-in release host's certificate, trusted by this build only.
tls="$build/stand-in-tls"
if [ ! -s "$tls/cert.pem" ]; then
  mkdir -p "$tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1" -keyout "$tls/key.pem" -out "$tls/cert.pem" 2>/dev/null
fi
# The key that signs the stand-in's releases; this build installs updates.
if [ ! -s "$tls/release.pub" ]; then
  minisign -G -W -p "$tls/release.pub" -s "$tls/release.key" >/dev/null
fi
pubkey="$(base64 -w0 "$tls/release.pub")"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DFOTOLOOM_TESTS=OFF -DFOTOLOOM_BACKEND=gtk \
  -DFOTOLOOM_HOME_URL="http://www.fotoloom.test:${port}/" \
  -DFOTOLOOM_COOKIE_DOMAINS="fotoloom.test;fotoloomgroup.com;fotoloom-id.com;fotoloomstudio.com;fotoloomcdn.net" \
  -DFOTOLOOM_UPDATER_ENDPOINTS="https://127.0.0.1:$((port + 1))/latest.json" \
  -DFOTOLOOM_UPDATER_EXTRA_CA="$tls/cert.pem" \
  -DFOTOLOOM_UPDATER_PUBKEY="$pubkey" -DFOTOLOOM_UPDATER_INSTALL=ON >/dev/null
cmake --build "$build" -j "$jobs" --target fotoloom
echo "$build/src/fotoloom"
