#!/usr/bin/env bash
# Sets up, builds the program and starts it against a demo world on this machine: a reference
# service with a demo catalogue, a private adb server and three simulated phones. Without a
# display it runs under Xvfb, walks the first steps (terms, login demo / demo, an install)
# and saves screenshots. Closing the program stops everything it started.
# Options go to tools/demo/demo.py (--no-walk, --walk, --quit-after-walk, --offer-update, --workdir DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" quorvel
build=${BUILD_DIR:-$root/build}
exec python3 "$root/tools/demo/demo.py" --build "$build" "$@"
