#!/usr/bin/python3
"""Writes the MIDI files that notica's tests play into the folder given, with python3-midiutil (and,
for the files it cannot be asked to spoil, by cutting or patching bytes of one it wrote).

Each file is described beside its code: what it holds in beats, at what tempo. The tests hold the
player's answer against that description, never against a reader of their own.
"""
import io
import struct
import sys
from pathlib import Path

from midiutil import MIDIFile


def save(folder, name, midi):
    data = io.BytesIO()
    midi.writeFile(data)
    (folder / name).write_bytes(data.getvalue())
    return data.getvalue()


def notes(midi, track, channel, spec, start=0.0):
    """spec: (key or None for a rest, beats) back to back from `start`."""
    time = start
    for key, beats in spec:
        if key is not None:
            midi.addNote(track, channel, key, time, beats, 100)
        time += beats


def main(folder):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)

    # C4 D4 E4 F4 G4 A4 B4 C5, a quarter note each at 120 beats a minute (format 1: tempo in track 1,
    # the notes in track 2, named "Scale").
    scale = MIDIFile(1, adjust_origin=False)
    scale.addTrackName(0, 0, "Scale")
    scale.addTempo(0, 0, 120)
    notes(scale, 0, 0, [(k, 1) for k in (60, 62, 64, 65, 67, 69, 71, 72)])
    scale_bytes = save(folder, "scale.mid", scale)

    # C4 to A4, a beat each: beats 0-1 at 120, beats 2-3 at 60 (1 s), beats 4-5 at 200 (0.3 s).
    tempos = MIDIFile(1, adjust_origin=False)
    for beat, bpm in ((0, 120), (2, 60), (4, 200)):
        tempos.addTempo(0, beat, bpm)
    notes(tempos, 0, 0, [(k, 1) for k in (60, 62, 64, 65, 67, 69)])
    save(folder, "tempo_changes.mid", tempos)

    # Format 0, one track: tempo 90 (666666 us a beat) and E4 G4 C5, a half beat each, then a rest of a
    # beat and D5 for two beats; at beat 1.5 the tempo becomes 150 (400000 us).
    single = MIDIFile(1, adjust_origin=False, file_format=0)
    single.addTempo(0, 0, 90)
    single.addTempo(0, 1.5, 150)
    notes(single, 0, 0, [(64, 0.5), (67, 0.5), (72, 0.5), (None, 1), (74, 2)])
    save(folder, "format0.mid", single)

    # At 120: C4 E4 G4 together for 2 beats; then D4 F4 A4 from beat 2, A4 to beat 2.5, F4 to 3.5 and
    # D4 to 4.
    chords = MIDIFile(1, adjust_origin=False)
    chords.addTempo(0, 0, 120)
    for key in (60, 64, 67):
        chords.addNote(0, 0, key, 0, 2, 100)
    for key, beats in ((62, 2), (65, 1.5), (69, 0.5)):
        chords.addNote(0, 0, key, 2, beats, 100)
    save(folder, "chords.mid", chords)

    # A melody on channel 1 in track 2 (E5 D5 for a beat each, a rest of a beat, C5 a beat) over a
    # bass on channel 2 in track 3 (C3 for 4 beats, then G2 for 1 beat), at 120; and drums on
    # channel 10 (key 81, high above) every half beat in track 3.
    band = MIDIFile(2, adjust_origin=False)
    band.addTempo(0, 0, 120)
    band.addTrackName(0, 0, "Lead")
    band.addTrackName(1, 0, "Bass")
    notes(band, 0, 0, [(76, 1), (74, 1), (None, 1), (72, 1)])
    notes(band, 1, 1, [(48, 4), (43, 1)])
    for k in range(10):
        band.addNote(1, 9, 81, k * 0.5, 0.25, 100)
    # Channel 3 in track 3 as well: B5 during beat 4, above everything else there.
    band.addNote(1, 2, 83, 4, 1, 100)
    save(folder, "band.mid", band)

    # C5 struck four times, a beat each with no gap, at 120; then G4 for a beat on channel 1 while G4
    # also sounds on channel 2 for two beats (a pitch sounded twice counts once).
    repeated = MIDIFile(1, adjust_origin=False)
    repeated.addTempo(0, 0, 120)
    notes(repeated, 0, 0, [(72, 1)] * 4)
    repeated.addNote(0, 0, 67, 4, 1, 100)
    repeated.addNote(0, 1, 67, 4, 2, 100)
    save(folder, "repeated.mid", repeated)

    # The scale once more, as a sequencer that saves bytes writes it: after a text event, a sysex and a
    # controller, one note-on status and then running status, note-ons of velocity 0 for the ends.
    events = b"\x00\xff\x01\x04text" + b"\x00\xf0\x03\x7e\x09\xf7" + b"\x00\xb0\x07\x64" + b"\x00\x90"
    for k, key in enumerate((60, 62, 64, 65, 67, 69, 71, 72)):
        events += (b"" if k == 0 else b"\x00") + bytes([key, 100]) + b"\x87\x40" + bytes([key, 0])
    events += b"\x00\xff\x2f\x00"
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 960)
    tempo = b"\x00\xff\x51\x03\x07\xa1\x20"  # 500000 us a beat
    (folder / "running_status.mid").write_bytes(header + b"MTrk" + struct.pack(">I", len(tempo + events)) + tempo + events)

    # An hour: 6000 beats, a note a beat (C4 up to B4 over and over), the tempo 97, 133 and 82 beats
    # a minute by turns for 100 beats each (618556, 451127 and 731707 us a beat), 3602.78 s in all.
    hour = MIDIFile(1, adjust_origin=False)
    for k in range(60):
        hour.addTempo(0, k * 100, (97, 133, 82)[k % 3])
    for beat in range(6000):
        hour.addNote(0, 0, 60 + beat % 12, beat, 1, 100)
    save(folder, "hour.mid", hour)

    # At one tick a beat and 512000 us a beat, C4 for 100 ticks and D4 for 100: C4 ends at 51.2 s,
    # exactly 29829.5 timer periods, D4 at 59659 periods.
    half = MIDIFile(1, adjust_origin=False, ticks_per_quarternote=1, eventtime_is_ticks=True)
    half.addTempo(0, 0, 117.1875)
    half.addNote(0, 0, 60, 0, 100, 100)
    half.addNote(0, 0, 62, 100, 100, 100)
    save(folder, "half.mid", half)

    # C4 and E4 together for 1300 beats of 16759776 us: six hours of one chord.
    long_chord = MIDIFile(1, adjust_origin=False, ticks_per_quarternote=1, eventtime_is_ticks=True)
    long_chord.addTempo(0, 0, 3.58)
    long_chord.addNote(0, 0, 60, 0, 1300, 100)
    long_chord.addNote(0, 0, 64, 0, 1300, 100)
    save(folder, "long_chord.mid", long_chord)

    # One note of 2^27 ticks at one tick a beat and 16759776 us a beat: 71 years.
    eons = MIDIFile(1, adjust_origin=False, ticks_per_quarternote=1, eventtime_is_ticks=True)
    eons.addTempo(0, 0, 3.58)
    eons.addNote(0, 0, 60, 0, 1 << 27, 100)
    save(folder, "eons.mid", eons)

    # Format 2 (independent sequences).
    sequences = MIDIFile(1, adjust_origin=False, file_format=2)
    sequences.addTempo(0, 0, 120)
    sequences.addNote(0, 0, 60, 0, 1, 100)
    save(folder, "format2.mid", sequences)

    # Hostile files, from the scale's bytes. Its chunks: the header (14 bytes), the tempo track, then
    # the note track.
    first_length = struct.unpack(">I", scale_bytes[18:22])[0]
    second = 14 + 8 + first_length  # where the note track's chunk begins
    second_length = struct.unpack(">I", scale_bytes[second + 4:second + 8])[0]
    body = scale_bytes[second + 8:second + 8 + second_length]

    def with_second_track(new_body):
        return scale_bytes[:second] + b"MTrk" + struct.pack(">I", len(new_body)) + new_body

    hostile = {
        "header_cut.mid": scale_bytes[:10],
        "tracks_missing.mid": scale_bytes[:second],
        "chunk_past_end.mid": scale_bytes[:-1],
        "wrong_header.mid": b"RIFF" + scale_bytes[4:],
        # the note track begins with a delta time of five bytes
        "delta_past_limit.mid": with_second_track(b"\x81\x81\x81\x81\x00" + body[1:]),
        # the note track begins with a data byte where its first status belongs
        "running_status_first.mid": with_second_track(b"\x00\x3c\x40" + body),
        "smpte.mid": scale_bytes[:12] + b"\xe7\x28" + scale_bytes[14:],
        # the scale and an unknown chunk after it, past 16 MiB in all
        "too_big.mid": scale_bytes + b"XFIL" + struct.pack(">I", 16 << 20) + bytes(16 << 20),
    }
    for name, data in hostile.items():
        (folder / name).write_bytes(data)

    # The places the tests name, for their messages.
    (folder / "places.txt").write_text(f"second_track {second}\nfile_size {len(scale_bytes)}\n")


if __name__ == "__main__":
    main(sys.argv[1])
