// The PC speaker on a real kernel: QEMU boots the Debian kernel with an initramfs of busybox, the
// evdev and pcspkr modules (later snd-pcsp, the speaker's ALSA driver), notica and a small helper, and records the emulated speaker (the 8254
// timer's channel 2) into a WAV file. The guest runs its cases in turn (guest-cases.sh), a
// marker tone before each; the tests read the pitches and lengths heard from the recording and the
// statuses and lines from the serial console. One boot serves every test.
//
// QEMU writes the speaker only while it sounds, so silence never shows in the recording: a rest, or a
// speaker switched off, is a tone missing from it. Its audio buffer makes the first tone of each
// sounding stretch some 10-20 ms longer and the last one as much shorter: tones in between are judged
// by their length, the first and the last together by the whole length heard.

#include "child_process.h"
#include "notation_melody.h"
#include "speaker_tone_output.h"
#include "temp_folder.h"
#include "timeline.h"
#include "tone_analysis.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using namespace notica;
using namespace notica::test;

namespace {

constexpr double pitClockHz = 1193182;  // QEMU's timer clock, and the kernel's constant
// The cases that may sound, in the order the guest runs them: the recording between the k-th and
// the (k+1)-th marker is the k-th case's.
const std::vector<std::string> soundingCases = {"long",       "scale",      "sigterm", "esc",
                                                "rest",       "mml",        "device",     "check-root", "check-user",
                                                "pcsp-on", "pcsp-muted"};

struct HeardTone {
    double startSeconds = 0;  // in the recording
    double seconds = 0;
    double hz = 0;
};

struct GuestCase {
    int status = -1;
    std::vector<std::string> lines;
    std::vector<HeardTone> tones;
};

struct KernelRun {
    std::string skipReason;
    std::string failure;
    std::map<std::string, GuestCase> cases;
    double wallSeconds = 0;
    double firstCaseUptime = 0;  // the guest's uptime as its first case began, and at its end
    double doneUptime = 0;
};

// The pitch the speaker sounds for a frequency: the kernel's divisor, QEMU's clock.
double speakerPitch(int hz)
{
    return pitClockHz / std::floor(pitClockHz / hz);
}

double secondsOfTicks(int ticks)
{
    return static_cast<double>(timer::positionAfter(timer::periodsOfTicks(ticks), timer::nanosecondsPerSecond)) / 1e9;
}

// The tones of a recorded square wave. Its rising edges are found between samples at the middle
// level; a tone is a stretch over which the pitch of 8 periods stays within 2%, at least 16 periods
// long (a shorter stretch is the crossing from one pitch to the next, or a hiccup of the recorder);
// neighbours within 1% of each other are one tone. The edge where one tone gives way to the next is
// the one that best splits the periods around the crossing into the two tones' periods. The timer
// starts the new count at once, its output high, so the switch lies within one new period before
// that edge, after the edge before it: the middle of that span is taken. A tone lasts from its
// switch to the next one's, and its pitch is measured over its steady periods.
std::vector<HeardTone> heardTones(const std::vector<float>& frames, int sampleRate)
{
    if (frames.size() < 2)
        return {};
    const auto [low, high] = std::minmax_element(frames.begin(), frames.end());
    const float middle = (*low + *high) / 2;
    std::vector<double> edges;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (frames[i - 1] < middle && frames[i] >= middle)
            edges.push_back(static_cast<double>(i - 1) + (middle - frames[i - 1]) / (frames[i] - frames[i - 1]));
    }
    constexpr std::size_t window = 8;
    if (edges.size() <= window)
        return {};
    const std::size_t windows = edges.size() - window;
    const auto windowHz = [&](std::size_t i) { return window * sampleRate / (edges[i + window] - edges[i]); };

    struct Run {
        std::size_t first, lastEdge;  // edges[first] .. edges[lastEdge]
    };
    std::vector<Run> runs;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= windows; ++i) {
        if (i == windows || std::abs(windowHz(i) - windowHz(start)) > 0.02 * windowHz(start)) {
            if (i - start >= 16) {
                const Run run = {start, i - 1 + window};
                const auto pitch = [&](const Run& r) {
                    return static_cast<double>(r.lastEdge - r.first) * sampleRate / (edges[r.lastEdge] - edges[r.first]);
                };
                if (!runs.empty() && std::abs(pitch(runs.back()) - pitch(run)) < 0.01 * pitch(run))
                    runs.back().lastEdge = run.lastEdge;
                else
                    runs.push_back(run);
            }
            start = i;
        }
    }
    const auto period = [&](const Run& r) {
        return (edges[r.lastEdge] - edges[r.first]) / static_cast<double>(r.lastEdge - r.first);
    };
    // The mean period of a tone, without the periods more than 1.5 frames off their median: where
    // the recorder fell behind under load and dropped or repeated a piece of the sound, one period
    // is cut short or drawn out, and over a tone of 150 periods that alone moves the pitch 0.2%.
    const auto steadyPeriod = [&](const Run& r) {
        std::vector<double> lengths;
        for (std::size_t i = r.first; i < r.lastEdge; ++i)
            lengths.push_back(edges[i + 1] - edges[i]);
        std::vector<double> sorted = lengths;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        const double median = sorted[sorted.size() / 2];
        double sum = 0;
        int count = 0;
        for (double length : lengths) {
            if (std::abs(length - median) <= 1.5) {
                sum += length;
                ++count;
            }
        }
        return sum / count;
    };
    std::vector<double> starts = {runs.empty() ? 0 : edges[runs.front().first]};
    for (std::size_t k = 0; k + 1 < runs.size(); ++k) {
        const Run& a = runs[k];
        const Run& b = runs[k + 1];
        const std::size_t low = std::max(a.first + 1, a.lastEdge > 2 * window ? a.lastEdge - 2 * window : 0);
        const std::size_t high = std::min(b.lastEdge - 1, b.first + 2 * window);
        double bestCost = -1;
        std::size_t best = b.first;
        for (std::size_t split = low; split <= high; ++split) {
            double cost = 0;
            for (std::size_t i = low; i < high; ++i) {
                const double d = edges[i + 1] - edges[i] - (i < split ? period(a) : period(b));
                cost += d * d;
            }
            if (bestCost < 0 || cost < bestCost) {
                bestCost = cost;
                best = split;
            }
        }
        starts.push_back((std::max(edges[best - 1], edges[best] - period(b)) + edges[best]) / 2);
    }
    std::vector<HeardTone> tones;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const double begin = starts[k];
        const double end = k + 1 < runs.size() ? starts[k + 1] : edges.back();
        tones.push_back({begin / sampleRate, (end - begin) / sampleRate, sampleRate / steadyPeriod(runs[k])});
    }
    return tones;
}

// The guest's markers alternate between 400 and 450 Hz, which no note has.
bool isMarker(const HeardTone& tone)
{
    return std::abs(tone.hz - 400) < 4 || std::abs(tone.hz - 450) < 4.5;
}

double wholeSeconds(const std::vector<HeardTone>& tones)
{
    double seconds = 0;
    for (const HeardTone& t : tones)
        seconds += t.seconds;
    return seconds;
}

std::string describe(const std::vector<HeardTone>& tones)
{
    std::string text;
    char item[64];
    for (const HeardTone& t : tones) {
        std::snprintf(item, sizeof item, "%.2f Hz %.1f ms; ", t.hz, t.seconds * 1000);
        text += item;
    }
    return text.empty() ? "(nothing heard)" : text;
}

std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

void readConsole(const std::string& console, KernelRun& run)
{
    std::istringstream in(console);
    std::string line;
    bool done = false;
    while (std::getline(in, line)) {
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        const std::size_t at = line.find("@@");
        if (at == std::string::npos)
            continue;
        std::istringstream words(line.substr(at + 2));
        std::string kind;
        words >> kind;
        if (kind == "done") {
            words >> run.doneUptime;
            done = true;
            continue;
        }
        std::string name;
        words >> name;
        if (kind == "out") {
            std::string rest;
            std::getline(words, rest);
            run.cases[name].lines.push_back(rest.empty() ? rest : rest.substr(1));
        } else if (kind == "status") {
            words >> run.cases[name].status;
        } else if (kind == "fail") {
            run.failure += "the guest: " + line.substr(at + 7) + "\n";
        } else if (kind == "case" && run.firstCaseUptime == 0) {
            words >> run.firstCaseUptime;
        }
    }
    if (!done)
        run.failure += "the guest did not finish its cases; its console ends:\n"
                       + console.substr(console.size() > 3000 ? console.size() - 3000 : 0);
}

void readRecording(const std::string& wavPath, KernelRun& run)
{
    const AudioFile audio = readAudioFile(wavPath);
    std::vector<std::vector<HeardTone>> segments(1);
    for (const HeardTone& tone : heardTones(audio.frames, audio.sampleRate)) {
        if (isMarker(tone))
            segments.emplace_back();
        else
            segments.back().push_back(tone);
    }
    // Before the first marker, nothing; after the last, nothing: the cases lie between them.
    if (segments.size() != soundingCases.size() + 2 || !segments.front().empty() || !segments.back().empty()) {
        std::string text;
        for (const auto& segment : segments)
            text += describe(segment) + "\n";
        run.failure += "the recording has " + std::to_string(segments.size() - 1) + " markers, not "
                       + std::to_string(soundingCases.size() + 1) + ", or sound outside them:\n" + text;
        return;
    }
    for (std::size_t k = 0; k < soundingCases.size(); ++k)
        run.cases[soundingCases[k]].tones = segments[k + 1];
}

KernelRun bootGuest()
{
    KernelRun run;
#ifdef NOTICA_KERNEL_SKIP
    run.skipReason = NOTICA_KERNEL_SKIP;
    return run;
#endif
    const double started = monotonicSeconds();
    const std::string qemu = findProgram("qemu-system-x86_64");
    if (qemu.empty()) {
        run.skipReason = "no qemu-system-x86_64 (package qemu-system-x86)";
        return run;
    }
    const std::string scripts = NOTICA_KERNEL_SCRIPTS;
    const ChildResult fetched = runChild("/bin/bash", {scripts + "/fetch-kernel.sh", NOTICA_KERNEL_CACHE}, {}, 300);
    if (fetched.status == 77) {
        run.skipReason = "no kernel: " + fetched.err;
        return run;
    }
    if (fetched.status != 0) {
        run.failure = "fetch-kernel.sh failed (status " + std::to_string(fetched.status) + "): " + fetched.err;
        return run;
    }
    TempFolder folder("notica-kernel");
    const std::string initrd = (folder.path() / "initrd.cpio").string();
    const std::string wav = (folder.path() / "speaker.wav").string();
    const ChildResult packed = runChild(
        "/bin/bash", {scripts + "/make-initramfs.sh", initrd, NOTICA_PATH, NOTICA_KERNEL_CACHE, NOTICA_PROBE_PATH}, {}, 60);
    if (packed.status == 77) {
        run.skipReason = packed.err;
        return run;
    }
    if (packed.status != 0) {
        run.failure = "make-initramfs.sh failed (status " + std::to_string(packed.status) + "): " + packed.err;
        return run;
    }
    // TCG unless asked otherwise: a /dev/kvm that opens may still hang the guest (nested KVM). Under
    // TCG the guest's clock counts the instructions it runs (a nanosecond each) and skips its idle
    // time at once, so the guest keeps the same time whatever else the machine does, and its 106 s
    // of cases pass in some 20 s; the recording follows the same clock.
    const char* accel = std::getenv("NOTICA_KERNEL_ACCEL");
    const std::string accelerator = accel && *accel ? accel : "tcg";
    std::vector<std::string> arguments = {"-accel", accelerator, "-m", "512", "-kernel", std::string(NOTICA_KERNEL_CACHE) + "/vmlinuz",
                                          "-initrd", initrd, "-append", "console=ttyS0 loglevel=1", "-nographic", "-no-reboot",
                                          "-nic", "none", "-audiodev", "wav,id=spk,path=" + wav + ",timer-period=1000",
                                          "-machine", "pc,pcspk-audiodev=spk"};
    if (accelerator == "tcg") {
        arguments.push_back("-icount");
        arguments.push_back("shift=0,sleep=off");
    }
    const ChildResult booted = runChild(qemu, arguments, {}, 200);
    if (booted.status != 0) {
        run.failure = "qemu-system-x86_64 failed (status " + std::to_string(booted.status) + "): " + booted.err
                    + "\nits console ends:\n" + booted.out.substr(booted.out.size() > 3000 ? booted.out.size() - 3000 : 0);
        return run;
    }
    readConsole(booted.out, run);
    if (run.failure.empty())
        readRecording(wav, run);
    run.wallSeconds = monotonicSeconds() - started;
    std::printf("kernel test: %.1f s of wall clock (the kernel's fetch, the boot, the cases); the guest's cases "
                "ran from %.1f s to %.1f s of its uptime\n",
                run.wallSeconds, run.firstCaseUptime, run.doneUptime);
    return run;
}

class KernelSpeaker : public testing::Test {
protected:
    static void SetUpTestSuite() { run_ = new KernelRun(bootGuest()); }
    static void TearDownTestSuite()
    {
        delete run_;
        run_ = nullptr;
    }
    void SetUp() override
    {
        if (!run_->skipReason.empty())
            GTEST_SKIP() << run_->skipReason;
        ASSERT_EQ(run_->failure, "");
    }
    static const GuestCase& guestCase(const std::string& name) { return run_->cases[name]; }

    static KernelRun* run_;
};

KernelRun* KernelSpeaker::run_ = nullptr;

// The scale C D E F G A B +C ... +B: every pitch the note codes make, within 0.2%.
TEST_F(KernelSpeaker, SoundsEveryNotesPitch)
{
    const GuestCase& c = guestCase("scale");
    EXPECT_EQ(c.status, 0);
    const std::vector<int> notes = {523, 587, 659, 698, 784, 880, 988, 1046, 1175, 1319, 1397, 1568, 1760, 1976};
    ASSERT_EQ(c.tones.size(), notes.size()) << describe(c.tones);
    double worst = 0;
    for (std::size_t k = 0; k < notes.size(); ++k) {
        const double expected = speakerPitch(notes[k]);
        const double error = (c.tones[k].hz - expected) / expected;
        worst = std::max(worst, std::abs(error));
        std::printf("pitch: %4d Hz heard as %8.2f Hz (the timer's %8.2f Hz, %+.3f%%)\n", notes[k], c.tones[k].hz,
                    expected, 100 * error);
        EXPECT_LT(std::abs(error), 0.002) << notes[k] << " Hz";
    }
    std::printf("pitch: the largest error is %.3f%%\n", 100 * worst);
}

// The same scale: its 12 inner tones last their 5 ticks within 4 ms, the whole scale its 70.
TEST_F(KernelSpeaker, TheScalesTonesLastTheirLength)
{
    const GuestCase& c = guestCase("scale");
    ASSERT_EQ(c.tones.size(), 14u) << describe(c.tones);
    const double expected = secondsOfTicks(5);
    double low = 1e9, high = -1e9;
    std::string lengths;
    for (std::size_t k = 1; k + 1 < c.tones.size(); ++k) {
        const double error = c.tones[k].seconds - expected;
        lengths += " " + std::to_string(c.tones[k].seconds * 1000).substr(0, 6);
        low = std::min(low, error);
        high = std::max(high, error);
        EXPECT_LT(std::abs(error), 0.004) << "tone " << k + 1 << ": " << describe(c.tones);
    }
    const double whole = wholeSeconds(c.tones);
    std::printf("scale: inner tones (ms):%s\n", lengths.c_str());
    std::printf("scale: inner tones %+.2f ms to %+.2f ms off their %.2f ms; the whole %.2f ms of %.2f ms\n",
                1000 * low, 1000 * high, 1000 * expected, 1000 * whole, 1000 * secondsOfTicks(70));
    EXPECT_NEAR(whole, secondsOfTicks(70), 0.010);
}

// The longest melody, 100 tones of 15 ticks, heard for 84.96 s within 10 ms: no drift over it.
TEST_F(KernelSpeaker, TheLongestMelodyKeepsItsTime)
{
    const GuestCase& c = guestCase("long");
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.tones.size(), 100u) << describe(c.tones);
    const double whole = wholeSeconds(c.tones);
    std::printf("long melody: heard for %.4f s of %.4f s (%+.1f ms)\n", whole, secondsOfTicks(1500),
                1000 * (whole - secondsOfTicks(1500)));
    EXPECT_NEAR(whole, secondsOfTicks(1500), 0.010);
}

// After the end, and after SIGTERM, the guest waits a second before the next marker: a speaker left
// on would be heard through it.
TEST_F(KernelSpeaker, TheEndAndSigtermSwitchTheSpeakerOff)
{
    const GuestCase& ended = guestCase("scale");
    EXPECT_NEAR(wholeSeconds(ended.tones), secondsOfTicks(70), 0.010) << describe(ended.tones);

    const GuestCase& c = guestCase("sigterm");
    EXPECT_EQ(c.status, 128 + SIGTERM);
    // SIGTERM comes one second after the start: tone 1 and part of tone 2.
    ASSERT_GE(c.tones.size(), 1u);
    ASSERT_LE(c.tones.size(), 2u) << describe(c.tones);
    const double whole = wholeSeconds(c.tones);
    std::printf("SIGTERM: heard for %.3f s after the start, the signal came at 1 s\n", whole);
    EXPECT_GT(whole, 0.5) << describe(c.tones);
    EXPECT_LT(whole, 1.2) << describe(c.tones);
}

// Esc typed in the middle of tone 2 of 10 stops the melody at the end of tone 2.
TEST_F(KernelSpeaker, EscStopsAtTheEndOfTheSoundingTone)
{
    const GuestCase& c = guestCase("esc");
    EXPECT_EQ(c.status, 0);
    ASSERT_EQ(c.tones.size(), 2u) << describe(c.tones);
    EXPECT_NEAR(c.tones[0].hz, speakerPitch(880), 2);
    EXPECT_NEAR(c.tones[1].hz, speakerPitch(988), 2);
    EXPECT_NEAR(wholeSeconds(c.tones), secondsOfTicks(30), 0.010);
}

// C, a rest of 8 ticks, D: the rest is silent, so only the 24 ticks of C and D are heard.
TEST_F(KernelSpeaker, ARestIsSilent)
{
    const GuestCase& c = guestCase("rest");
    EXPECT_EQ(c.status, 0);
    ASSERT_EQ(c.tones.size(), 2u) << describe(c.tones);
    EXPECT_NEAR(c.tones[0].hz, speakerPitch(523), 2);
    EXPECT_NEAR(c.tones[1].hz, speakerPitch(587), 2);
    EXPECT_NEAR(wholeSeconds(c.tones), secondsOfTicks(24), 0.010);
}

// A PLAY string of quarters at T150 (0.4 s), each sounding 7/8 of its length: every pitch is the one
// the kernel's whole hertz come nearest, within 0.7% of the notation's own (below 1 kHz the kernel
// cannot set every divisor), and the inner notes sound their 0.35 s.
TEST_F(KernelSpeaker, APlayStringSoundsItsPitchesAndArticulation)
{
    const GuestCase& c = guestCase("mml");
    EXPECT_EQ(c.status, 0);
    const int semitones[] = {12, 33, 37, 60, 42, 43};  // O1 C, O2 A, N38 (O3 C#), O5 C, O3 F#, O3 G
    ASSERT_EQ(c.tones.size(), std::size(semitones)) << describe(c.tones);
    for (std::size_t k = 0; k < c.tones.size(); ++k) {
        const int divisor = divisorOfSemitone(semitones[k]);
        const double kernelPitch = pitClockHz / static_cast<double>(kernelDivisorOf(speakerValueOf(divisor)));
        const double notationPitch = static_cast<double>(timer::clockHz) / divisor;
        std::printf("PLAY: semitone %2d, %8.2f Hz, heard as %8.2f Hz (the kernel's nearest %8.2f Hz) for %.2f ms\n",
                    semitones[k], notationPitch, c.tones[k].hz, kernelPitch, 1000 * c.tones[k].seconds);
        EXPECT_LT(std::abs(c.tones[k].hz - kernelPitch) / kernelPitch, 0.002) << "note " << k + 1;
        EXPECT_LT(std::abs(c.tones[k].hz - notationPitch) / notationPitch, 0.007) << "note " << k + 1;
        if (k > 0 && k + 1 < c.tones.size()) {
            EXPECT_NEAR(c.tones[k].seconds, 0.35, 0.004) << "note " << k + 1 << ": " << describe(c.tones);
        }
    }
}

TEST_F(KernelSpeaker, NoticaOutputNamesTheEventDevice)
{
    const GuestCase& c = guestCase("device");
    EXPECT_EQ(c.status, 0) << testing::PrintToString(c.lines);
    ASSERT_EQ(c.tones.size(), 2u) << describe(c.tones);
    EXPECT_NEAR(c.tones[0].hz, speakerPitch(523), 2);
    EXPECT_NEAR(c.tones[1].hz, speakerPitch(587), 2);
    EXPECT_NEAR(wholeSeconds(c.tones), secondsOfTicks(10), 0.010);
}

// --check-speaker as root with pcspkr loaded, as a user who may not open the device, and with the
// module unloaded; --play sounds its tone only where it says a tone can be played.
TEST_F(KernelSpeaker, CheckSpeakerOnTheKernel)
{
    const GuestCase& root = guestCase("check-root");
    EXPECT_EQ(root.status, 0);
    ASSERT_EQ(root.lines.size(), 5u) << testing::PrintToString(root.lines);
    const std::string prefix = "speaker: /dev/input/event";
    ASSERT_EQ(root.lines[0].rfind(prefix, 0), 0u) << root.lines[0];
    const std::string node = root.lines[0].substr(9, root.lines[0].find(' ', 9) - 9);
    EXPECT_EQ(root.lines[0], "speaker: " + node + " takes tones (PC Speaker)");
    EXPECT_EQ(root.lines[1], "access: this user can write to " + node);
    EXPECT_EQ(root.lines[2], "mixer: no sound card, so no mixer control stands in the way");
    EXPECT_EQ(root.lines[3], "result: a tone can be played on " + node);
    EXPECT_EQ(root.lines[4], "play: sounded 880 Hz for 0.2 s on " + node);
    ASSERT_EQ(root.tones.size(), 1u) << describe(root.tones);
    EXPECT_NEAR(root.tones[0].hz, speakerPitch(880), 2);
    EXPECT_NEAR(root.tones[0].seconds, 0.2, 0.03);

    const GuestCase& user = guestCase("check-user");
    EXPECT_EQ(user.status, 1);
    const std::vector<std::string> userLines = {
        "speaker: " + node + " takes tones (PC Speaker)",
        "access: this user cannot write to " + node + ": Permission denied (owner root, group root, mode 0600)",
        "udev: the rule 70-notica-speaker.rules is not installed: the notica package puts it in /usr/lib/udev/rules.d, "
        "to give the user at the seat access; then: sudo udevadm trigger --subsystem-match=input",
        "group: or join the group input: sudo usermod -aG input $USER, then log in again (this opens every input "
        "device to your programs, the keyboard too)",
        "mixer: no sound card, so no mixer control stands in the way",
        "result: no tone can be played",
        "play: no tone",
    };
    EXPECT_EQ(user.lines, userLines);
    EXPECT_TRUE(user.tones.empty()) << describe(user.tones);

    const GuestCase& unloaded = guestCase("check-unloaded");
    EXPECT_EQ(unloaded.status, 1);
    const std::vector<std::string> unloadedLines = {
        "speaker: no event device in /dev/input takes tones: the pcspkr module is not loaded (sudo modprobe pcspkr)",
        "mixer: no sound card, so no mixer control stands in the way",
        "result: no tone can be played",
    };
    EXPECT_EQ(unloaded.lines, unloadedLines);
}

// The speaker's ALSA driver snd-pcsp in pcspkr's place: the check reads its "Beep" switch with the
// mixer API; switched off, it keeps the tone of --play from the speaker, and the status says so.
TEST_F(KernelSpeaker, CheckSpeakerReadsTheBeepSwitch)
{
    const GuestCase& on = guestCase("pcsp-on");
    EXPECT_EQ(on.status, 0);
    ASSERT_EQ(on.lines.size(), 5u) << testing::PrintToString(on.lines);
    const std::string node = on.lines[0].substr(9, on.lines[0].find(' ', 9) - 9);
    const std::vector<std::string> onLines = {
        "speaker: " + node + " takes tones (PC Speaker)",
        "access: this user can write to " + node,
        "mixer: \"Beep\" on card 0 (pcsp) is on",
        "result: a tone can be played on " + node,
        "play: sounded 880 Hz for 0.2 s on " + node,
    };
    EXPECT_EQ(on.lines, onLines);
    ASSERT_EQ(on.tones.size(), 1u) << describe(on.tones);
    EXPECT_NEAR(on.tones[0].hz, speakerPitch(880), 2);

    const GuestCase& muted = guestCase("pcsp-muted");
    EXPECT_EQ(muted.status, 1);
    const std::vector<std::string> mutedLines = {
        "speaker: " + node + " takes tones (PC Speaker)",
        "access: this user can write to " + node,
        "mixer: \"Beep\" on card 0 (pcsp) is muted: amixer -c 0 set 'Beep' unmute",
        "result: tones go to " + node + ", but the sound card's beep control keeps them silent",
        "play: sent 880 Hz for 0.2 s to " + node,
    };
    EXPECT_EQ(muted.lines, mutedLines);
    EXPECT_TRUE(muted.tones.empty()) << describe(muted.tones);
}

}  // namespace
