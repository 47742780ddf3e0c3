#!/usr/bin/python3
"""Writes the MIDI file of notica_midi_bench with python3-midiutil: ten minutes in four parts on
channels 1 to 4 (eighths, quarters, halves and whole notes, pitches drawn with a fixed seed), drums on
channel 10 every eighth, and the tempo moving between 116 and 124 beats a minute every 16 beats
(1200 beats, 600 s and a little). Usage: make_bench_midi.py FILE"""
import random
import sys

from midiutil import MIDIFile

random.seed(26)
midi = MIDIFile(5, adjust_origin=False)
beats = 1200
for k in range(beats // 16):
    midi.addTempo(0, k * 16, 116 + (k * 3) % 9)
parts = [(0, 0.5, 72, 84), (1, 1, 64, 76), (2, 2, 55, 67), (3, 4, 40, 52)]  # track, beats, lowest, highest
for track, length, low, high in parts:
    midi.addTrackName(track, 0, "Part %d" % (track + 1))
    time = 0.0
    while time < beats:
        midi.addNote(track, track, random.randint(low, high), time, length, 90)
        time += length
for k in range(beats * 2):
    midi.addNote(4, 9, 42, k * 0.5, 0.25, 80)
with open(sys.argv[1], "wb") as out:
    midi.writeFile(out)
