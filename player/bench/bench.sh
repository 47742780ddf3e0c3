#!/usr/bin/env bash
# Prints how many times faster than real time the tone engine renders the longest melody, beside sox
# rendering the same tones as plain squares, and the ratio; then how closely the speaker's events keep
# the timer schedule over the same melody in real time (85 s). Usage: player/bench/bench.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: $0 BUILD_DIR}"
bench="$build/bin/notica_engine_bench"
speaker="$build/bin/notica_speaker_bench"
if [ ! -x "$bench" ] || [ ! -x "$speaker" ]; then
  cmake --build "$build" --target notica_engine_bench notica_speaker_bench >/dev/null
fi
if ! sox="$(command -v sox)"; then
  "$bench"
  echo "bench.sh: sox not found (Debian package sox): no comparison" >&2
  exit 1
fi
"$bench" --sox "$sox" --runs 9
echo "-- the speaker's events through a FIFO"
"$speaker"
