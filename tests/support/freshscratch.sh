#!/usr/bin/env bash
# Runs one test program with its scratch folder (data, config, cache, home, tmp) emptied
# first, so that no run sees what an earlier run left behind.
#   freshscratch.sh SCRATCH PROGRAM [ARGS...]
set -euo pipefail
scratch=$1
shift
rm -rf "$scratch"
mkdir -p "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/home" "$scratch/tmp"
# The helper channel's forwards bind loopback ports shared with every other adb server on
# this machine, other test runs included: take a range of 40 that nothing listens on now,
# below the ports the system hands out by itself.
if [ -n "${QUORVEL_CHANNEL_PORT_BASE:-}" ] && command -v ss >/dev/null; then
  for _ in $(seq 100); do
    base=$((RANDOM % 550 * 40 + 10000))
    if [ -z "$(ss -Hltn "( sport >= :$base and sport < :$((base + 40)) )" 2>/dev/null)" ]; then
      export QUORVEL_CHANNEL_PORT_BASE=$base
      break
    fi
  done
fi
exec "$@"
