#!/usr/bin/env bash
# The Windows installer under Wine. Exits 77 (skipped) when Wine, mingw or
# makensis are missing. Usage: run.sh [pytest args...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
missing=$(cd "$here" && /usr/bin/python3 -c 'import wine; print(" ".join(wine.missing_tools()))')
if [ -n "$missing" ]; then
  echo "windows-installer: skipped, missing: $missing"
  exit 77
fi
exec /usr/bin/python3 -m pytest -v -p no:cacheprovider "$here" "$@"
