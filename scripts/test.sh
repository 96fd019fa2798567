#!/usr/bin/env bash
# Sets up, builds and runs every test through CTest; then the tests labelled asan built with
# the address and undefined-behaviour sanitizers (build-asan/), and the threaded tests with
# the thread sanitizer (build-tsan/). Arguments go to every ctest run (e.g. -R phone). Each
# stage's time is printed, and a summary at the end; the command fails if any stage did.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)
summary=()
failed=0

# stage NAME COMMAND...: runs the command, prints its time, remembers whether it passed.
stage() {
  local name=$1
  shift
  local start=$SECONDS status=0
  echo "== $name"
  "$@" || status=$?
  local took=$((SECONDS - start))
  local verdict=ok
  [ $status -eq 0 ] || { verdict="FAILED ($status)"; failed=1; }
  summary+=("$(printf '%-28s %5d s  %s' "$name" "$took" "$verdict")")
  echo "== $name: ${took} s, $verdict"
  return $status
}

print_summary() {
  echo "== stages"
  printf '  %s\n' "${summary[@]}"
  echo "  total $((SECONDS / 60)) min $((SECONDS % 60)) s"
}
trap print_summary EXIT

# Without what these make, nothing later can run: stop at the first that fails.
stage "install packages" bash "$root/scripts/install-deps.sh"
stage "formatting" bash "$root/scripts/check-format.sh"
stage "build" bash "$root/scripts/build.sh"
stage "tests" ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@" || true

# Lean sanitizer builds: tests only, -O1, each in a folder of its own. The address and
# undefined-behaviour build covers the tests labelled asan (all but the few that do not fit
# it, see tests/CMakeLists.txt).
if stage "build address+ub sanitizers" env QUORVEL_SANITIZE=address,undefined BUILD_DIR="$root/build-asan" \
  bash "$root/scripts/build.sh" asan_tests; then
  stage "tests address+ub sanitizers" ctest --test-dir "$root/build-asan" --output-on-failure --parallel "$jobs" \
    -L asan "$@" || true
fi
if stage "build thread sanitizer" env QUORVEL_SANITIZE=thread BUILD_DIR="$root/build-tsan" \
  bash "$root/scripts/build.sh" threaded_tests; then
  stage "tests thread sanitizer" ctest --test-dir "$root/build-tsan" --output-on-failure --parallel "$jobs" \
    -L threaded "$@" || true
fi
exit $failed
