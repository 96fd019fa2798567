#!/usr/bin/env bash
# Sets up, builds and starts the program against a demo world on this machine: a reference
# service with a demo catalogue, a private adb server and three simulated phones. Under Xvfb
# when there is no display. Closing the program stops everything it started.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
exec python3 "$root/tools/demo/demo.py" --build "$build" "$@"
