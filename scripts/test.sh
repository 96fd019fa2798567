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
# Now and then under the thread sanitizer a child process hangs before it runs its program
# ("runAdb could not start ... Process operation timed out"; most likely because the toolkit
# starts children with a raw clone call, which the sanitizer does not prepare for as it does
# for fork(); seen in two of a dozen runs of this stage in a day). A test program that
# failed only that way, with no report of the sanitizer's own, runs again (twice at most); any
# other failure stands.
tsan_tests() {
  local dir="$root/build-tsan"
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" -L threaded "$@" && return 0
  local status=$? round
  for round in 1 2; do
    only_hung_children "$dir" || return $status
    echo "== a child process hung before it started in: $(cut -d: -f2 "$dir/Testing/Temporary/LastTestsFailed.log" | xargs); running these once more"
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --rerun-failed && return 0
    status=$?
  done
  return $status
}
# True when every test program of the last run that failed shows a child that did not start
# (the message is translated in the program's language) and no report of the sanitizer's own.
only_hung_children() {
  local log="$1/Testing/Temporary/LastTest.log" failed name section
  failed=$(cut -d: -f2 "$1/Testing/Temporary/LastTestsFailed.log" 2>/dev/null) || return 1
  [ -n "$failed" ] || return 1
  for name in $failed; do
    section=$(awk -v name="$name" '/^[0-9]+\/[0-9]+ Testing: /{on = ($3 == name)} on' "$log")
    grep -q 'runAdb could not start' <<<"$section" || return 1
    ! grep -q 'WARNING: ThreadSanitizer' <<<"$section" || return 1
  done
}
if stage "build thread sanitizer" env QUORVEL_SANITIZE=thread BUILD_DIR="$root/build-tsan" \
  bash "$root/scripts/build.sh" threaded_tests; then
  stage "tests thread sanitizer" tsan_tests "$@" || true
fi
exit $failed
