#!/usr/bin/env bash
# Runs every benchmark against the build folder given as $1 and prints their figures.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
cd "$(dirname "$0")/.."
for b in player/bench/bench.sh frontend/bench/bench.sh; do
  if [ -x "$b" ]; then
    echo "== $b"
    "$b" "$build"
  fi
done
if [ -x "$build/frontend/core/notica_song_book_bench" ]; then
  echo "== song book reader"
  "$build/frontend/core/notica_song_book_bench"
fi
