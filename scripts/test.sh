#!/usr/bin/env bash
# Runs every test of the build folder $1 with $2 jobs in parallel (further arguments go to ctest). Prints each failing test with its
# output, the tests that were skipped and why, and the summary; the lines of passing tests only go to
# $1/Testing/ctest.log. The status is ctest's.
set -euo pipefail
build="${1:?usage: $0 BUILD_DIR [JOBS]}"
jobs="${2:-$(nproc)}"
shift $(($# < 2 ? $# : 2))
mkdir -p "$build/Testing"
log="$build/Testing/ctest.log"
set +e
(cd "$build" && ctest --output-on-failure -j "$jobs" "$@") 2>&1 | tee "$log" |
  grep -Ev '^Test project |^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$'
status=${PIPESTATUS[0]}
# Why the skipped tests were skipped: the line after GoogleTest's "Skipped", once for each reason.
reasons="$(grep -h -A1 ': Skipped$' "$build/Testing/Temporary/LastTest.log" 2>/dev/null |
  grep -v -e ': Skipped$' -e '^--$' | sort -u || true)"
[ -z "$reasons" ] || printf 'Skipped because:\n%s\n' "$(sed 's/^/  /' <<<"$reasons")"
exit "$status"
