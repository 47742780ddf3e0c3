#!/usr/bin/env bash
# Runs a program and checks its exit status and its whole stderr: exactly one line, matching an
# extended regular expression as a whole. Usage:
#   expect_run.sh STATUS REGEX [--stdout PATH] -- PROGRAM [ARGUMENTS...]
set -u
expected=$1 pattern=$2
shift 2
out=/dev/null
if [ "$1" = --stdout ]; then
  out=$2
  shift 2
fi
[ "$1" = -- ] && shift
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
"$@" >"$out" 2>"$errors"
status=$?
failed=0
if [ "$status" -ne "$expected" ]; then
  echo "expect_run.sh: status $status, expected $expected"
  failed=1
fi
if [ "$(wc -l <"$errors")" -ne 1 ] || ! grep -Eqx -- "$pattern" "$errors"; then
  echo "expect_run.sh: stderr is not one line matching: $pattern"
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  echo "--- stderr:"
  cat "$errors"
fi
exit "$failed"
