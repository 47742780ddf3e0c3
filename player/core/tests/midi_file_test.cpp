// The MIDI file reader on files that python3-midiutil and abc2midi wrote (tests/midi/make_midi_files.py,
// tune.abc): what it keeps of a track; and every cut or spoilt byte of one read or refused with one
// line naming its place. The refusals' exact lines are held through the program, in
// player/tests/midi_program_test.cpp.

#include "midi_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace notica {
namespace {

std::string midiBytes(const std::string& name)
{
    std::ifstream file(std::string(NOTICA_MIDI_TEST_FILES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

MidiFile readFile(const std::string& name)
{
    MidiFile file;
    std::string error;
    EXPECT_TRUE(readMidiFile(midiBytes(name), file, error)) << name << ": " << error;
    return file;
}

using Event = std::tuple<std::uint64_t, MidiEvent::Kind, int, int, std::uint32_t>;

std::vector<Event> eventsOf(const MidiTrack& track)
{
    std::vector<Event> events;
    for (const MidiEvent& e : track.events)
        events.emplace_back(e.tick, e.kind, e.channel, e.key, e.tempoMicroseconds);
    return events;
}

TEST(MidiFile, KeepsNotesAndTemposOfEachTrackAndPassesOverTheRest)
{
    const MidiFile scale = readFile("scale.mid");
    EXPECT_EQ(scale.format, 1);
    EXPECT_EQ(scale.ticksPerQuarter, 960);
    ASSERT_EQ(scale.tracks.size(), 2u);
    EXPECT_EQ(eventsOf(scale.tracks[0]), (std::vector<Event>{{0, MidiEvent::Kind::Tempo, 0, 0, 500000}}));
    EXPECT_EQ(scale.tracks[0].name, "");
    EXPECT_EQ(scale.tracks[1].name, "Scale");
    std::vector<Event> notes;
    const int keys[] = {60, 62, 64, 65, 67, 69, 71, 72};
    for (int k = 0; k < 8; ++k) {
        notes.emplace_back(960 * k, MidiEvent::Kind::NoteOn, 0, keys[k], 0);
        notes.emplace_back(960 * (k + 1), MidiEvent::Kind::NoteOff, 0, keys[k], 0);
    }
    EXPECT_EQ(eventsOf(scale.tracks[1]), notes);
    EXPECT_EQ(scale.tracks[1].endTick, 960u * 8);

    // The same notes in one track of format 0 with running status throughout, velocity 0 for the
    // ends, and a text, a sysex and a controller before them.
    const MidiFile running = readFile("running_status.mid");
    EXPECT_EQ(running.format, 0);
    ASSERT_EQ(running.tracks.size(), 1u);
    notes.insert(notes.begin(), {0, MidiEvent::Kind::Tempo, 0, 0, 500000});
    EXPECT_EQ(eventsOf(running.tracks[0]), notes);

    // abc2midi: format 0, 480 ticks a beat, 100 beats a minute, the tune's title as the track's name.
    const MidiFile tune = readFile("tune.mid");
    EXPECT_EQ(tune.format, 0);
    EXPECT_EQ(tune.ticksPerQuarter, 480);
    ASSERT_EQ(tune.tracks.size(), 1u);
    EXPECT_EQ(tune.tracks[0].name, "Tune");
    EXPECT_EQ(eventsOf(tune.tracks[0]).front(), Event(0, MidiEvent::Kind::Tempo, 0, 0, 600000));
}

TEST(MidiFile, EveryCutOfAFileIsReadOrRefusedWithAPlace)
{
    // Cut after every byte, and every byte of the header and the first events turned to 0xFF in turn.
    const std::string whole = midiBytes("band.mid");
    std::vector<std::string> spoilt;
    for (std::size_t size = 0; size < whole.size(); ++size)
        spoilt.push_back(whole.substr(0, size));
    for (std::size_t at = 0; at < 80; ++at) {
        std::string changed = whole;
        changed[at] = '\xff';
        spoilt.push_back(changed);
    }
    for (const std::string& bytes : spoilt) {
        MidiFile file;
        std::string error;
        if (readMidiFile(bytes, file, error))
            continue;
        EXPECT_TRUE(error.starts_with("byte ") || error.starts_with("track ")) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    MidiFile file;
    std::string error;
    EXPECT_FALSE(readMidiFile(whole.substr(0, whole.size() - 1), file, error));
}

}  // namespace
}  // namespace notica
