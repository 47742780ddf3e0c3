#!/usr/bin/env bash
# Builds the configured folder $1 with $2 jobs. On a terminal Ninja shows its one status line,
# redrawn in place ("[12/250] Building ..."), beside what the compiler says; elsewhere (a log, CI)
# it prints only what the compiler says, and nothing when there is nothing to do. Another generator
# keeps its own output.
set -euo pipefail
build="${1:?usage: $0 BUILD_DIR [JOBS]}"
jobs="${2:-$(nproc)}"
quiet=()
if [ -f "$build/build.ninja" ] && ! { [ -t 1 ] && [ "${TERM:-dumb}" != dumb ]; }; then
  quiet=(-- --quiet)
fi
exec cmake --build "$build" -j "$jobs" "${quiet[@]}"
