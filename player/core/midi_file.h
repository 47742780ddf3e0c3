#pragma once
// A Standard MIDI File read into what the player needs of it: per track, its notes' starts and ends
// and its Set Tempo events on the track's tick count, and its name. Everything else (controllers,
// program changes, sysex, other meta events) is checked for its length and passed over. Running status
// holds across sysex and meta events, as many writers take it to. Pure: bytes in, tracks out; a file
// that cannot be read is named with its track and byte offset.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace notica {

// The largest MIDI file the player reads.
inline constexpr std::size_t maxMidiFileBytes = std::size_t{16} << 20;

// One event the player keeps from a track.
struct MidiEvent {
    enum class Kind : std::uint8_t { NoteOn, NoteOff, Tempo };
    std::uint64_t tick = 0;          // from the start of its track
    Kind kind = Kind::NoteOn;
    std::uint8_t channel = 0;        // 0..15 (channel 10 of General MIDI is 9)
    std::uint8_t key = 0;            // 0..127; a note-on of velocity 0 comes as NoteOff
    std::uint32_t tempoMicroseconds = 0;  // Tempo: microseconds a quarter note
};

struct MidiTrack {
    std::vector<MidiEvent> events;   // in the order of the file, ticks never decreasing
    std::uint64_t endTick = 0;       // its End of Track, or its last event when it has none
    std::string name;                // its first Sequence/Track Name, as written; empty when none
};

struct MidiFile {
    int format = 0;                  // 0 or 1
    int ticksPerQuarter = 0;         // 1..32767
    std::vector<MidiTrack> tracks;   // as many as the header names
};

// Reads `bytes` (at most maxMidiFileBytes) into `file`. False with one line in `error` naming what is
// wrong and where ("track 2, byte 117: running status with nothing before it"; "byte N" alone before
// the first track); `file` is then unspecified. Memory: a few times the file's size at most.
bool readMidiFile(std::string_view bytes, MidiFile& file, std::string& error);

}  // namespace notica
