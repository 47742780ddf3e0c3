// notica through real sound servers: a private PulseAudio and a private PipeWire (through its
// PulseAudio server), each with a null sink whose monitor is recorded while notica plays. What the
// sink played is put on the monotonic clock, so Esc can be typed against what is heard.

#include "child_process.h"
#include "cpu_overload.h"
#include "mml_notation.h"
#include "notation_melody.h"
#include "pty_session.h"
#include "sound_server.h"
#include "timeline.h"
#include "tone_analysis.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>

namespace fs = std::filesystem;
using namespace notica::test;
using notica::test::Pty;

namespace {

const std::string noticaPath = NOTICA_PATH;
constexpr int rate = SoundServer::sampleRate;
constexpr float loud = 0.05f;  // the square plays at 0.25
constexpr std::int64_t shortTonePeriods = 165;  // 5 ticks

// Frames from the start of the melody to the end of tone k of equal short tones.
std::int64_t boundaryFrame(int k)
{
    return notica::timer::positionAfter(k * shortTonePeriods, rate);
}

double boundarySeconds(int k)
{
    return static_cast<double>(boundaryFrame(k)) / rate;
}

void sleepUntil(double monotonicTarget)
{
    const double left = monotonicTarget - monotonicSeconds();
    if (left > 0)
        sleepSeconds(left);
}

class OnSoundServer : public ::testing::TestWithParam<SoundServerKind> {
protected:
    void SetUp() override
    {
        std::string error;
        server = SoundServer::start(GetParam(), error);
        ASSERT_TRUE(server) << error;
        recorder = std::make_unique<MonitorRecorder>(*server, recorderLatencyMs());
        ASSERT_TRUE(recorder->waitForFrames(0.2, 5)) << "the monitor recorded nothing";
    }

    void TearDown() override
    {
        recorder.reset();
        server.reset();
    }

    // The monitor's latency: 2 ms makes the server's period small; a larger one leaves it its own.
    virtual int recorderLatencyMs() const { return 2; }

    // Waits for the recording to hold `seconds` more after the moment it is called.
    void recordFor(double seconds)
    {
        recorder->waitForFrames(static_cast<double>(recorder->frameCount()) / rate + seconds, 5);
    }

    std::unique_ptr<SoundServer> server;
    std::unique_ptr<MonitorRecorder> recorder;
};

TEST_P(OnSoundServer, PlaysThreeTonesBackToBackAndCutsNothing)
{
    const std::int64_t from = recorder->frameCount();
    ChildProcess player(noticaPath, {"314151"}, server->clientEnv());
    // While it plays, the server shows the stream under the program's name.
    std::string streams;
    const double deadline = monotonicSeconds() + 0.7;
    while (streams.find("application.name") == std::string::npos && monotonicSeconds() < deadline)
        streams = server->pactl({"list", "sink-inputs"});
    EXPECT_NE(streams.find("application.name = \"Notica\""), std::string::npos) << streams;
    const ChildResult played = player.wait(10);
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.err, "");
    recordFor(0.1);

    const std::vector<float> frames = recorder->frames();
    const HeardSound heard = findHeardSound(frames, from, static_cast<std::int64_t>(frames.size()), loud);
    ASSERT_GE(heard.firstFrame, 0) << "nothing was recorded";
    const auto begin = static_cast<std::size_t>(heard.firstFrame);
    const auto end = static_cast<std::size_t>(heard.lastFrame + 1);
    EXPECT_NEAR(static_cast<double>(end - begin) / rate, boundarySeconds(3), 0.003);

    // No gap: a square wave is never quiet for a millisecond.
    std::size_t quietRun = 0;
    std::size_t longestQuietRun = 0;
    for (std::size_t i = begin; i < end; ++i) {
        quietRun = std::fabs(frames[i]) <= loud ? quietRun + 1 : 0;
        longestQuietRun = std::max(longestQuietRun, quietRun);
    }
    EXPECT_LT(longestQuietRun, static_cast<std::size_t>(rate / 1000));

    // Each tone's pitch inside its own boundaries, 2 ms clear of them.
    const int pitches[] = {523, 587, 659};
    for (int k = 0; k < 3; ++k) {
        const std::size_t a = begin + static_cast<std::size_t>(boundaryFrame(k) + rate / 500);
        const std::size_t b = begin + static_cast<std::size_t>(boundaryFrame(k + 1) - rate / 500);
        EXPECT_NEAR(measurePitch(frames, a, b, rate), timerPitch(pitches[k]), 0.5) << "tone " << k + 1;
    }

    // Sample for sample what an audio file of the melody holds: one rendering, sent as 16-bit frames.
    // A server may drop or repeat a few frames as the stream starts (PulseAudio rewinds its sink), so
    // the recording is lined up 20 ms in, where 10 ms of it agree with the file, and from there on
    // every frame must agree.
    const std::string wav = (fs::temp_directory_path() / ("notica-heard-" + std::to_string(getpid()) + ".wav")).string();
    const ChildResult written = runChild(noticaPath, {"314151"}, {{"NOTICA_OUTPUT", wav}}, 10);
    ASSERT_EQ(written.status, 0) << written.err;
    const std::vector<float> file = readAudioFile(wav).frames;
    fs::remove(wav);
    const std::size_t fileBegin = findSoundingPart(file, loud).begin;
    const std::size_t firstCompared = fileBegin + rate / 50;
    auto differingFrames = [&](std::ptrdiff_t offset, std::size_t last) {
        std::vector<std::size_t> differing;
        for (std::size_t i = firstCompared; i < last; ++i) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) + offset;
            // Half a 16-bit step: a server may scale by 32767 or by 32768.
            if (at < 0 || at >= static_cast<std::ptrdiff_t>(frames.size())
                || std::fabs(frames[static_cast<std::size_t>(at)] - file[i]) > 0.5f / 32768)
                differing.push_back(i);
        }
        return differing;
    };
    const std::ptrdiff_t nominal = static_cast<std::ptrdiff_t>(begin) - static_cast<std::ptrdiff_t>(fileBegin);
    std::ptrdiff_t offset = nominal;
    for (std::ptrdiff_t shift = -rate / 200; shift <= rate / 200; ++shift) {
        if (differingFrames(nominal + shift, firstCompared + rate / 100).empty()) {
            offset = nominal + shift;
            break;
        }
    }
    const std::vector<std::size_t> differing = differingFrames(offset, file.size());
    EXPECT_TRUE(differing.empty()) << differing.size() << " of " << file.size() - firstCompared
                                   << " frames differ from the file, the first at frame " << differing.front()
                                   << " (lined up " << offset - nominal << " frames off the first loud one)";
}

// A PLAY string with each articulation: C sounds 7/8 of its quarter note (MN), E 3/4 (MS), G all of
// it (ML). Every sound starts where the timeline puts it relative to the first, at its pitch, and
// the silence that ends an articulated note is silence, not a quieter or a late sound.
TEST_P(OnSoundServer, APlayStringsArticulatedNotesAreHeardOnTheTimeline)
{
    const std::string text = "T120 O3 L4 C MS E ML G";
    notica::Melody melody;
    std::string error;
    ASSERT_TRUE(notica::parseMml(text, melody, error)) << error;
    const notica::Timeline timeline(melody);
    ASSERT_EQ(timeline.toneCount(), 5);
    const auto frameOf = [&](int k) { return static_cast<std::size_t>(timeline.start(k, rate)); };

    const std::int64_t from = recorder->frameCount();
    const ChildResult played = runChild(noticaPath, {"--mml", text}, server->clientEnv(), 10);
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.err, "");
    recordFor(0.1);

    const std::vector<float> frames = recorder->frames();
    const HeardSound heard = findHeardSound(frames, from, static_cast<std::int64_t>(frames.size()), loud);
    ASSERT_GE(heard.firstFrame, 0) << "nothing was recorded";
    const auto begin = static_cast<std::size_t>(heard.firstFrame);
    const auto end = static_cast<std::size_t>(heard.lastFrame + 1);
    EXPECT_NEAR(static_cast<double>(end - begin) / rate, static_cast<double>(timeline.total(rate)) / rate, 0.003);

    // The quiet inside the sound: the silences of C and E (tones 2 and 4), each from the end of its
    // note's sound to the start of the next note.
    const std::vector<SoundingPart> quiet = findQuietStretches(frames, begin, end, loud, rate / 1000);
    ASSERT_EQ(quiet.size(), 2u) << "quiet stretches inside the melody";
    const int silences[] = {2, 4};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("the silence of tone " + std::to_string(silences[i]));
        const int k = silences[i];
        EXPECT_NEAR(static_cast<double>(quiet[i].begin - begin) / rate, static_cast<double>(frameOf(k)) / rate, 0.003);
        EXPECT_NEAR(static_cast<double>(quiet[i].end - begin) / rate, static_cast<double>(frameOf(k + 1)) / rate, 0.003);
        float loudest = 0;
        for (std::size_t f = begin + frameOf(k) + rate / 500; f < begin + frameOf(k + 1) - rate / 500; ++f)
            loudest = std::max(loudest, std::fabs(frames[f]));
        EXPECT_LT(loudest, 0.001f) << "heard in the silence";
    }

    // Each sound's pitch inside its own boundaries, 2 ms clear of them.
    for (int k : {1, 3, 5}) {
        const std::size_t a = begin + frameOf(k) + rate / 500;
        const std::size_t b = begin + frameOf(k + 1) - rate / 500;
        EXPECT_NEAR(measurePitch(frames, a, b, rate), static_cast<double>(notica::timer::clockHz) / timeline.divisor(k), 0.5)
            << "tone " << k;
    }
}

// Esc typed at a moment of what is heard, relative to the heard end of a tone of four: the sound
// ends with that tone, at its boundary, and nothing of the next is heard. The key is taken as the
// next tone is decided, just before the server needs the frames held back at the end of the tone
// (on PipeWire a whole period and more ahead), whatever the server buffers. An Esc 30 ms before the
// end still stops there at the servers' usual periods (make bench shows the margin).
struct EscCase {
    const char* name;
    int escAfterTone;      // the Esc comes `offsetMs` after the heard end of this tone
    double offsetMs;
    int lastHeardTone;     // the sound ends with this tone
};

class EscOnSoundServer : public OnSoundServer {};

TEST_P(EscOnSoundServer, EscEndsTheSoundAtTheHeardEndOfItsTone)
{
    const double latestEscMs = 30;
    // Tone 1 too: a sound server's account of its latency is least settled as a stream starts.
    const EscCase cases[] = {{"30 ms into tone 3", 2, 30, 3},
                             {"shortly before the end of tone 3", 3, -latestEscMs, 3},
                             {"shortly before the end of tone 1", 1, -latestEscMs, 1}};
    for (const EscCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        const termios before = pty.setUnusualSettings();
        const std::int64_t from = recorder->frameCount();
        const pid_t player = notica::test::spawnInSession(pty, {noticaPath, "31415161"}, server->clientEnvList());
        ASSERT_GT(player, 0);
        const std::int64_t onset = recorder->waitForSound(from, loud, 5);
        ASSERT_GE(onset, 0) << "no sound came";
        const double heardStart = recorder->frameSeconds(onset);
        const double escAt = heardStart + boundarySeconds(c.escAfterTone) + c.offsetMs / 1000;
        sleepUntil(escAt);
        pty.type("\x1b");
        const double typedLateMs = (monotonicSeconds() - escAt) * 1000;
        const int status = notica::test::waitFor(player, std::chrono::milliseconds(10000));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << describeStatus(status) << "; output: " << pty.readOutputUntil("\n", std::chrono::milliseconds(100));
        EXPECT_EQ(notica::test::settingsDifference(pty.settings(), before), "");
        recordFor(0.1);

        const std::vector<float> frames = recorder->frames();
        const HeardSound heard = findHeardSound(frames, onset, static_cast<std::int64_t>(frames.size()), loud);
        const double heardMs = static_cast<double>(heard.lastFrame + 1 - heard.firstFrame) * 1000 / rate;
        EXPECT_NEAR(heardMs, boundarySeconds(c.lastHeardTone) * 1000, 3) << "Esc typed " << typedLateMs << " ms late";
    }
}

// A long melody of alternating tones, recorded at 10 ms, as a listener's recorder does: the server then
// runs on a period of several ms (a PipeWire quantum of 256 frames), and a boundary whose frames come
// after the period that needs them is heard as a hole of a whole period. Not one hole, and the melody
// lasts exactly its length.
class MelodyOnSoundServer : public OnSoundServer {
protected:
    int recorderLatencyMs() const override { return 10; }
};

TEST_P(MelodyOnSoundServer, FortyAlternatingTonesHaveNoHoleAtAnyBoundary)
{
    constexpr int toneCount = 40;
    std::string codes;
    for (int k = 0; k < toneCount; ++k)
        codes += k % 2 == 0 ? "31" : "41";
    const std::int64_t from = recorder->frameCount();
    const ChildResult played = runChild(noticaPath, {codes}, server->clientEnv(), 30);
    ASSERT_EQ(played.status, 0) << played.err;
    recordFor(0.1);

    const std::vector<float> frames = recorder->frames();
    const HeardSound heard = findHeardSound(frames, from, static_cast<std::int64_t>(frames.size()), loud);
    ASSERT_GE(heard.firstFrame, 0) << "nothing was recorded";
    const auto begin = static_cast<std::size_t>(heard.firstFrame);
    const auto end = static_cast<std::size_t>(heard.lastFrame + 1);
    const std::vector<notica::test::SoundingPart> holes = findQuietStretches(frames, begin, end, loud, rate / 1000);
    std::string where;
    for (const auto& hole : holes) {
        const double atMs = static_cast<double>(hole.begin - begin) * 1000 / rate;
        int nearest = 0;
        for (int k = 1; k <= toneCount; ++k) {
            if (std::fabs(boundarySeconds(k) * 1000 - atMs) < std::fabs(boundarySeconds(nearest) * 1000 - atMs))
                nearest = k;
        }
        where += " " + std::to_string(static_cast<double>(hole.end - hole.begin) * 1000 / rate).substr(0, 4)
               + " ms at " + std::to_string(static_cast<int>(atMs)) + " ms (boundary " + std::to_string(nearest) + ");";
    }
    EXPECT_TRUE(holes.empty()) << holes.size() << " holes:" << where;
    EXPECT_NEAR(static_cast<double>(end - begin) / rate * 1000, boundarySeconds(toneCount) * 1000, 3);
}

// The server goes away in the middle of a melody: one line, status 1 within a second, the
// terminal's settings back.
TEST_P(OnSoundServer, AServerThatGoesAwayEndsThePlayerWithOneLine)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const termios before = pty.setUnusualSettings();
    const std::int64_t from = recorder->frameCount();
    const pid_t player = notica::test::spawnInSession(pty, {noticaPath, "1717171717"}, server->clientEnvList());
    ASSERT_GT(player, 0);
    ASSERT_GE(recorder->waitForSound(from, loud, 5), 0) << "no sound came";
    recorder.reset();
    server->kill();
    const double killedAt = monotonicSeconds();
    const int status = notica::test::waitFor(player, std::chrono::milliseconds(5000));
    const double tookSeconds = monotonicSeconds() - killedAt;
    const std::string shown = pty.readOutputUntil("notica: ", std::chrono::milliseconds(500))
                            + pty.readOutputUntil("\n", std::chrono::milliseconds(500));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << describeStatus(status) << "; output: " << shown;
    EXPECT_LT(tookSeconds, 1.0);
    // The status line ends on a line of its own, cursor shown; then the error, one line.
    const std::size_t error = shown.find("notica: ");
    ASSERT_NE(error, std::string::npos) << shown;
    const std::string output = shown.substr(error);
    EXPECT_NE(shown.substr(0, error).find("\r\n\x1b[?25h"), std::string::npos) << shown;
    EXPECT_EQ(output.find('\n'), output.size() - 1) << "not one line: " << output;
    EXPECT_EQ(notica::test::settingsDifference(pty.settings(), before), "");
}

// A machine whose every core is busy: the player pinned to two cores that eight busy processes
// share. The player holds the last millisecond of each tone back until the next is decided, so it
// writes only a few ms ahead at each boundary; it asks for real-time scheduling to keep that, and a
// melody of 30 short tones is heard whole, without a quiet millisecond inside, in each of three runs.
// The server's threads that do not run real-time already are made so: on a machine of two cores
// the server shares the busy ones, and what is measured is the player, not the server.
// PipeWire plays whole periods: at a held-back tone it may wait one period (5.3 ms with the 2 ms
// recorder) even on an idle machine, and now and then a second; there the overload may add nothing
// beyond two periods.
TEST_P(OnSoundServer, AMelodyOnAnOverloadedMachineHasNoGap)
{
    const bool pipeWire = GetParam() == SoundServerKind::PipeWire;
    const std::int64_t longestAllowedQuiet = pipeWire ? rate * 11 / 1000 : rate / 1000;
    std::string error;
    const auto overload = CpuOverload::start(8, 45, error);
    if (!overload)
        GTEST_SKIP() << error;
    if (getuid() == 0) {
        EXPECT_GT(makeProcessGroupRealtime(server->processGroup()), 0);
    }
    std::string melody;
    for (int k = 0; k < 30; ++k)
        melody += std::to_string(1 + (k + 2) % 7) + "1";  // C D E F G A B C ..., each 5 ticks
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " on the cores " + overload->coreList());
        const std::int64_t from = recorder->frameCount();
        ChildProcess player(noticaPath, {melody}, server->clientEnv(), overload->pinToLoadedCores());
        const ChildResult played = player.wait(20);
        ASSERT_EQ(played.status, 0) << played.err;
        EXPECT_EQ(played.err, "");
        recordFor(0.1);
        const std::vector<float> frames = recorder->frames();
        const HeardSound heard = findHeardSound(frames, from, static_cast<std::int64_t>(frames.size()), loud);
        ASSERT_GE(heard.firstFrame, 0) << "nothing was recorded";
        if (!pipeWire) {
            EXPECT_NEAR(static_cast<double>(heard.lastFrame + 1 - heard.firstFrame) / rate, boundarySeconds(30), 0.003);
        }
        const std::int64_t quiet = longestQuietRun(frames, heard, loud);
        EXPECT_LT(quiet, longestAllowedQuiet) << "a quiet run of " << static_cast<double>(quiet) * 1000 / rate << " ms";
    }
}

std::string kindName(const ::testing::TestParamInfo<SoundServerKind>& info)
{
    return soundServerName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Servers, OnSoundServer,
                         ::testing::Values(SoundServerKind::PulseAudio, SoundServerKind::PipeWire), kindName);
INSTANTIATE_TEST_SUITE_P(Servers, MelodyOnSoundServer,
                         ::testing::Values(SoundServerKind::PulseAudio, SoundServerKind::PipeWire), kindName);
INSTANTIATE_TEST_SUITE_P(Servers, EscOnSoundServer,
                         ::testing::Values(SoundServerKind::PulseAudio, SoundServerKind::PipeWire), kindName);

class WithoutServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(folder / "runtime");
        chmod((folder / "runtime").c_str(), 0700);
    }

    TempFolder temp{"notica-noserver"};
    const fs::path folder{temp.path()};
};

// No server and no sound card: one line that names both outputs tried, status 1, within a second.
TEST_F(WithoutServer, NoServerAndNoDeviceGiveOneLine)
{
    const ChildResult r = runChild(noticaPath, {"314151"},
                                   {{"HOME", folder.string()},
                                    {"XDG_RUNTIME_DIR", (folder / "runtime").string()},
                                    {"PULSE_SERVER", "unix:" + (folder / "missing.sock").string()},
                                    {"SDL_AUDIODRIVER", ""},
                                    {"NOTICA_OUTPUT", ""}},
                                   5);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_LT(r.seconds, 1.0);
    EXPECT_EQ(r.err.rfind("notica: cannot open the sound device: sound server: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("; SDL2: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// A client configuration that allows autospawn, with a "daemon" that only leaves a mark: neither
// notica's own client nor the SDL2 it falls back to may start it. libpulse never autospawns for
// root, so the player runs as nobody there.
TEST_F(WithoutServer, NeverStartsASoundServer)
{
    const uid_t nobody = 65534;
    const bool asRoot = getuid() == 0;
    const fs::path mark = folder / "spawned";
    const fs::path daemon = folder / "fake-daemon";
    std::ofstream(daemon) << "#!/bin/sh\necho \"$@\" >> " << mark.string() << "\n";
    fs::permissions(daemon, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                | fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(folder / "client.conf") << "autospawn = yes\ndaemon-binary = " << daemon.string() << "\n";
    if (asRoot) {
        ASSERT_EQ(chown(folder.c_str(), nobody, nobody), 0);
        ASSERT_EQ(chown((folder / "runtime").c_str(), nobody, nobody), 0);
    }
    const ChildResult r = runChild(noticaPath, {"31"},
                                   {{"HOME", folder.string()},
                                    {"XDG_RUNTIME_DIR", (folder / "runtime").string()},
                                    {"PULSE_CLIENTCONFIG", (folder / "client.conf").string()},
                                    {"PULSE_SERVER", ""},
                                    {"SDL_AUDIODRIVER", ""},
                                    {"NOTICA_OUTPUT", ""}},
                                   5, [asRoot, nobody] {
                                       if (asRoot && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0
                                                      || setuid(nobody) != 0))
                                           _exit(126);
                                   });
    EXPECT_FALSE(fs::exists(mark)) << "a server was spawned";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_LT(r.seconds, 1.0);
}

}  // namespace
