#!/usr/bin/env bash
# Writes the MIDI fuzz target's seeds (corpus/midi_file_fuzz/) with the tests' independent writers:
# python3-midiutil through player/core/tests/midi/make_midi_files.py, and abc2midi for tune.abc. Only
# the small valid files are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 player/core/tests/midi/make_midi_files.py "$work"
abc2midi player/core/tests/midi/tune.abc -silent -o "$work/tune.mid" >/dev/null
seeds=fuzz/corpus/midi_file_fuzz
mkdir -p "$seeds"
for name in scale tempo_changes format0 chords band repeated running_status half tune; do
  cp "$work/$name.mid" "$seeds/$name.mid"
done
