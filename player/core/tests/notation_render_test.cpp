// The three notations as they are heard: each melody parsed, laid on the timeline, rendered as the
// audio file renders it, and held against its notation's rule as written here. The expected periods
// come from each rule's own arithmetic, never from the parser.

#include "beep_notation.h"
#include "mml_notation.h"
#include "notation_melody.h"
#include "render_melody.h"
#include "rtttl_notation.h"
#include "signal_analysis.h"
#include "square_wave.h"
#include "test_support.h"
#include "timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace notica {
namespace {

using test::placedNotes;
using test::PlacedNote;

using test::sampleRate;

constexpr long double periodsPerSecond = static_cast<long double>(timer::clockHz) / timer::countsPerPeriod;
constexpr std::size_t fadeFrames = 48;  // the renderer's fade in and out, a millisecond at 48 kHz
constexpr float audible = 0.02f;        // the square's level is 0.25
constexpr std::size_t longestQuietInSound = 24;

// One note as its notation's rule makes it: its pitch (0 Hz for a rest), its exact length in timer
// periods and the share of that length that sounds.
struct RuleNote {
    double hz = 0;
    long double periods = 0;
    long double sounding = 1;
};

// Semitones above C of a note name: a letter (h is b) and an optional '#' (or '+') or '-'.
int semitoneInOctave(const std::string& name)
{
    static constexpr int ofLetter[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    int semitone = ofLetter[(letter == 'h' ? 'b' : letter) - 'a'];
    if (name.size() > 1)
        semitone += name[1] == '-' ? -1 : 1;
    return semitone;
}

// Equal temperament around A 440 Hz.
double equalTempered(int semitonesFromA440)
{
    return 440.0 * std::exp2(semitonesFromA440 / 12.0);
}

// PLAY: octave 2 holds A 440 Hz, so O0 C is 65.41 Hz and O6 B 7902 Hz. A note of length n at tempo T
// lasts 240 / (T * n) s (a quarter note, n = 4, is one beat), and every dot adds half of what the last
// part added. MN sounds 7/8 of it, MS 3/4, ML all.
constexpr long double normal = 7.0L / 8, staccato = 3.0L / 4, legato = 1;

long double playPeriods(int n, int tempo, int dots)
{
    long double seconds = 240.0L / (tempo * n), part = seconds;
    for (int d = 0; d < dots; ++d)
        seconds += part /= 2;
    return seconds * periodsPerSecond;
}

RuleNote playNote(int octave, const std::string& name, int n = 4, int tempo = 120, int dots = 0,
                  long double sounding = normal)
{
    return {equalTempered(12 * octave + semitoneInOctave(name) - 33), playPeriods(n, tempo, dots), sounding};
}

RuleNote playRest(int n = 4, int tempo = 120, int dots = 0)
{
    return {0, playPeriods(n, tempo, dots), 1};
}

// RTTTL: scientific octaves (a4 is 440 Hz); a note of duration d at b beats a minute lasts
// 60 / b * 4 / d s, 3/2 of that dotted, and sounds all of it.
RuleNote ringNote(const std::string& name, int octave, int duration, int beats, bool dotted = false)
{
    const long double seconds = 60.0L / beats * 4 / duration * (dotted ? 1.5L : 1);
    const double hz = name == "p" ? 0 : equalTempered(12 * (octave - 4) + semitoneInOctave(name) - 9);
    return {hz, seconds * periodsPerSecond, 1};
}

// beep: a tone of hz for ms milliseconds, or a silence (hz 0).
RuleNote beepPart(double hz, long double ms)
{
    return {hz, ms / 1000 * periodsPerSecond, 1};
}

// The whole period nearest an exact point, halves up.
std::int64_t nearestPeriod(long double periods)
{
    return static_cast<std::int64_t>(std::floor(periods + 0.5L));
}

// The timer divisor of a pitch: floor(1193180 / hz).
int divisorOf(double hz)
{
    return hz == 0 ? 0 : static_cast<int>(std::floor(static_cast<double>(timer::clockHz) / hz));
}

std::size_t frameAfter(std::int64_t periods)
{
    return static_cast<std::size_t>(timer::positionAfter(periods, sampleRate));
}

std::vector<float> rendered(const Melody& melody)
{
    const Timeline timeline(melody);
    const SquareWave wave(timeline, sampleRate);
    test::VectorSink sink;
    EXPECT_EQ(renderMelody(wave, sink), RenderEnd::Finished);
    return std::move(sink.frames);
}

// The longest run of frames in [begin, end) no louder than `audible`.
std::size_t longestQuiet(const std::vector<float>& frames, std::size_t begin, std::size_t end)
{
    std::size_t longest = 0, run = 0;
    for (std::size_t i = begin; i < end; ++i) {
        run = std::fabs(frames[i]) <= audible ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

bool silentIn(const std::vector<float>& frames, std::size_t begin, std::size_t end)
{
    return std::all_of(frames.begin() + static_cast<std::ptrdiff_t>(begin),
                       frames.begin() + static_cast<std::ptrdiff_t>(end), [](float x) { return x == 0.0f; });
}

// A rule note placed on the timeline: every point on the period nearest its exact place.
struct Placed {
    int divisor = 0;
    std::int64_t start = 0, soundEnd = 0, end = 0;
};

// Holds the parsed melody, and the frames it renders into, against the rule's notes: each note on the
// period nearest its exact start, sounding from there to the period nearest the exact end of its
// sounding share at 1193180 / divisor Hz, silent for the rest of its length.
void expectHeardAsTheRule(const Melody& melody, const std::vector<RuleNote>& rule)
{
    std::vector<Placed> placed;
    long double exact = 0;
    for (const RuleNote& note : rule) {
        Placed p;
        p.divisor = divisorOf(note.hz);
        p.start = nearestPeriod(exact);
        p.soundEnd = p.divisor == 0 ? p.start : nearestPeriod(exact + note.periods * note.sounding);
        exact += note.periods;
        p.end = nearestPeriod(exact);
        if (p.end > p.start)
            placed.push_back(p);
    }

    ASSERT_EQ(placedNotes(melody).size(), placed.size());
    EXPECT_EQ(melody.totalPeriods(), nearestPeriod(exact));
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const PlacedNote note = placedNotes(melody)[k];
        const Placed& p = placed[k];
        SCOPED_TRACE("note " + std::to_string(k + 1) + " (" + note.name + ")");
        EXPECT_EQ(note.divisor, p.divisor);
        EXPECT_EQ(note.startPeriods, p.start);
        EXPECT_EQ(note.lengthPeriods, p.end - p.start);
        EXPECT_EQ(note.soundPeriods, (p.divisor == 0 ? p.end : p.soundEnd) - p.start);
    }

    const std::vector<float> frames = rendered(melody);
    ASSERT_EQ(frames.size(), frameAfter(melody.totalPeriods()));
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const Placed& p = placed[k];
        SCOPED_TRACE("note " + std::to_string(k + 1) + " (" + placedNotes(melody)[k].name + ")");
        const std::size_t begin = frameAfter(p.start), soundEnd = frameAfter(p.soundEnd), end = frameAfter(p.end);
        if (p.divisor == 0) {
            EXPECT_TRUE(silentIn(frames, begin, end));
            continue;
        }
        const bool afterSound = k > 0 && placed[k - 1].divisor != 0 && placed[k - 1].soundEnd == p.start;
        const bool beforeSound = k + 1 < placed.size() && placed[k + 1].divisor != 0 && soundEnd == end;
        const auto firstAudible = std::find_if(frames.begin() + static_cast<std::ptrdiff_t>(begin),
                                               frames.begin() + static_cast<std::ptrdiff_t>(soundEnd),
                                               [](float x) { return std::fabs(x) > audible; });
        if (!afterSound) {  // sound after silence starts at the note's frame
            EXPECT_LT(firstAudible - frames.begin(), static_cast<std::ptrdiff_t>(begin + fadeFrames));
        }
        if (!beforeSound) {  // and stops where its sounding share ends
            const auto lastAudible = std::find_if(frames.rbegin() + static_cast<std::ptrdiff_t>(frames.size() - soundEnd),
                                                  frames.rend() - static_cast<std::ptrdiff_t>(begin),
                                                  [](float x) { return std::fabs(x) > audible; });
            EXPECT_GE(frames.rend() - lastAudible, static_cast<std::ptrdiff_t>(soundEnd - fadeFrames));
            EXPECT_TRUE(silentIn(frames, soundEnd, end)) << "silence after the sound";
        }
        EXPECT_LT(longestQuiet(frames, begin + fadeFrames, soundEnd - fadeFrames), longestQuietInSound);
        // Nearer the divisor's pitch than its neighbours' (the 8 ms notes of the fastest ringtone
        // measure to within a quarter of that).
        const double expectedHz = static_cast<double>(timer::clockHz) / p.divisor;
        const double nextHz = static_cast<double>(timer::clockHz) / (p.divisor + 1);
        EXPECT_NEAR(test::zeroCrossingFrequency(frames, begin + fadeFrames, soundEnd - fadeFrames, sampleRate),
                    expectedHz, (expectedHz - nextHz) / 2);
    }
}

Melody parsedMml(const std::string& text)
{
    Melody melody;
    std::string error;
    EXPECT_TRUE(parseMml(text, melody, error)) << error;
    return melody;
}

Melody parsedRtttl(const std::string& text)
{
    Melody melody;
    std::string error;
    EXPECT_TRUE(parseRtttl(text, melody, error)) << error;
    return melody;
}

Melody parsedBeep(const std::vector<std::string>& arguments)
{
    Melody melody;
    std::string error;
    EXPECT_TRUE(parseBeep(arguments, melody, error)) << error;
    return melody;
}

TEST(NotationRender, PlayStringsSoundAsTheirRulesSay)
{
    struct Case {
        const char* text;
        std::vector<RuleNote> notes;
    };
    const std::vector<Case> cases = {
        // Defaults: T120, L4, O4, MN; a quarter is 0.5 s (291.3 periods) sounding 7/8.
        {"C", {playNote(4, "C")}},
        {"O2 A O3 C E G", {playNote(2, "A"), playNote(3, "C"), playNote(3, "E"), playNote(3, "G")}},
        {"C# D- E+ F", {playNote(4, "C#"), playNote(4, "D-"), playNote(4, "E#"), playNote(4, "F")}},
        {"O0 C O6 B", {playNote(0, "C"), playNote(6, "B")}},            // the lowest and the highest
        {"O0 < C O6 > B", {playNote(0, "C"), playNote(6, "B")}},        // < and > stop at the edges
        {"O2 A > A > A < A", {playNote(2, "A"), playNote(3, "A"), playNote(4, "A"), playNote(3, "A")}},
        {"N1 N34 N84", {playNote(0, "C"), playNote(2, "A"), playNote(6, "B")}},  // N n: semitone n - 1 from O0 C
        // Lengths: a note's own for that note only, L for the rest; dots add 1/2, 1/4, ...
        {"L8 C D4 E", {playNote(4, "C", 8), playNote(4, "D", 4), playNote(4, "E", 8)}},
        {"C8. D.. E16...", {playNote(4, "C", 8, 120, 1), playNote(4, "D", 4, 120, 2), playNote(4, "E", 16, 120, 3)}},
        {"L1 C", {playNote(4, "C", 1)}},
        // Tempo at both ends, with the shortest and the longest notes.
        {"T255 L64 C D", {playNote(4, "C", 64, 255), playNote(4, "D", 64, 255)}},
        {"T32 C1 D", {playNote(4, "C", 1, 32), playNote(4, "D", 4, 32)}},
        {"T200 C T60 D", {playNote(4, "C", 4, 200), playNote(4, "D", 4, 60)}},
        // Articulation: MN 7/8, MS 3/4, ML all; rests are never shortened.
        {"MS C D", {playNote(4, "C", 4, 120, 0, staccato), playNote(4, "D", 4, 120, 0, staccato)}},
        {"ML C D MN E", {playNote(4, "C", 4, 120, 0, legato), playNote(4, "D", 4, 120, 0, legato), playNote(4, "E")}},
        {"MS C P8 D N0 E", {playNote(4, "C", 4, 120, 0, staccato), playRest(8), playNote(4, "D", 4, 120, 0, staccato),
                            playRest(), playNote(4, "E", 4, 120, 0, staccato)}},
        {"ML P4. C", {playRest(4, 120, 1), playNote(4, "C", 4, 120, 0, legato)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expectHeardAsTheRule(parsedMml(c.text), c.notes);
    }
}

TEST(NotationRender, RingtonesSoundAsTheirRulesSay)
{
    struct Case {
        const char* text;
        std::vector<RuleNote> notes;
    };
    const std::vector<Case> cases = {
        // Defaults d=4, o=6, b=63: a quarter of 0.952 s.
        {"x::c,a", {ringNote("c", 6, 4, 63), ringNote("a", 6, 4, 63)}},
        {"x:d=8,o=5,b=120:c,e,g,2c6",
         {ringNote("c", 5, 8, 120), ringNote("e", 5, 8, 120), ringNote("g", 5, 8, 120), ringNote("c", 6, 2, 120)}},
        {"x:b=120:a4,c#,h,b#4", {ringNote("a", 4, 4, 120), ringNote("c#", 6, 4, 120), ringNote("b", 6, 4, 120),
                                 ringNote("c", 5, 4, 120)}},
        {"x:b=100:c3,b8,c4,b7", {ringNote("c", 3, 4, 100), ringNote("b", 8, 4, 100), ringNote("c", 4, 4, 100),
                                 ringNote("b", 7, 4, 100)}},
        {"x:b=120:c.,8d.5,8e5.,p.", {ringNote("c", 6, 4, 120, true), ringNote("d", 5, 8, 120, true),
                                     ringNote("e", 5, 8, 120, true), ringNote("p", 6, 4, 120, true)}},
        {"x:d=16,b=140:c,p,8p,e,32p,g",
         {ringNote("c", 6, 16, 140), ringNote("p", 6, 16, 140), ringNote("p", 6, 8, 140), ringNote("e", 6, 16, 140),
          ringNote("p", 6, 32, 140), ringNote("g", 6, 16, 140)}},
        {"x:d=32,b=900:c,d,e,f,g,a,b",  // the fastest: 4.86 periods a note
         {ringNote("c", 6, 32, 900), ringNote("d", 6, 32, 900), ringNote("e", 6, 32, 900), ringNote("f", 6, 32, 900),
          ringNote("g", 6, 32, 900), ringNote("a", 6, 32, 900), ringNote("b", 6, 32, 900)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expectHeardAsTheRule(parsedRtttl(c.text), c.notes);
    }
}

TEST(NotationRender, BeepLinesSoundAsTheirRulesSay)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<RuleNote> notes;
    };
    const std::vector<Case> cases = {
        {{}, {beepPart(440, 200)}},  // 440 Hz for 200 ms
        {{"-f", "1000", "-l", "50"}, {beepPart(1000, 50)}},
        {{"-f880.5", "-l70"}, {beepPart(880.5, 70)}},
        {{"-f", "18.3", "-l", "500"}, {beepPart(18.3, 500)}},  // near the lowest pitch the timer makes
        {{"-f", "7902.13", "-l", "30"}, {beepPart(7902.13, 30)}},
        {{"-r", "3", "-l", "40", "-d", "25"},
         {beepPart(440, 40), beepPart(0, 25), beepPart(440, 40), beepPart(0, 25), beepPart(440, 40)}},
        {{"-r", "2", "-l", "40", "-D", "25"}, {beepPart(440, 40), beepPart(0, 25), beepPart(440, 40), beepPart(0, 25)}},
        {{"-f", "523.25", "-l", "60", "-n", "-f", "659.25", "-l", "60", "-D", "30", "-n", "-f", "784", "-l", "60"},
         {beepPart(523.25, 60), beepPart(659.25, 60), beepPart(0, 30), beepPart(784, 60)}},
        {{"-l", "0", "-r", "2", "-d", "40", "-n", "-l", "30"}, {beepPart(0, 40), beepPart(440, 30)}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments)
            line += " " + argument;
        SCOPED_TRACE("beep" + line);
        expectHeardAsTheRule(parsedBeep(c.arguments), c.notes);
    }
}

TEST(NotationRender, ANoteLongerThanTheTimersLongestToneSoundsOnWithoutABreak)
{
    // 120 s are 69912.9 periods, beyond the 65535 that one tone of the tone table can hold.
    const Melody melody = parsedBeep({"-f", "880", "-l", "120000"});
    ASSERT_EQ(placedNotes(melody).size(), 1u);
    EXPECT_EQ(placedNotes(melody)[0].lengthPeriods, nearestPeriod(120 * periodsPerSecond));
    EXPECT_GT(placedNotes(melody)[0].lengthPeriods, timer::maxPeriodsPerTone);

    const std::vector<float> frames = rendered(melody);
    ASSERT_EQ(frames.size(), frameAfter(melody.totalPeriods()));
    EXPECT_LT(longestQuiet(frames, fadeFrames, frames.size() - fadeFrames), longestQuietInSound);
    // The same pitch in the first second, around the 65535th period and in the last second.
    const double hz = static_cast<double>(timer::clockHz) / divisorOf(880);
    const std::size_t second = sampleRate;
    const std::size_t at65535 = frameAfter(timer::maxPeriodsPerTone);
    for (const std::size_t begin : {fadeFrames, at65535 - second / 2, frames.size() - second}) {
        EXPECT_NEAR(test::zeroCrossingFrequency(frames, begin, begin + second - fadeFrames, sampleRate), hz, 0.01)
            << "from frame " << begin;
    }
    EXPECT_GT(std::fabs(frames[frames.size() - fadeFrames - 10]), 0.0f);
}

// The rising zero crossings of frames [begin, end), each placed between its frames.
std::vector<double> risingCrossings(const std::vector<float>& frames, std::size_t begin, std::size_t end)
{
    std::vector<double> crossings;
    for (std::size_t i = begin + 1; i < end; ++i)
        if (frames[i - 1] < 0.0f && frames[i] >= 0.0f)
            crossings.push_back(static_cast<double>(i - 1) + frames[i - 1] / (frames[i - 1] - frames[i]));
    return crossings;
}

// The phase, in cycles from -0.5 to 0.5, at frame position `at` of a tone whose cycle is cycleFrames
// long, averaged over its rising zero crossings (each at phase 0).
double phaseAt(double at, const std::vector<double>& crossings, double cycleFrames)
{
    double sumSin = 0, sumCos = 0;
    for (const double c : crossings) {
        const double phase = 2 * std::numbers::pi * (at - c) / cycleFrames;
        sumSin += std::sin(phase);
        sumCos += std::cos(phase);
    }
    return std::atan2(sumSin, sumCos) / (2 * std::numbers::pi);
}

TEST(NotationRender, TiedNotesJoinWithoutAPhaseJump)
{
    // Tied notes of one pitch sound as one note of their whole length, frame for frame.
    EXPECT_EQ(rendered(parsedMml("ML L4 CC")), rendered(parsedMml("ML C2")));
    EXPECT_EQ(rendered(parsedMml("ML T90 C4 C8. C32")), rendered(parsedMml("ML T90 C4...")));
    EXPECT_EQ(rendered(parsedBeep({"-f", "440", "-l", "100", "-n", "-f", "440", "-l", "100"})),
              rendered(parsedBeep({"-f", "440", "-l", "200"})));

    // A change of pitch takes the wave on from the phase where the note before left it.
    for (const char* text : {"ML O2 A8 O3 A8", "ML O3 E8 O1 G8", "ML T150 O4 C16 O4 E16"}) {
        SCOPED_TRACE(text);
        const Melody melody = parsedMml(text);
        ASSERT_EQ(placedNotes(melody).size(), 2u);
        const std::vector<float> frames = rendered(melody);
        const std::size_t boundary = frameAfter(placedNotes(melody)[1].startPeriods);
        const double before = sampleRate * static_cast<double>(placedNotes(melody)[0].divisor) / timer::clockHz;
        const double after = sampleRate * static_cast<double>(placedNotes(melody)[1].divisor) / timer::clockHz;
        const std::vector<double> first = risingCrossings(frames, fadeFrames, boundary);
        const std::vector<double> second = risingCrossings(frames, boundary, frames.size() - fadeFrames);
        ASSERT_GE(first.size(), 8u);
        ASSERT_GE(second.size(), 8u);
        // Sample j holds the phase after frame j, so the two tones meet at frame boundary - 1.
        const double meet = static_cast<double>(boundary) - 1;
        const double left = phaseAt(meet, first, before);
        EXPECT_GT(std::fabs(left), 0.05) << "the boundary falls near a crossing, where a restart would not show";
        double jump = phaseAt(meet, second, after) - left;
        jump -= std::round(jump);
        EXPECT_LT(std::fabs(jump), 0.01) << "cycles";
    }
}

}  // namespace
}  // namespace notica
