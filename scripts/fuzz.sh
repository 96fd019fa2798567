#!/usr/bin/env bash
# Builds the libFuzzer programs of tests/fuzz with Debian's clang (address and
# undefined-behaviour sanitizers) in build-fuzz/, then runs each one for a bounded time,
# one after the other, at low priority.
#   scripts/fuzz.sh [seconds per target, default 60] [target names...]
# New interesting inputs collect in build-fuzz/fuzz-work/<target>/; a crashing input is
# written to build-fuzz/fuzz-artifacts/<target>/. Copy an input worth keeping into
# tests/fuzz/corpus/<target>/ and test_fuzzcorpus replays it in the normal build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  # fuzzer-no-link instruments our own code for coverage; only the fuzz programs link
  # libFuzzer's main.
  flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVEL_FUZZ=ON -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/tests/fuzz/fuzz_*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi
nice -n 19 cmake --build "$build" --target "${targets[@]}" --parallel 2

status=0
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  work=$build/fuzz-work/$name
  artifacts=$build/fuzz-artifacts/$name
  scratch=$build/fuzz-scratch/$name
  mkdir -p "$work" "$artifacts" "$scratch/tmp" "$scratch/home"
  echo "== $target for ${seconds}s"
  # Own HOME and TMPDIR: the targets write settings and catalogue files.
  if ! HOME=$scratch/home TMPDIR=$scratch/tmp QT_QPA_PLATFORM=offscreen \
      UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$root/tests/fuzz/lsan.supp \
      nice -n 19 "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "$root/tests/fuzz/corpus/$name" \
      2>"$build/fuzz-$name.log"; then
    echo "!! $target found a fault: see $build/fuzz-$name.log and $artifacts/"
    status=1
  fi
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)|^#[0-9]+ +DONE' "$build/fuzz-$name.log" || true
done
exit $status
