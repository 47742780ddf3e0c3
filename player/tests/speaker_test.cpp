// The real notica on the speaker path. A FIFO stands in for the speaker's event device: the test reads
// the events as they arrive and checks their values, their times against the timer timeline, and
// the switch-off on every way out (the end, Esc in a pseudo-terminal, SIGTERM, Ctrl-Z under a
// job-control shell), for note codes and for the melody notations. Also the errors, a reader that
// goes away or stops reading, and a loopback through uinput where the machine has it.

#include "beep_notation.h"
#include "child_process.h"
#include "midi_melody.h"
#include "mml_notation.h"
#include "rtttl_notation.h"
#include "notation_melody.h"
#include "pty_session.h"
#include "speaker_tone_output.h"
#include "temp_folder.h"
#include "timeline.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace notica;
using notica::test::ChildProcess;
using notica::test::ChildResult;
using notica::test::monotonicSeconds;
using notica::test::runChild;
using notica::test::TempFolder;

namespace {

using notica::test::describeStatus;

const std::string noticaPath = NOTICA_PATH;
// Loose: the tests run under sanitizers and in parallel. The 1 ms figure is for `make bench`.
constexpr double toleranceSeconds = 0.08;

struct Arrival {
    int valueHz;
    double seconds;  // monotonic
};

std::string describe(const std::vector<Arrival>& events)
{
    std::string text;
    for (const Arrival& a : events)
        text += std::to_string(a.valueHz) + "@" + std::to_string(a.seconds - events.front().seconds) + " ";
    return text;
}

std::vector<int> valuesOf(const std::vector<Arrival>& events)
{
    std::vector<int> values;
    for (const Arrival& a : events)
        values.push_back(a.valueHz);
    return values;
}

// A hand-over that comes late (a loaded machine, the sanitizers) lets the sounding tone end with the
// speaker switched off, right before the late tone's own event. Such an off is dropped here, so that
// the tests check the schedule, not the machine's load; the late event's time is still checked.
std::vector<Arrival> withoutLateOffs(const std::vector<Arrival>& events, double withinSeconds)
{
    std::vector<Arrival> kept;
    for (std::size_t k = 0; k < events.size(); ++k) {
        const bool lateOff = events[k].valueHz == 0 && k + 1 < events.size()
                          && events[k + 1].seconds - events[k].seconds < withinSeconds;
        if (!lateOff)
            kept.push_back(events[k]);
    }
    return kept;
}

// withoutLateOffs for a schedule that holds short silences of its own: an off that `expected` has in
// its place is kept, however soon the next event follows.
std::vector<Arrival> withoutUnexpectedOffs(const std::vector<Arrival>& events, const std::vector<Arrival>& expected,
                                           double withinSeconds)
{
    std::vector<Arrival> kept;
    for (std::size_t k = 0; k < events.size(); ++k) {
        const bool expectedHere = kept.size() < expected.size() && expected[kept.size()].valueHz == events[k].valueHz;
        const bool lateOff = events[k].valueHz == 0 && !expectedHere && k + 1 < events.size()
                          && events[k + 1].seconds - events[k].seconds < withinSeconds;
        if (!lateOff)
            kept.push_back(events[k]);
    }
    return kept;
}

double secondsAfterPeriods(std::int64_t periods)
{
    return static_cast<double>(timer::positionAfter(periods, timer::nanosecondsPerSecond)) / 1e9;
}

// The timeline notica plays for `notica --mml TEXT`, `notica --beep ARGS...` or `notica --midi FILE`;
// a text or file that cannot be read fails the test.
Timeline notationTimeline(const std::string& option, const std::vector<std::string>& args)
{
    Melody melody;
    std::string error;
    bool read = false;
    if (option == "--midi") {
        std::ifstream in(args.at(0), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        MidiFile file;
        read = readMidiFile(bytes, file, error) && midiMelody(file, {}, melody, error);
    } else {
        read = option == "--mml"     ? parseMml(args.at(0), melody, error)
               : option == "--rtttl" ? parseRtttl(args.at(0), melody, error)
                                     : parseBeep(args, melody, error);
    }
    EXPECT_TRUE(read) << option << ": " << error;
    return Timeline(melody);
}

// What the speaker gets for a whole timeline: each tone's value at its start, then off at the end.
std::vector<Arrival> expectedEvents(const Timeline& timeline)
{
    std::vector<Arrival> events;
    for (int k = 1; k <= timeline.toneCount() + 1; ++k) {
        const int value = k <= timeline.toneCount() ? speakerValueOf(timeline.divisor(k)) : 0;
        events.push_back({value, secondsAfterPeriods(timeline.startPeriods(k))});
    }
    return events;
}

// The reading end of a FIFO, opened at once so that the player finds a reader; start() begins to
// read events and note when each arrived, until the writer closes.
class FifoReader {
public:
    explicit FifoReader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~FifoReader()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void start() { thread_ = std::thread([this] { readLoop(); }); }

    // The events so far, once `count` have come, the writer closed, or the time ran out.
    std::vector<Arrival> waitFor(std::size_t count, double timeoutSeconds)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                          [&] { return events_.size() >= count || closed_; });
        return events_;
    }
    std::vector<Arrival> waitForClose(double timeoutSeconds) { return waitFor(SIZE_MAX, timeoutSeconds); }

private:
    void readLoop()
    {
        std::string buffer;
        bool hadData = false;
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            const double now = monotonicSeconds();
            if (n > 0) {
                hadData = true;
                buffer.append(chunk, static_cast<std::size_t>(n));
                std::lock_guard<std::mutex> lock(mutex_);
                while (buffer.size() >= sizeof(input_event)) {
                    input_event e;
                    std::memcpy(&e, buffer.data(), sizeof e);
                    buffer.erase(0, sizeof e);
                    const bool tone = e.type == EV_SND && e.code == SND_TONE;
                    events_.push_back({tone ? e.value : -1, now});
                }
                changed_.notify_all();
            } else if (n == 0 && (hadData || (p.revents & POLLHUP))) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!buffer.empty())
                    events_.push_back({-2, now});  // a torn event
                closed_ = true;
                changed_.notify_all();
                return;
            }
        }
    }

    int fd_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Arrival> events_;
    bool closed_ = false;
};

// Leaves out what the FIFO held before the player wrote (fillFifo's records).
std::vector<Arrival> tonesOnly(const std::vector<Arrival>& events)
{
    std::vector<Arrival> tones;
    for (const Arrival& a : events) {
        if (a.valueHz != -1)
            tones.push_back(a);
    }
    return tones;
}

// Fills the FIFO, which must have a reader, with whole empty records until it takes no more, as a
// reader that stopped reading leaves it: the player's next event finds it full.
void fillFifo(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const input_event filler = {};
    while (write(fd, &filler, sizeof filler) == static_cast<ssize_t>(sizeof filler)) {
    }
    const int writeErrno = errno;
    close(fd);
    ASSERT_EQ(writeErrno, EAGAIN) << std::strerror(writeErrno);
}

std::string repeat(const std::string& s, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

std::vector<std::string> playerEnvironment(const std::string& output)
{
    std::vector<std::string> env = {"NOTICA_OUTPUT=" + output};
    for (const char* name : {"PATH", "HOME", "TMPDIR", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

class SpeakerOutput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0); }

    TempFolder temp{"notica-speaker"};
    const fs::path folder{temp.path()};
    const std::string fifo{(folder / "spkr").string()};
};

TEST_F(SpeakerOutput, EventsComeOnTheTimerScheduleAndTheEndSwitchesOff)
{
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.ok());
    reader.start();
    // C, D (5 ticks each), a rest of 8 ticks (32000 Hz), E doubled by its digit (12 ticks).
    const ChildResult result = runChild(noticaPath, {"31418056"}, {{"NOTICA_OUTPUT", fifo}}, 20);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<Arrival> events = withoutLateOffs(reader.waitForClose(5), 0.02);
    ASSERT_EQ(valuesOf(events), (std::vector<int>{523, 587, 0, 1319, 0})) << describe(events);
    const std::int64_t startPeriods[] = {0, 165, 330, 594, 990};
    for (std::size_t k = 0; k < events.size(); ++k) {
        EXPECT_NEAR(events[k].seconds - events[0].seconds, secondsAfterPeriods(startPeriods[k]), toleranceSeconds)
            << "event " << k << ": " << describe(events);
    }
}

// A note that sounds for part of its length is two tones, its sound and a silence, each with its own
// event at its own start; so is a beep repetition and its -d or -D silence, and a MIDI note struck
// again with the silence before it.
TEST_F(SpeakerOutput, NotationsSendOneEventPerToneOnTheTimeline)
{
    struct Case {
        std::string option;
        std::vector<std::string> args;
        std::vector<int> values;  // the events in whole hertz, the off at the end included
    };
    const Case cases[] = {
        // MN sounds 7/8 of each quarter note (0.4375 s), then 62.5 ms of silence; P8 is never shortened.
        {"--mml", {"MN T120 L4 O3 C D P8 E"}, {523, 0, 587, 0, 0, 659, 0, 0}},
        // A ringtone's notes sound 9/10 of their length: a repeated note is heard twice.
        {"--rtttl", {"x:d=4,o=5,b=120:e,e,p,8e"}, {659, 0, 659, 0, 0, 659, 0, 0}},
        // 440 Hz twice with 100 ms between, then 880 Hz with 50 ms after it.
        {"--beep", {"-f", "440", "-l", "200", "-r", "2", "-d", "100", "-n", "-f", "880", "-l", "150", "-D", "50"},
         {440, 0, 440, 880, 0, 0}},
        // C5 four times, a beat each at 120, the first three ending 4 periods early; then G4 for two beats.
        {"--midi", {NOTICA_MIDI_TEST_FILES "/repeated.mid"}, {523, 0, 523, 0, 523, 0, 523, 392, 0}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {c.option};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const std::string& a : args)
            shown += (shown.empty() ? "" : " ") + a;
        SCOPED_TRACE(shown);
        const Timeline timeline = notationTimeline(c.option, c.args);
        const std::vector<Arrival> expected = expectedEvents(timeline);
        ASSERT_EQ(valuesOf(expected), c.values) << "the timeline: " << describe(expected);

        FifoReader reader(fifo);
        ASSERT_TRUE(reader.ok());
        reader.start();
        const ChildResult result = runChild(noticaPath, args, {{"NOTICA_OUTPUT", fifo}}, 20);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const std::vector<Arrival> events = withoutUnexpectedOffs(reader.waitForClose(5), expected, 0.02);
        ASSERT_EQ(valuesOf(events), valuesOf(expected)) << describe(events);
        for (std::size_t k = 0; k < events.size(); ++k) {
            EXPECT_NEAR(events[k].seconds - events[0].seconds, expected[k].seconds, toleranceSeconds)
                << "event " << k << ": " << describe(events);
        }
    }
}

TEST_F(SpeakerOutput, BeepsDeviceOptionNamesTheSpeaker)
{
    // beep -e DEVICE, started under the name beep: the speaker events go to that device (the FIFO
    // here) with NOTICA_OUTPUT unset, and below 18.21 Hz is a silence on the speaker too.
    fs::create_symlink(noticaPath, folder / "beep");
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.ok());
    reader.start();
    const ChildResult result = runChild((folder / "beep").string(),
                                        {"-e", fifo, "-f", "880", "-l", "100.9", "-n", "-f", "10", "-l", "50", "-n",
                                         "-f", "440", "-l", "100"},
                                        {{"NOTICA_OUTPUT", ""}, {"SDL_AUDIODRIVER", "nonexistent"}}, 20);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<Arrival> events = withoutLateOffs(reader.waitForClose(5), 0.02);
    ASSERT_EQ(valuesOf(events), (std::vector<int>{880, 0, 440, 0})) << describe(events);
    EXPECT_NEAR(events[1].seconds - events[0].seconds, 0.100, toleranceSeconds) << describe(events);
    EXPECT_NEAR(events[2].seconds - events[0].seconds, 0.150, toleranceSeconds) << describe(events);
}

TEST_F(SpeakerOutput, ErrorsEndWithOneLineAndStatusOne)
{
    struct Case {
        std::string output;
        std::string line;
        bool withoutTerminal = false;  // run in a session of its own, which has no controlling terminal
    };
    std::vector<Case> cases = {
        {fifo, "notica: cannot write to " + fifo + ": no process reads the FIFO\n"},
        {"/dev/null", "notica: /dev/null is not a PC speaker: it takes no tones (EV_SND/SND_TONE)\n"},
        // /dev/tty fails with the same errno as a FIFO without a reader, ENXIO.
        {"/dev/tty", "notica: cannot open /dev/tty: No such device or address (the player has no controlling terminal)\n", true},
    };
    if (!fs::exists("/dev/input"))
        cases.push_back({"speaker", "notica: no PC speaker found: no device in /dev/input takes tones "
                                    "(the pcspkr module may not be loaded: sudo modprobe pcspkr)\n"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const auto setup = c.withoutTerminal ? std::function<void()>([] { setsid(); }) : std::function<void()>();
        const ChildResult result = runChild(noticaPath, {"314151"}, {{"NOTICA_OUTPUT", c.output}}, 20, setup);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.line);
        EXPECT_LT(result.seconds, 5);  // no wait for a reader
    }
}

TEST_F(SpeakerOutput, SigtermInTheMiddleOfAToneSwitchesOff)
{
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.ok());
    reader.start();
    ChildProcess player(noticaPath, {repeat("17", 100)}, {{"NOTICA_OUTPUT", fifo}});
    ASSERT_EQ(reader.waitFor(1, 10).size(), 1u) << "no tone came";
    notica::test::sleepSeconds(0.3);
    const double sent = monotonicSeconds();
    player.sendSignal(SIGTERM);
    const ChildResult result = player.wait(10);
    EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
    const std::vector<Arrival> events = reader.waitForClose(5);
    ASSERT_EQ(valuesOf(events), (std::vector<int>{880, 0})) << describe(events);
    EXPECT_LT(events[1].seconds - sent, 0.5);
}

TEST_F(SpeakerOutput, AReaderThatGoesAwayEndsWithOneLine)
{
    const int readFd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readFd, 0) << std::strerror(errno);
    ChildProcess player(noticaPath, {repeat("17", 10)}, {{"NOTICA_OUTPUT", fifo}});
    pollfd p = {readFd, POLLIN, 0};
    const bool toneCame = poll(&p, 1, 10000) == 1;
    close(readFd);  // after the first tone's event, before the second's
    ASSERT_TRUE(toneCame) << "no tone came";
    const ChildResult result = player.wait(10);
    EXPECT_EQ(result.status, 1) << describeStatus(result.status);
    EXPECT_EQ(result.err, "notica: cannot write to the speaker " + fifo + ": Broken pipe\n");
}

// A reader that holds the FIFO open but reads nothing: the player's writes find it full.
TEST_F(SpeakerOutput, AReaderThatStopsReadingNeverBlocksThePlayer)
{
    FifoReader reader(fifo);  // never started
    ASSERT_TRUE(reader.ok());
    fillFifo(fifo);
    {
        SCOPED_TRACE("SIGINT ends it at once");
        ChildProcess player(noticaPath, {repeat("17", 10)}, {{"NOTICA_OUTPUT", fifo}});
        notica::test::sleepSeconds(0.5);
        const double sent = monotonicSeconds();
        player.sendSignal(SIGINT);
        const ChildResult result = player.wait(5);
        EXPECT_EQ(result.status, 128 + SIGINT) << describeStatus(result.status);
        EXPECT_LT(monotonicSeconds() - sent, 0.5);
        EXPECT_EQ(result.err, "");
    }
    {
        SCOPED_TRACE("without a signal, a speaker that takes no event for 2 s is an error");
        const ChildResult result = runChild(noticaPath, {repeat("17", 10)}, {{"NOTICA_OUTPUT", fifo}}, 10);
        EXPECT_EQ(result.status, 1) << describeStatus(result.status);
        EXPECT_EQ(result.err, "notica: cannot write to the speaker " + fifo + ": it took no event for 2 s\n");
        EXPECT_GE(result.seconds, 2.0);
        EXPECT_LT(result.seconds, 3.0);
    }
}

TEST_F(SpeakerOutput, AReaderThatFallsBehindForLessThanTwoSecondsGetsTheLaterTonesOnTime)
{
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.ok());
    fillFifo(fifo);
    // A, C, E: 15 ticks each. The reader starts to read again halfway through the first tone.
    ChildProcess player(noticaPath, {"173757"}, {{"NOTICA_OUTPUT", fifo}});
    notica::test::sleepSeconds(0.4);
    reader.start();
    const ChildResult result = player.wait(10);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<Arrival> e = tonesOnly(reader.waitForClose(5));
    ASSERT_EQ(valuesOf(e), (std::vector<int>{880, 523, 659, 0})) << describe(e);
    const double tone = secondsAfterPeriods(495);
    // The first event came late; the later ones still keep the melody's own schedule.
    EXPECT_LT(e[1].seconds - e[0].seconds, tone - 0.2) << describe(e);
    EXPECT_NEAR(e[2].seconds - e[1].seconds, tone, toleranceSeconds) << describe(e);
    EXPECT_NEAR(e[3].seconds - e[2].seconds, tone, toleranceSeconds) << describe(e);
}

class SpeakerInTerminal : public SpeakerOutput {
protected:
    void SetUp() override
    {
        SpeakerOutput::SetUp();
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";
    }
    notica::test::Pty pty;
};

TEST_F(SpeakerInTerminal, EscEndsWithTheSoundingToneAndSwitchesOff)
{
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.ok());
    const pid_t player = notica::test::spawnInSession(pty, {noticaPath, repeat("17", 100)}, playerEnvironment(fifo));
    ASSERT_GT(player, 0);
    reader.start();
    ASSERT_EQ(reader.waitFor(1, 10).size(), 1u) << "no tone came";
    notica::test::sleepSeconds(0.2);
    pty.type("\x1b");
    const int status = notica::test::waitFor(player, notica::test::milliseconds(10000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    const std::vector<Arrival> events = reader.waitForClose(5);
    ASSERT_EQ(valuesOf(events), (std::vector<int>{880, 0})) << describe(events);
    // The first tone, 15 ticks, plays to its end.
    EXPECT_NEAR(events[1].seconds - events[0].seconds, secondsAfterPeriods(495), toleranceSeconds);
}

// Esc taken while the second of four articulated half notes sounds: the speaker goes off as that
// sound ends, without the silence after it or any later tone.
TEST_F(SpeakerInTerminal, EscDuringAnArticulatedNoteEndsWithItsSound)
{
    const std::string text = "MN T120 L2 O3 C D E F";
    const Timeline timeline = notationTimeline("--mml", {text});
    ASSERT_EQ(timeline.toneCount(), 8);
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.ok());
    const pid_t player = notica::test::spawnInSession(pty, {noticaPath, "--mml", text}, playerEnvironment(fifo));
    ASSERT_GT(player, 0);
    reader.start();
    ASSERT_EQ(reader.waitFor(3, 10).size(), 3u) << "the second note did not come";
    notica::test::sleepSeconds(0.2);
    pty.type("\x1b");
    const int status = notica::test::waitFor(player, notica::test::milliseconds(10000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    const std::vector<Arrival> events = withoutLateOffs(reader.waitForClose(5), 0.02);
    const std::vector<Arrival> expected = expectedEvents(timeline);
    ASSERT_EQ(valuesOf(events), (std::vector<int>{expected[0].valueHz, 0, expected[2].valueHz, 0})) << describe(events);
    for (std::size_t k = 1; k < events.size(); ++k) {
        EXPECT_NEAR(events[k].seconds - events[0].seconds, expected[k].seconds, toleranceSeconds)
            << "event " << k << ": " << describe(events);
    }
}

TEST_F(SpeakerInTerminal, CtrlZSwitchesOffAndFgPlaysTheRestWithLaterTonesMoved)
{
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.ok());
    notica::test::Pipe toTest, toShell;
    // A, C, E: 15 ticks each.
    const pid_t shell = notica::test::startAsJob(pty, {noticaPath, "173757"}, playerEnvironment(fifo), toTest, toShell,
                                                  notica::test::milliseconds(20000));
    ASSERT_GT(shell, 0);
    reader.start();
    ASSERT_EQ(reader.waitFor(1, 10).size(), 1u) << "no tone came";
    notica::test::sleepSeconds(0.3);
    pty.type("\x1a");
    ASSERT_EQ(toTest.receive(notica::test::milliseconds(10000)), "stopped by TSTP") << "Ctrl-Z did not stop the player";
    reader.waitFor(2, 5);
    notica::test::sleepSeconds(1.0);
    EXPECT_EQ(valuesOf(reader.waitFor(3, 0)), (std::vector<int>{880, 0})) << "while stopped";
    toShell.send("fg");
    const int status = notica::test::waitFor(shell, notica::test::milliseconds(20000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);

    const std::vector<Arrival> e = reader.waitForClose(5);
    ASSERT_EQ(valuesOf(e), (std::vector<int>{880, 0, 880, 523, 659, 0})) << describe(e);
    const double tone = secondsAfterPeriods(495);
    EXPECT_GE(e[2].seconds - e[1].seconds, 0.9) << "sounded again before fg";
    // Before the stop and after fg, the interrupted tone sounds its length once in all.
    EXPECT_NEAR((e[1].seconds - e[0].seconds) + (e[3].seconds - e[2].seconds), tone, toleranceSeconds) << describe(e);
    EXPECT_NEAR(e[4].seconds - e[3].seconds, tone, toleranceSeconds) << describe(e);
    EXPECT_NEAR(e[5].seconds - e[4].seconds, tone, toleranceSeconds) << describe(e);
}

TEST_F(SpeakerInTerminal, AReaderThatGoesAwayKeepsTheWindowOpenUntilAKeyWhenAsked)
{
    const int readFd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readFd, 0) << std::strerror(errno);
    std::vector<std::string> env = playerEnvironment(fifo);
    env.push_back("NOTICA_HOLD_ON_ERROR=1");
    const pid_t player = notica::test::spawnInSession(pty, {noticaPath, repeat("17", 10)}, env);
    ASSERT_GT(player, 0);
    pollfd p = {readFd, POLLIN, 0};
    const bool toneCame = poll(&p, 1, 10000) == 1;
    close(readFd);
    ASSERT_TRUE(toneCame) << "no tone came";
    const std::string shown = pty.readOutputUntil("close this window", notica::test::milliseconds(10000));
    EXPECT_NE(shown.find("notica: cannot write to the speaker " + fifo + ": Broken pipe"), std::string::npos) << shown;
    notica::test::sleepSeconds(0.2);
    EXPECT_EQ(waitpid(player, nullptr, WNOHANG), 0) << "the window would close with the error line";
    pty.type("x");
    const int status = notica::test::waitFor(player, notica::test::milliseconds(10000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << describeStatus(status);
}

// A virtual speaker made with uinput: the events written to its event node come back to the uinput
// descriptor, so the whole path through the kernel's input layer is checked.
TEST(SpeakerLoopback, EventsWrittenToAUinputSpeakerComeBack)
{
    const int ui = open("/dev/uinput", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (ui < 0)
        GTEST_SKIP() << "no /dev/uinput on this machine (" << std::strerror(errno) << "): the loopback needs one";
    struct Closer {
        int fd;
        ~Closer()
        {
            ioctl(fd, UI_DEV_DESTROY);
            close(fd);
        }
    } closer{ui};
    ASSERT_EQ(ioctl(ui, UI_SET_EVBIT, EV_SND), 0);
    ASSERT_EQ(ioctl(ui, UI_SET_SNDBIT, SND_TONE), 0);
    uinput_setup setup = {};
    setup.id.bustype = BUS_VIRTUAL;
    std::strcpy(setup.name, "notica test speaker");
    ASSERT_EQ(ioctl(ui, UI_DEV_SETUP, &setup), 0);
    ASSERT_EQ(ioctl(ui, UI_DEV_CREATE), 0);
    char sysName[64] = {};
    ASSERT_GE(ioctl(ui, UI_GET_SYSNAME(sizeof sysName), sysName), 0);
    std::string node;
    const double deadline = monotonicSeconds() + 5;
    while (node.empty() && monotonicSeconds() < deadline) {  // udev may take a moment to make the node
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::path("/sys/devices/virtual/input") / sysName, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("event", 0) == 0 && fs::exists("/dev/input/" + name))
                node = "/dev/input/" + name;
        }
        if (node.empty())
            notica::test::sleepSeconds(0.05);
    }
    ASSERT_FALSE(node.empty()) << "no event node for " << sysName;

    const ChildResult result = runChild(noticaPath, {"3141"}, {{"NOTICA_OUTPUT", node}}, 20);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<int> values;
    input_event e;
    while (read(ui, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
        if (e.type == EV_SND && e.code == SND_TONE)
            values.push_back(e.value);
    }
    EXPECT_EQ(values, (std::vector<int>{523, 587, 0}));
}

}  // namespace
