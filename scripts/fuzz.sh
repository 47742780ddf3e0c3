#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang++ in their own build folder and runs each for
# FUZZ_SECONDS (60 unless set), starting from its seed corpus in fuzz/corpus/<target>/.
# New inputs go to <build>/corpus/<target>/; an input that breaks a target is kept as
# <build>/crashes/<target>/crash-..., its path printed, and the script ends with status 1.
# Usage: scripts/fuzz.sh [BUILD-FOLDER]   (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build"

failed=0
for seeds in "$root"/fuzz/corpus/*/; do
  target=$(basename "$seeds")
  work="$build/corpus/$target"
  crashes="$build/crashes/$target"
  mkdir -p "$work" "$crashes"
  echo "== $target: $seconds s"
  log="$build/$target.log"
  if "$build/$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$crashes/" \
       "$work" "$seeds" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "$log" | tail -2 || true
  else
    failed=1
    tail -n 30 "$log"
    for artifact in "$crashes"/*; do
      [ -e "$artifact" ] && echo "$target: the input that shows it: $artifact"
    done
  fi
done
exit $failed
