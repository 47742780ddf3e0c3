#!/usr/bin/env bash
# Prints how many times faster than real time the tone engine renders the longest melody, beside sox
# rendering the same tones as plain squares, and the ratio; then how fast a PLAY string is parsed and how
# closely an hour-long one keeps its exact schedule, beside beep; then how closely the speaker's events keep
# the timer schedule over the same melody in real time (85 s), a ten-minute MIDI file of four parts read,
# reduced, scheduled and rendered beside sox, and the sound servers' latency figures.
# Usage: player/bench/bench.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: $0 BUILD_DIR}"
bench="$build/bin/notica_engine_bench"
speaker="$build/bin/notica_speaker_bench"
notation="$build/bin/notica_notation_bench"
midi="$build/bin/notica_midi_bench"
if [ ! -x "$bench" ] || [ ! -x "$speaker" ] || [ ! -x "$notation" ] || [ ! -x "$midi" ]; then
  cmake --build "$build" --target notica_engine_bench notica_speaker_bench notica_notation_bench notica_midi_bench >/dev/null
fi
status=0
if ! sox="$(command -v sox)"; then
  "$bench"
  echo "bench.sh: sox not found (Debian package sox): no comparison" >&2
  status=1
else
  "$bench" --sox "$sox" --runs 9
fi
echo "-- the melody notations"
"$notation" ${sox:+--sox "$sox"}
echo "-- a MIDI file (python3-midiutil)"
midi_file="$build/bench-four-parts.mid"
/usr/bin/python3 "$(dirname "$0")/make_bench_midi.py" "$midi_file"
if [ -n "${sox:-}" ]; then "$midi" "$midi_file" --sox "$sox"; else "$midi" "$midi_file"; fi
echo "-- the speaker's events through a FIFO"
"$speaker"
# Latency on private sound servers (PulseAudio, PipeWire) beside paplay; built with the tests.
latency="$build/bin/notica_sound_latency_bench"
if [ -x "$latency" ]; then
  echo "== sound server latency (medians of 9 runs, range in brackets)"
  "$latency" --runs 9 2> >(grep -v 'Failed to set fd limit' >&2)
fi
exit $status
