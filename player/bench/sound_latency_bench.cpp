// notica_sound_latency_bench: how soon notica is heard and how soon it ends, on a private PulseAudio
// and a private PipeWire, beside paplay playing the same tones from a WAV file; how late an Esc may
// come and still stop at the heard end of its tone; the gap between two players called back to back;
// the CPU a melody costs; the longest quiet inside 30 tones on two overloaded cores, with and without
// real-time scheduling; how often the end comes in its short mode; the holes in a 40-tone melody
// (recorded at 10 ms). Everything else is measured from the null sink's monitor, recorded at 2 ms and
// put on the monotonic clock. Figures: medians of N runs (5 unless told) after a warm-up, with the range.
// Usage: notica_sound_latency_bench [--runs N]

#include "child_process.h"
#include "cpu_overload.h"
#include "pty_session.h"
#include "sound_server.h"
#include "timeline.h"
#include "tone_analysis.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace notica::test;

namespace {

const std::string noticaPath = NOTICA_PATH;
constexpr int rate = SoundServer::sampleRate;
constexpr float loud = 0.05f;
const std::string melody = "314151";  // three short tones, 0.85 s
constexpr int longToneCount = 40;      // the hole count's melody: two pitches in turn, 11.3 s
// The end of a run on PipeWire comes in two modes, some 10 ms or some 55 ms after the last sound.
constexpr double shortEndMs = 30;

std::string alternatingCodes()
{
    std::string codes;
    for (int k = 0; k < longToneCount; ++k)
        codes += k % 2 == 0 ? "31" : "41";
    return codes;
}

// Thirty short tones, C D E F G A B C ..., 8.5 s.
std::string thirtyShortTones()
{
    std::string text;
    for (int k = 0; k < 30; ++k)
        text += std::to_string(1 + (k + 2) % 7) + "1";
    return text;
}
const std::string longMelody = thirtyShortTones();

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    std::string text(const char* unit = "ms", int decimals = 1) const
    {
        if (values.empty())
            return "-";
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        char line[96];
        std::snprintf(line, sizeof line, "%6.*f %s (%.*f..%.*f)", decimals, v[v.size() / 2], unit, decimals,
                      v.front(), decimals, v.back());
        return line;
    }
};

double boundarySeconds(int k)
{
    return static_cast<double>(notica::timer::positionAfter(165 * k, rate)) / rate;
}

class Bench {
public:
    Bench(SoundServer& server, MonitorRecorder& recorder, const std::string& wav)
        : server_(server), recorder_(recorder), wav_(wav)
    {
    }

    // One run of a program: start to first sound, last sound to end, the longest quiet run inside.
    struct Run {
        double startMs = NAN;
        double endMs = NAN;
        double longestQuietMs = NAN;
        int holes = -1;  // quiet stretches of 1 ms or more inside the sound
        double cpuPercent = NAN;
        double cpuSeconds = NAN;
        double seconds = NAN;
    };
    Run timedRun(const std::string& program, const std::vector<std::string>& args)
    {
        Run run;
        const std::int64_t from = recorder_.frameCount();
        const TimedRun t = runTimed(program, args, server_.clientEnv(), 20);
        settle();
        const std::vector<float> frames = recorder_.frames();
        const HeardSound heard = findHeardSound(frames, from, static_cast<std::int64_t>(frames.size()), loud);
        if (t.result.status != 0 || heard.firstFrame < 0) {
            std::fprintf(stderr, "bench: %s failed (status %d): %s\n", program.c_str(), t.result.status,
                         t.result.err.c_str());
            return run;
        }
        run.startMs = (recorder_.frameSeconds(heard.firstFrame) - t.startSeconds) * 1000;
        run.endMs = (t.endSeconds - recorder_.frameSeconds(heard.lastFrame + 1)) * 1000;
        run.longestQuietMs = longestQuietMs(frames, heard);
        run.holes = static_cast<int>(findQuietStretches(frames, static_cast<std::size_t>(heard.firstFrame),
                                                        static_cast<std::size_t>(heard.lastFrame + 1), loud, rate / 1000)
                                         .size());
        run.cpuSeconds = t.result.cpuSeconds;
        run.seconds = t.endSeconds - t.startSeconds;
        run.cpuPercent = 100 * run.cpuSeconds / run.seconds;
        return run;
    }

    // Two runs one right after the other: the quiet between the last sound of the first and the
    // first sound of the second.
    double backToBackGapMs(const std::string& program, const std::vector<std::string>& args)
    {
        const std::int64_t from = recorder_.frameCount();
        const TimedRun a = runTimed(program, args, server_.clientEnv(), 20);
        const std::int64_t between = recorder_.frameAt(a.endSeconds);
        const TimedRun b = runTimed(program, args, server_.clientEnv(), 20);
        settle();
        const std::vector<float> frames = recorder_.frames();
        const HeardSound first = findHeardSound(frames, from, between, loud);
        const HeardSound second = findHeardSound(frames, between, static_cast<std::int64_t>(frames.size()), loud);
        if (a.result.status != 0 || b.result.status != 0 || first.lastFrame < 0 || second.firstFrame < 0)
            return NAN;
        return static_cast<double>(second.firstFrame - first.lastFrame - 1) * 1000 / rate;
    }

    // The player in a terminal, "31415161", Esc typed escBeforeMs before the heard end of tone 3:
    // true when nothing of tone 4 was heard.
    bool escStopsAtToneThree(double escBeforeMs)
    {
        notica::test::Pty pty;
        const std::int64_t from = recorder_.frameCount();
        const pid_t player = notica::test::spawnInSession(pty, {noticaPath, "31415161"}, server_.clientEnvList());
        const std::int64_t onset = recorder_.waitForSound(from, loud, 5);
        if (onset < 0) {
            notica::test::waitFor(player, std::chrono::milliseconds(0));
            return false;
        }
        const double escAt = recorder_.frameSeconds(onset) + boundarySeconds(3) - escBeforeMs / 1000;
        const double left = escAt - monotonicSeconds();
        if (left > 0)
            sleepSeconds(left);
        pty.type("\x1b");
        notica::test::waitFor(player, std::chrono::milliseconds(10000));
        settle();
        const std::vector<float> frames = recorder_.frames();
        const HeardSound heard = findHeardSound(frames, onset, static_cast<std::int64_t>(frames.size()), loud);
        // Tone 4 is heard whole or not at all: an underrun's few ms of silence do not count as a miss.
        const double heardSeconds = static_cast<double>(heard.lastFrame + 1 - heard.firstFrame) / rate;
        return heardSeconds < boundarySeconds(3) + 0.1;
    }

    // The longest quiet inside one run of a program pinned to the overloaded cores, in ms; NAN when
    // it failed. Without the right, the program may not have real-time scheduling.
    double quietUnderOverload(const CpuOverload& overload, const std::string& program,
                              const std::vector<std::string>& args, bool mayHaveRealtime)
    {
        const std::int64_t from = recorder_.frameCount();
        ChildProcess child(program, args, mayHaveRealtime ? server_.clientEnv() : withoutSystemBus(server_.clientEnv()),
                           overload.pinToLoadedCores(mayHaveRealtime));
        const ChildResult result = child.wait(30);
        settle();
        const std::vector<float> frames = recorder_.frames();
        const HeardSound heard = findHeardSound(frames, from, static_cast<std::int64_t>(frames.size()), loud);
        if (result.status != 0 || heard.firstFrame < 0) {
            std::fprintf(stderr, "bench: %s failed (status %d): %s\n", program.c_str(), result.status, result.err.c_str());
            return NAN;
        }
        return static_cast<double>(longestQuietRun(frames, heard, loud)) * 1000 / rate;
    }

    std::string streamLatency()
    {
        // The server's own account of a playing stream: buffer and sink latency.
        ChildProcess player(noticaPath, {"17"}, server_.clientEnv());
        std::string latency;
        const double deadline = monotonicSeconds() + 0.6;
        while (latency.empty() && monotonicSeconds() < deadline) {
            const std::string streams = server_.pactl({"list", "sink-inputs"});
            for (const char* key : {"Buffer Latency: ", "Sink Latency: "}) {
                const auto at = streams.find(key);
                if (at != std::string::npos)
                    latency += (latency.empty() ? "" : ", ") + streams.substr(at, streams.find('\n', at) - at);
            }
            sleepSeconds(0.05);
        }
        player.wait(5);
        return latency;
    }

private:
    void settle() { recorder_.waitForFrames(static_cast<double>(recorder_.frameCount()) / rate + 0.1, 5); }

    static double longestQuietMs(const std::vector<float>& frames, const HeardSound& heard)
    {
        std::int64_t run = 0, longest = 0;
        for (std::int64_t i = heard.firstFrame; i <= heard.lastFrame; ++i) {
            run = std::fabs(frames[static_cast<std::size_t>(i)]) <= loud ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return static_cast<double>(longest) * 1000 / rate;
    }

    SoundServer& server_;
    MonitorRecorder& recorder_;
    std::string wav_;
};

// Eight busy processes on the two cores the player runs on, as a large build makes them: the
// longest quiet inside a 30-tone melody, with the player's real-time request and without the right
// to it, beside paplay. Three runs each (30 tones take 8.5 s).
void benchOverload(Bench& bench, const std::string& paplay, const std::string& longWav)
{
    std::string error;
    const auto overload = CpuOverload::start(8, 150, error);
    if (!overload) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        return;
    }
    Figures withRequest, withoutRequest, paplayQuiet;
    for (int i = 0; i < 3; ++i) {
        withRequest.add(bench.quietUnderOverload(*overload, noticaPath, {longMelody}, true));
        withoutRequest.add(bench.quietUnderOverload(*overload, noticaPath, {longMelody}, false));
        paplayQuiet.add(bench.quietUnderOverload(*overload, paplay, {longWav}, true));
    }
    std::printf("  30 tones, 8 busy processes on cores %s, longest quiet inside:\n", overload->coreList().c_str());
    std::printf("    notica real-time %s   notica without %s   paplay %s\n", withRequest.text().c_str(),
                withoutRequest.text().c_str(), paplayQuiet.text().c_str());
}

// The holes in the 40-tone melody, notica beside paplay of its WAV file, with the monitor recorded at
// 10 ms as a listener's recorder does: the server then runs on a period of its own size.
void benchHoles(SoundServer& server, int runs, const std::string& longWav)
{
    MonitorRecorder recorder(server, 10);
    recorder.waitForFrames(0.3, 5);
    Bench bench(server, recorder, longWav);
    const std::string paplay = findProgram("paplay");
    const std::string codes = alternatingCodes();
    std::string noticaHoles, paplayHoles;
    int noticaTotal = 0, paplayTotal = 0;
    for (int i = 0; i < runs; ++i) {
        const int n = bench.timedRun(noticaPath, {codes}).holes;
        const int p = bench.timedRun(paplay, {longWav}).holes;
        noticaHoles += " " + std::to_string(n);
        paplayHoles += " " + std::to_string(p);
        noticaTotal += std::max(n, 0);
        paplayTotal += std::max(p, 0);
    }
    std::printf("  holes in %d alternating tones (recorder at 10 ms), per run:  notica%s (%d in all)   paplay%s (%d in all)\n",
                longToneCount, noticaHoles.c_str(), noticaTotal, paplayHoles.c_str(), paplayTotal);
}

int benchServer(SoundServerKind kind, int runs, const std::string& wav, const std::string& longWav,
                const std::string& thirtyWav)
{
    std::string error;
    auto server = SoundServer::start(kind, error);
    if (!server) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        return 1;
    }
    const std::string info = server->pactl({"info"});
    const auto nameAt = info.find("Server Name: ");
    std::printf("%s (%s)\n", soundServerName(kind).c_str(),
                nameAt == std::string::npos ? "?" : info.substr(nameAt + 13, info.find('\n', nameAt) - nameAt - 13).c_str());
    benchHoles(*server, std::max(1, runs / 3), longWav);
    MonitorRecorder recorder(*server, 2);
    recorder.waitForFrames(0.3, 5);
    Bench bench(*server, recorder, wav);
    const std::string paplay = findProgram("paplay");
    std::printf("  notica stream: %s\n", bench.streamLatency().c_str());

    bench.timedRun(noticaPath, {melody});  // warm-up: caches, the server's first stream
    bench.timedRun(paplay, {wav});
    Figures noticaStart, noticaEnd, paplayStart, paplayEnd, noticaQuiet, paplayQuiet;
    for (int i = 0; i < runs; ++i) {
        const auto n = bench.timedRun(noticaPath, {melody});
        const auto p = bench.timedRun(paplay, {wav});
        noticaStart.add(n.startMs);
        noticaEnd.add(n.endMs);
        noticaQuiet.add(n.longestQuietMs);
        paplayStart.add(p.startMs);
        paplayEnd.add(p.endMs);
        paplayQuiet.add(p.longestQuietMs);
    }
    std::printf("  start -> first sound   notica %s   paplay %s\n", noticaStart.text().c_str(), paplayStart.text().c_str());
    std::printf("  last sound -> end      notica %s   paplay %s\n", noticaEnd.text().c_str(), paplayEnd.text().c_str());
    std::printf("  longest quiet inside   notica %s   paplay %s\n", noticaQuiet.text().c_str(), paplayQuiet.text().c_str());
    // Two modes of the end: how often each program reaches the short one, over runs in turn.
    const int endRuns = 2 * runs;
    int noticaShort = 0, paplayShort = 0;
    std::string noticaEnds, paplayEnds;
    for (int i = 0; i < endRuns; ++i) {
        const double n = bench.timedRun(noticaPath, {melody}).endMs;
        const double p = bench.timedRun(paplay, {wav}).endMs;
        noticaShort += n < shortEndMs ? 1 : 0;
        paplayShort += p < shortEndMs ? 1 : 0;
        noticaEnds += " " + std::to_string(static_cast<int>(std::lround(n)));
        paplayEnds += " " + std::to_string(static_cast<int>(std::lround(p)));
    }
    std::printf("  end under %g ms, of %d runs in turn: notica %d, paplay %d\n", shortEndMs, endRuns, noticaShort, paplayShort);
    std::printf("    notica ms:%s\n    paplay ms:%s\n", noticaEnds.c_str(), paplayEnds.c_str());
    // The CPU while playing: a melody of five tones less one of a single tone, so that the start-up
    // and the end fall out; and the whole of the longer one, start-up included.
    Figures playingCpu, wholeCpu;
    for (int i = 0; i < 3; ++i) {
        const auto shortRun = bench.timedRun(noticaPath, {"17"});
        const auto longRun = bench.timedRun(noticaPath, {"1717171717"});
        playingCpu.add(100 * (longRun.cpuSeconds - shortRun.cpuSeconds) / (longRun.seconds - shortRun.seconds));
        wholeCpu.add(longRun.cpuPercent);
    }
    std::printf("  notica CPU while playing %s   over a whole 4.25 s melody %s  (of a core)\n",
                playingCpu.text("%", 2).c_str(), wholeCpu.text("%", 2).c_str());

    Figures noticaGap, paplayGap;
    for (int i = 0; i < runs; ++i) {
        noticaGap.add(bench.backToBackGapMs(noticaPath, {melody}));
        paplayGap.add(bench.backToBackGapMs(paplay, {wav}));
    }
    std::printf("  back-to-back gap       notica %s   paplay %s\n", noticaGap.text().c_str(), paplayGap.text().c_str());

    std::printf("  Esc before the heard end of tone 3, stops there:");
    for (double before : {30.0, 20.0, 15.0, 12.0, 10.0, 8.0}) {
        int stopped = 0;
        for (int i = 0; i < runs; ++i)
            stopped += bench.escStopsAtToneThree(before) ? 1 : 0;
        std::printf("  %g ms %d/%d", before, stopped, runs);
    }
    std::printf("\n");
    benchOverload(bench, paplay, thirtyWav);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0)
        runs = std::max(1, std::atoi(argv[2]));
    const TempFolder folder("notica-bench");
    const std::string wav = (folder.path() / "melody.wav").string();
    const std::string longWav = (folder.path() / "alternating.wav").string();
    for (const auto& [codes, path] : {std::pair{melody, wav}, std::pair{alternatingCodes(), longWav}}) {
        const ChildResult written = runChild(noticaPath, {codes}, {{"NOTICA_OUTPUT", path}}, 10);
        if (written.status != 0) {
            std::fprintf(stderr, "bench: cannot write %s: %s", path.c_str(), written.err.c_str());
            return 1;
        }
    }
    const std::string thirtyWav = (folder.path() / "thirty.wav").string();
    const ChildResult writtenLong = runChild(noticaPath, {longMelody}, {{"NOTICA_OUTPUT", thirtyWav}}, 10);
    if (writtenLong.status != 0) {
        std::fprintf(stderr, "bench: cannot write the WAV file: %s", writtenLong.err.c_str());
        return 1;
    }
    if (findProgram("paplay").empty()) {
        std::fprintf(stderr, "bench: paplay not found (Debian package pulseaudio-utils)\n");
        return 1;
    }
    int status = 0;
    for (SoundServerKind kind : {SoundServerKind::PulseAudio, SoundServerKind::PipeWire})
        status |= benchServer(kind, runs, wav, longWav, thirtyWav);
    return status;
}
