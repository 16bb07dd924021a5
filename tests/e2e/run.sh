#!/usr/bin/env bash
# Builds the client against the stand-in service and drives it on a private
# desktop (Xvfb, a private session bus). Usage: run.sh [build-dir] [pytest args...]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/loopback}"
shift || true
program="$(bash "$root/demo/build.sh" "$build" | tail -n 1)"
export FOTOLOOM_E2E_PROGRAM="$program"
export FOTOLOOM_E2E_PORT="${PORT:-47613}"
# Debian's interpreter: it has the GObject bindings the driver uses.
exec /usr/bin/python3 -m pytest -v -p no:cacheprovider "$root/tests/e2e" "$@"
