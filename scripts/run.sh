#!/usr/bin/env bash
# Sets up, builds and starts the program; under Xvfb when there is no display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
program="$build/bin/quorvel"
if [ -n "${DISPLAY:-}" ]; then
  exec "$program" "$@"
fi
echo "No display: starting the program under Xvfb (display :${QUORVEL_XVFB_DISPLAY:-77})."
echo "Screenshots are saved to $build/screenshots every 10 s."
display=":${QUORVEL_XVFB_DISPLAY:-77}"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
sleep 1
export DISPLAY=$display
command -v openbox >/dev/null && { openbox >/dev/null 2>&1 & }
mkdir -p "$build/screenshots"
(
  while sleep 10; do
    import -window root "$build/screenshots/screen-$(date +%H%M%S).png" 2>/dev/null || true
  done
) &
shot_pid=$!
trap 'kill $shot_pid $xvfb_pid 2>/dev/null || true' EXIT
"$program" "$@"
