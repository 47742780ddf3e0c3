#!/usr/bin/env bash
# Builds the configured folder $1 with $2 jobs. Ninja prints only what the compiler says (and
# nothing when there is nothing to do); another generator keeps its own output.
set -euo pipefail
build="${1:?usage: $0 BUILD_DIR [JOBS]}"
jobs="${2:-$(nproc)}"
quiet=()
[ -f "$build/build.ninja" ] && quiet=(-- --quiet)
exec cmake --build "$build" -j "$jobs" "${quiet[@]}"
