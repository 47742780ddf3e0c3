// notica through a real sound server: a private PulseAudio with a null sink, whose monitor parec
// records while notica plays "314151". The recording must hold the three pitches in order, back to
// back, for their full lengths, the last one not cut by the end of the program.

#include "child_process.h"
#include "tone_analysis.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;
using namespace notica::test;

namespace {

const std::string noticaPath = NOTICA_PATH;
constexpr double shortToneSeconds = 165.0 * 2048 / 1193180;  // 5 ticks

// Tries the PATH folders from left to right and returns the first executable match, or an empty
// string, which the callers turn into a message naming the package.
std::string findProgram(const std::string& name)
{
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(path, folder, ':')) {
        const fs::path candidate = fs::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

class PulseEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the pattern must be a writable string; afterwards
        // it holds the folder's real name.
        std::string pattern = (fs::temp_directory_path() / "notica-pulse-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        fs::create_directory(folder / "home");
        fs::create_directory(folder / "runtime");
        chmod((folder / "runtime").c_str(), 0700);
        socketPath = (folder / "pulse.sock").string();
        // Passed to the server and to every client, so that pactl, parec and the player all meet
        // at the private socket and not at the user's own sound server.
        clientEnv = {{"HOME", (folder / "home").string()},
                     {"XDG_RUNTIME_DIR", (folder / "runtime").string()},
                     {"PULSE_SERVER", "unix:" + socketPath},
                     {"PULSE_SINK", "notica_test"},
                     {"NOTICA_OUTPUT", ""},
                     {"SDL_AUDIODRIVER", "pulseaudio"}};
    }

    void TearDown() override
    {
        // The recorder is still set here only when the test left early; it goes before the server
        // it reads from. The folder goes last, because the server's socket lies in it.
        recorder.reset();
        if (server) {
            server->sendSignal(SIGTERM);
            server->wait(3);
            server.reset();
        }
        fs::remove_all(folder);
    }

    // Starts the server and waits until pactl gets an answer; a few attempts, a few seconds each.
    bool startServer(std::string& log)
    {
        const std::string pulseaudio = findProgram("pulseaudio");
        const std::string pactl = findProgram("pactl");
        if (pulseaudio.empty() || pactl.empty()) {
            log = "pulseaudio or pactl is not installed (packages pulseaudio, pulseaudio-utils)";
            return false;
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            // With -n no default script is loaded, so the server has just the two modules given
            // here. It stays in the foreground, where SIGTERM reaches it as a direct child, and
            // the idle time of -1 keeps it alive while no client is connected.
            server = std::make_unique<ChildProcess>(
                pulseaudio,
                std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                                         "--use-pid-file=no", "--log-target=stderr",
                                         "-L", "module-null-sink sink_name=notica_test rate=48000 channels=1",
                                         "-L", "module-native-protocol-unix socket=" + socketPath
                                                   + " auth-anonymous=1"},
                clientEnv);
            const double deadline = monotonicSeconds() + 5;
            while (monotonicSeconds() < deadline) {
                if (runChild(pactl, {"info"}, clientEnv, 3).status == 0)
                    return true;
                sleepSeconds(0.1);
            }
            // Each attempt overwrites the log, so a failure shows what the last server wrote.
            log = server->wait(1).err;
            server.reset();
        }
        return false;
    }

    fs::path folder;
    std::string socketPath;
    std::map<std::string, std::string> clientEnv;
    std::unique_ptr<ChildProcess> server;
    std::unique_ptr<ChildProcess> recorder;
};

TEST_F(PulseEndToEnd, PlaysThreeTonesBackToBackAndCutsNothing)
{
    std::string serverLog;
    ASSERT_TRUE(startServer(serverLog)) << "the sound server did not start:\n" << serverLog;

    const std::string parec = findProgram("parec");
    ASSERT_FALSE(parec.empty()) << "parec is not installed (package pulseaudio-utils)";
    // Rate, channel count and device match the null sink, and --raw leaves out any header, so that
    // stdout is nothing but 16-bit samples.
    recorder = std::make_unique<ChildProcess>(
        parec,
        std::vector<std::string>{"--device=notica_test.monitor", "--rate=48000", "--channels=1",
                                 "--format=s16le", "--raw", "--latency-msec=10"},
        clientEnv);
    // Gives parec time to connect, so that the first tone is not missed.
    sleepSeconds(0.3);

    ChildProcess player(noticaPath, {"314151"}, clientEnv);
    // While it plays, the server shows the stream under the program's name.
    std::string streams;
    // Shorter than the 0.85 s of sound, since the stream is listed only while the player holds it
    // open.
    const double deadline = monotonicSeconds() + 0.7;
    while (streams.find("application.name") == std::string::npos && monotonicSeconds() < deadline)
        streams = runChild(findProgram("pactl"), {"list", "sink-inputs"}, clientEnv, 3).out;
    EXPECT_NE(streams.find("application.name = \"Notica\""), std::string::npos) << streams;
    const ChildResult played = player.wait(10);
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.err, "");

    // Lets the end of the last tone pass through the monitor to parec before the recorder is
    // stopped.
    sleepSeconds(0.5);
    recorder->sendSignal(SIGTERM);
    const ChildResult recorded = recorder->wait(3);
    recorder.reset();
    std::vector<float> frames(recorded.out.size() / 2);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::int16_t sample;
        std::memcpy(&sample, recorded.out.data() + 2 * i, 2);
        frames[i] = sample / 32768.0f;
    }

    const SoundingPart part = findSoundingPart(frames, 0.05f);
    ASSERT_GT(part.end, part.begin) << "nothing was recorded";
    const double soundingSeconds = static_cast<double>(part.end - part.begin) / 48000;
    EXPECT_NEAR(soundingSeconds, 3 * shortToneSeconds, 0.03);

    // No gap: a square wave is never quiet for a millisecond.
    std::size_t quietRun = 0;
    std::size_t longestQuietRun = 0;
    for (std::size_t i = part.begin; i < part.end; ++i) {
        // A lone sample near zero on an edge counts 1 and the next loud one resets the run; the
        // limit of 48 frames below is one millisecond.
        quietRun = std::fabs(frames[i]) <= 0.05f ? quietRun + 1 : 0;
        longestQuietRun = std::max(longestQuietRun, quietRun);
    }
    EXPECT_LT(longestQuietRun, 48u);

    // Each period of the wave, by its rising zero crossings, belongs to one of the three pitches.
    const double pitches[] = {timerPitch(523), timerPitch(587), timerPitch(659)};
    std::vector<double> crossings;
    for (std::size_t i = part.begin + 1; i < part.end; ++i) {
        // Interpolates between the two frames: -0.2 at frame 99 and 0.6 at frame 100 cross at 99 +
        // 0.25. Whole frames would be too coarse: a period at 659 Hz is 72.8 frames, and 72 would
        // read as 666.7 Hz, outside the 3 Hz allowed below.
        if (frames[i - 1] < 0 && frames[i] >= 0)
            crossings.push_back(static_cast<double>(i - 1) + frames[i - 1] / (frames[i - 1] - frames[i]));
    }
    // About 500 crossings are expected from the three tones; far fewer would make the checks below
    // meaningless.
    ASSERT_GT(crossings.size(), 100u);
    double firstOf[3] = {-1, -1, -1};
    double sumOf[3] = {0, 0, 0};
    int periodsOf[3] = {0, 0, 0};
    int unmatched = 0;
    int lastTone = 0;
    bool inOrder = true;
    for (std::size_t i = 1; i < crossings.size(); ++i) {
        const double frequency = 48000 / (crossings[i] - crossings[i - 1]);
        int tone = -1;
        for (int k = 0; k < 3; ++k) {
            if (std::fabs(frequency - pitches[k]) < 3)
                tone = k;
        }
        if (tone < 0) {
            ++unmatched;  // the one period that straddles a tone boundary
            continue;
        }
        // A tone may repeat or rise but not fall back. A skipped pitch passes here and is caught
        // by its period count of 0 below.
        inOrder = inOrder && tone >= lastTone;
        lastTone = tone;
        if (firstOf[tone] < 0)
            firstOf[tone] = crossings[i - 1];
        sumOf[tone] += frequency;
        ++periodsOf[tone];
    }
    EXPECT_TRUE(inOrder) << "the pitches came out of order";
    // Three tones have two boundaries; the limit leaves room for two more stray periods.
    EXPECT_LE(unmatched, 4);
    for (int k = 0; k < 3; ++k) {
        // Must end the test on 0, as the next line divides by this count.
        ASSERT_GT(periodsOf[k], 0) << "pitch " << pitches[k] << " is missing";
        EXPECT_NEAR(sumOf[k] / periodsOf[k], pitches[k], 0.5) << "tone " << k + 1;
    }

    // The monitor may miss the first milliseconds of a new stream; after that the lengths are exact.
    const double secondTone = (firstOf[2] - firstOf[1]) / 48000;
    const double lastToneSeconds = (static_cast<double>(part.end) - firstOf[2]) / 48000;
    // The 6 ms allow for a start found one period late, when the period across the boundary
    // matched no pitch: that is at most about 1.9 ms at 523 Hz.
    EXPECT_NEAR(secondTone, shortToneSeconds, 0.006);
    EXPECT_NEAR(lastToneSeconds, shortToneSeconds, 0.006) << "the last tone was cut";
}

}  // namespace
