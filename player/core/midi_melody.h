#pragma once
// A MIDI file played on one voice, as the PC speaker can: at every moment the highest note that sounds
// on the melodic channels (channel 10, percussion, left out), or with `chords` every sounding note in
// turn as a fast arpeggio. Every boundary lies on the timer period nearest its exact time from the
// file's tempo map, so a long file does not drift.

#include "midi_file.h"
#include "notation_melody.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace notica {

// Which notes of the file play, and how.
struct MidiChoice {
    int channel = 0;     // 1..16: that channel alone; 0: every melodic channel
    int track = 0;       // 1..: that track's notes alone (with every track's tempo); 0: all tracks
    bool chords = false; // notes sounding together as an arpeggio instead of the highest alone
};

// How a repeated note and an arpeggio are heard, in timer periods.
inline constexpr std::int64_t midiRestrikePeriods = 4;   // silence before a note struck again
inline constexpr std::int64_t midiArpeggioPeriods = 12;  // each note of an arpeggio
// The most tones the arpeggios of one file may take (5.7 hours of chords), so that a small file of a
// chord held for years cannot take the memory of a billion tones.
inline constexpr std::int64_t maxMidiArpeggioTones = 1'000'000;
inline constexpr std::size_t maxMidiTitleBytes = 60;

// The note's name for the status line: "C4" for key 60 (middle C), "A#4", "G9" for 127.
std::string midiNoteName(int key);

// The timer divisor of MIDI key 0..127 (440 * 2^((key - 69) / 12) Hz); 0 for the keys below 18.21 Hz,
// which no divisor reaches.
int divisorOfMidiKey(int key);

// The file's notes on one voice into `melody` (its notes named by midiNoteName, "-" for silence).
// False with one line in `error` for a track the file does not have, a melody longer than the
// timeline counts (2^40 periods), or arpeggios of more than maxMidiArpeggioTones tones.
bool midiMelody(const MidiFile& file, const MidiChoice& choice, Melody& melody, std::string& error);

// What the status line names the melody by: the chosen track's name, else the first track name of
// the file, else `fallback` (the file's name); each byte outside printable ASCII as '?', cut after
// maxMidiTitleBytes ("...").
std::string midiTitle(const MidiFile& file, const MidiChoice& choice, const std::string& fallback);

}  // namespace notica
