#!/usr/bin/env bash
# Runs the whole suite with ctest -j2 three times in a row while two busy loops take the
# processor beside it, the way a shared build machine does; every run must pass. Builds
# first (build/ or $BUILD_DIR; LOAD_SKIP_BUILD=1 runs what is built). Arguments go to ctest
# (e.g. -R phone); LOAD_RUNS and LOAD_HOGS change the number of runs (3) and of busy loops (2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${LOAD_RUNS:-3}
hogs=${LOAD_HOGS:-2}
[ "${LOAD_SKIP_BUILD:-0}" = 1 ] || bash "$root/scripts/build.sh"

pids=()
stop_hogs() {
  [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true
}
trap stop_hogs EXIT
for _ in $(seq "$hogs"); do
  bash -c 'while :; do :; done' &
  pids+=($!)
done
echo "== $hogs busy loops running: ${pids[*]}"

results=()
failed=0
for run in $(seq "$runs"); do
  echo "== loaded run $run of $runs"
  start=$SECONDS
  status=0
  ctest --test-dir "$build" --output-on-failure --parallel 2 "$@" || status=$?
  took=$((SECONDS - start))
  if [ $status -eq 0 ]; then
    results+=("run $run: passed in ${took} s")
  else
    results+=("run $run: FAILED in ${took} s (see the output above)")
    failed=1
  fi
  echo "== ${results[-1]}"
done
echo "== load average now: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '  %s\n' "${results[@]}"
exit $failed
