#!/usr/bin/env bash
# The Windows installer under Wine. Exits 77 (skipped) when Wine, mingw or
# makensis are missing, and for the update proof (test_update_proof.py)
# also when the Windows build's libraries are not there.
# Usage: run.sh [test_file.py] [pytest args...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tests=("$here")
module=wine
case "${1-}" in
  [!-]*.py)
    tests=("$1")
    module=$(basename "$1" .py)
    shift
    ;;
esac
missing=$(cd "$here" && /usr/bin/python3 -c "import $module, wine
print(', '.join(getattr($module, 'missing', wine.missing_tools)()))")
if [ -n "$missing" ]; then
  echo "windows-installer: skipped, missing: $missing"
  exit 77
fi
exec /usr/bin/python3 -m pytest -v -p no:cacheprovider "${tests[@]}" "$@"
