#!/usr/bin/env bash
# Runs a program for a few seconds and then ends it with SIGTERM by its process id: passes when it
# was still running then and wrote no line of its own ("NAME: ...") on stderr. Usage:
#   runs_quietly.sh SECONDS NAME -- PROGRAM [ARGUMENTS...]
set -u
seconds=$1 name=$2
shift 2
[ "$1" = -- ] && shift
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
"$@" >/dev/null 2>"$errors" &
pid=$!
sleep "$seconds"
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"
  echo "runs_quietly.sh: $1 ended within $seconds s with status $?"
  cat "$errors"
  exit 1
fi
kill -TERM "$pid"
wait "$pid" 2>/dev/null
if grep -q "^$name:" "$errors"; then
  echo "runs_quietly.sh: $1 wrote on stderr:"
  cat "$errors"
  exit 1
fi
exit 0
