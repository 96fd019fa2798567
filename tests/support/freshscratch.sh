#!/usr/bin/env bash
# Runs one test program with its scratch folder (data, config, cache, home, tmp) emptied
# first, so that no run sees what an earlier run left behind.
#   freshscratch.sh SCRATCH PROGRAM [ARGS...]
set -euo pipefail
scratch=$1
shift
rm -rf "$scratch"
mkdir -p "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/home" "$scratch/tmp"
exec "$@"
