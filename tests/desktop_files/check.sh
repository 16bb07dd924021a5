#!/usr/bin/env bash
# Installs the build into a scratch root and validates what a desktop reads.
# Usage: check.sh build-dir identifier
set -euo pipefail
build="$1"
id="$2"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /usr > /dev/null
share="$root/usr/share"
fail=0

# Warnings count: a second main category shows the program twice in menus.
entry="$share/applications/$id.desktop"
out="$(desktop-file-validate "$entry" 2>&1)" || true
if [ -n "$out" ]; then echo "desktop-file-validate: $out"; fail=1; fi
# The "Quit" action runs the program of the entry with --quit.
program="$(grep -m1 '^Exec=' "$entry")"
grep -qxF "$program --quit" "$entry" || { echo "no Quit action running --quit"; fail=1; }

if ! appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml"; then fail=1; fi

# Each size of the icon theme, drawn at that size (a PNG's width sits at bytes 16-19).
for size in 16 22 24 32 48 64 128 256 512; do
    icon="$share/icons/hicolor/${size}x${size}/apps/$id.png"
    if [ ! -f "$icon" ]; then echo "missing $icon"; fail=1; continue; fi
    width=$(od -An -tu1 -j16 -N4 "$icon" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
    [ "$width" = "$size" ] || { echo "$icon is $width pixels wide"; fail=1; }
done
exit "$fail"
