// Runs the built notica as a user or the front end would: its command line, its file output, its
// device output on SDL's dummy driver (real time, no sound server), its signals and its statuses.

#include "child_process.h"
#include "temp_folder.h"
#include "timeline.h"
#include "tone_analysis.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace notica::test;

namespace {

const std::string noticaPath = NOTICA_PATH;

// Frames from the start of the melody to the end of tone k, for tones of 5 ticks (165 periods).
std::size_t framesAfterShortTones(int k)
{
    return static_cast<std::size_t>(notica::timer::positionAfter(k * notica::timer::periodsOfTicks(5), 48000));
}

std::string repeated(const std::string& pair, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += pair;
    return text;
}

int lineCount(const std::string& text)
{
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

std::string fileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// In the child: no core file from a signal whose default action dumps one.
void noCoreFile()
{
    const rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

class NoticaProgram : public ::testing::Test {
protected:

    // Runs notica; the sound device cannot open unless a test names a driver, so that a run that
    // should not need a device shows it when it tries.
    ChildResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
                    const std::function<void()>& childSetup = {})
    {
        env.try_emplace("NOTICA_OUTPUT", "");
        env.try_emplace("SDL_AUDIODRIVER", "nonexistent");
        return runChild(noticaPath, args, env, 20, childSetup);
    }

    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    std::string path(const std::string& name) const { return (folder / name).string(); }

    TempFolder temp{"notica-test"};
    const fs::path folder{temp.path()};
};

TEST_F(NoticaProgram, HelpAndVersionAnswerOnlyAsTheWholeCommandText)
{
    const ChildResult help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: notica"), std::string::npos);
    EXPECT_NE(help.out.find("NOTICA_OUTPUT"), std::string::npos);
    EXPECT_NE(help.out.find("Esc"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);
    EXPECT_EQ(help.err, "");

    const ChildResult version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "notica 1.00\n");
    EXPECT_EQ(version.err, "");

    const ChildResult shortHelp = run({"-h"});
    EXPECT_EQ(shortHelp.status, 0);
    EXPECT_EQ(shortHelp.out, help.out);
    std::istringstream lines(help.out);
    for (std::string helpLine; std::getline(lines, helpLine);)
        EXPECT_LT(helpLine.size(), 80u) << helpLine;

    // With more after them, or mistyped, they are refused as no command line; nothing is played.
    struct Refused {
        std::vector<std::string> args;
        const char* err;
    };
    const std::vector<Refused> refused = {
        {{"--help", "x"}, "notica: '--help' takes nothing after it (see notica --help)\n"},
        {{"--version", ""}, "notica: '--version' takes nothing after it (see notica --help)\n"},
        {{"--HELP"}, "notica: unknown option '--HELP' (see notica --help)\n"},
    };
    for (const Refused& r : refused) {
        const ChildResult result = run(r.args);
        EXPECT_EQ(result.status, 2) << r.args[0];
        EXPECT_EQ(result.out, "") << r.args[0];
        EXPECT_EQ(result.err, r.err);
    }
    // A word that does not begin with '-' is a melody (of silent tones here), which needs the device
    // that cannot open.
    const ChildResult decoded = run({" --version"});
    EXPECT_EQ(decoded.status, 1);
    EXPECT_EQ(decoded.out, "");
    EXPECT_EQ(decoded.err.rfind("notica: cannot open the sound device: ", 0), 0u) << decoded.err;
}

TEST_F(NoticaProgram, OverflowPrintsItsTwoLinesAndFailsWithoutWaiting)
{
    // A doubled rest; tones before the failing pair; a frequency doubled until it does not fit.
    for (const char* text : {"82", "3182", "129292929292"}) {
        const ChildResult result = run({text});
        EXPECT_EQ(result.status, 1) << text;
        EXPECT_EQ(result.err, "Overflow\nHit any key to return to system\n") << text;
        EXPECT_EQ(result.out, "") << text;
        EXPECT_LT(result.seconds, 1.0) << text;
    }
    // One doubling less still fits, so it is played: here it meets the device that cannot open.
    const ChildResult fits = run({"1292929292"});
    EXPECT_EQ(fits.status, 1);
    EXPECT_EQ(fits.err.rfind("notica: cannot open the sound device: ", 0), 0u) << fits.err;
}

TEST_F(NoticaProgram, MoreThanOneHundredTonesAreRefusedBeforeAnything)
{
    const ChildResult refused = run({repeated("31", 101)}, {{"NOTICA_OUTPUT", path("long.wav")}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(lineCount(refused.err), 1) << refused.err;
    EXPECT_EQ(refused.err.rfind("notica: ", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find("101"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("100"), std::string::npos) << refused.err;
    EXPECT_TRUE(entries().empty());

    // An odd length makes one more pair: 201 characters are 101 tones as well.
    EXPECT_EQ(run({repeated("31", 100) + "3"}).status, 1);

    const ChildResult limit = run({repeated("31", 100)}, {{"NOTICA_OUTPUT", path("limit.wav")}});
    EXPECT_EQ(limit.status, 0) << limit.err;
    EXPECT_EQ(readAudioFile(path("limit.wav")).frames.size(), framesAfterShortTones(100));
}

TEST_F(NoticaProgram, AMelodyLongerThanTheTimelineCountsIsRefused)
{
    // A million beeps of 24.8 days each: far past the 60 years the timeline counts exactly.
    const ChildResult refused = run({"--beep", "-l", "2147483647", "-r", "1000000", "-d", "0"},
                                    {{"NOTICA_OUTPUT", path("years.wav")}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(lineCount(refused.err), 1) << refused.err;
    EXPECT_EQ(refused.err.rfind("notica: --beep: ", 0), 0u) << refused.err;
    EXPECT_TRUE(entries().empty());
}

TEST_F(NoticaProgram, EmptyTextEndsAtOnceWithoutADevice)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {""}, {"   "}, {" ", " "}}) {
        const ChildResult result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "");
        EXPECT_LT(result.seconds, 1.0);
    }
}

TEST_F(NoticaProgram, WavFileHoldsExactlyTheMelody)
{
    const ChildResult result = run({"314151"}, {{"NOTICA_OUTPUT", path("cde.wav")}});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(entries(), std::set<std::string>{"cde.wav"});

    const AudioFile audio = readAudioFile(path("cde.wav"));
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channels, 1);
    EXPECT_EQ(audio.majorFormat, SF_FORMAT_WAV);
    EXPECT_EQ(audio.subFormat, SF_FORMAT_PCM_16);
    ASSERT_EQ(audio.frames.size(), framesAfterShortTones(3));

    // Sound from the first frame to the last: no lead-in, no trailing silence.
    const SoundingPart part = findSoundingPart(audio.frames, 0.05f);
    EXPECT_LT(part.begin, 48u);
    EXPECT_GT(part.end, audio.frames.size() - 48);

    const int expected[] = {523, 587, 659};
    for (int k = 0; k < 3; ++k) {
        const std::size_t begin = framesAfterShortTones(k);
        const std::size_t end = framesAfterShortTones(k + 1);
        const std::size_t edge = (end - begin) / 20;  // keep clear of the tone boundaries
        EXPECT_NEAR(measurePitch(audio.frames, begin + edge, end - edge, 48000), timerPitch(expected[k]), 0.2)
            << "tone " << k + 1;
    }
}

TEST_F(NoticaProgram, FileTypeFollowsTheExtensionInAnyCase)
{
    struct Case {
        const char* name;
        int majorFormat;
        int subFormat;
    };
    for (const Case& c : {Case{"cde.flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16},
                          Case{"CDE.OGG", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
                          Case{"cde.Wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16}}) {
        const ChildResult result = run({"314151"}, {{"NOTICA_OUTPUT", path(c.name)}});
        ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
        const AudioFile audio = readAudioFile(path(c.name));
        EXPECT_EQ(audio.majorFormat, c.majorFormat) << c.name;
        EXPECT_EQ(audio.subFormat, c.subFormat) << c.name;
        EXPECT_EQ(audio.sampleRate, 48000) << c.name;
        EXPECT_EQ(audio.frames.size(), framesAfterShortTones(3)) << c.name;
        const std::size_t middle = framesAfterShortTones(1) / 2;
        EXPECT_NEAR(measurePitch(audio.frames, middle - 4000, middle + 4000, 48000), timerPitch(523), 0.5)
            << c.name;
    }
    EXPECT_EQ(entries(), (std::set<std::string>{"cde.flac", "CDE.OGG", "cde.Wav"}));
}

TEST_F(NoticaProgram, EmptyMelodyWritesAnEmptyFile)
{
    for (const char* name : {"empty.wav", "empty.flac", "empty.ogg"}) {
        const ChildResult result = run({}, {{"NOTICA_OUTPUT", path(name)}});
        ASSERT_EQ(result.status, 0) << name << ": " << result.err;
        const AudioFile audio = readAudioFile(path(name));
        EXPECT_EQ(audio.frames.size(), 0u) << name;
        EXPECT_EQ(audio.sampleRate, 48000) << name;
    }
}

TEST_F(NoticaProgram, OutputThatCannotBeWrittenFailsWithOneLineAndNoFile)
{
    std::ofstream(path("plain")) << "a regular file";
    fs::create_directory(folder / "sub.wav");
    struct Case {
        std::string output;
        std::string reason;
    };
    for (const Case& c : {Case{path("plain/x.wav"), "Not a directory"},
                          Case{path("missing/x.wav"), "No such file or directory"},
                          Case{path("sub.wav"), "Is a directory"},
                          Case{path("x.mp3"), "unknown audio file type (use .wav, .flac or .ogg)"},
                          Case{path("wav"), "unknown audio file type (use .wav, .flac or .ogg)"},
                          Case{path(".wav"), "unknown audio file type (use .wav, .flac or .ogg)"}}) {
        const ChildResult result = run({"314151"}, {{"NOTICA_OUTPUT", c.output}});
        EXPECT_EQ(result.status, 1) << c.output;
        EXPECT_EQ(result.err, "notica: cannot write " + c.output + ": " + c.reason + "\n");
        EXPECT_LT(result.seconds, 1.0);
    }
    EXPECT_EQ(entries(), (std::set<std::string>{"plain", "sub.wav"}));
    EXPECT_TRUE(fs::is_empty(folder / "sub.wav"));
}

TEST_F(NoticaProgram, AFileThisUserCouldNotOpenForWritingIsNotReplaced)
{
    // A shared folder that everybody may write in, and a file in it that this user may only read. As
    // root, which may write any file, the player runs as nobody; otherwise the file is the user's
    // own, without its write permission. Either way the folder alone would let a rename through.
    fs::permissions(folder, fs::perms::all);
    const std::string theirs = path("theirs.wav");
    std::ofstream(theirs) << "their file";
    fs::permissions(theirs, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::function<void()> asThisUser;
    if (geteuid() == 0) {
        asThisUser = [] {
            const gid_t nobodyGroup = 65534;
            if (setgroups(0, nullptr) != 0 || setgid(nobodyGroup) != 0 || setuid(65534) != 0)
                _exit(126);
        };
    }
    const ChildResult fresh = run({"314151"}, {{"NOTICA_OUTPUT", path("fresh.wav")}}, asThisUser);
    if (fresh.status != 0)
        GTEST_SKIP() << "this user cannot write a new file into " << folder << " here (" << fresh.status
                     << ": " << fresh.err << "), so the refusal would prove nothing";

    const ChildResult refused = run({"314151"}, {{"NOTICA_OUTPUT", theirs}}, asThisUser);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "notica: cannot write " + theirs + ": Permission denied\n");
    EXPECT_EQ(fileText(theirs), "their file");
    EXPECT_EQ(entries(), (std::set<std::string>{"fresh.wav", "theirs.wav"}));
}

TEST_F(NoticaProgram, ALinkIsFollowedAndStaysWhileTheFileItNamesIsReplaced)
{
    fs::create_directory(folder / "sub");
    std::ofstream(path("sub/real.wav")) << "the old file";
    fs::create_hard_link(path("sub/real.wav"), path("hard.wav"));
    fs::create_symlink("sub/real.wav", path("link.wav"));
    fs::create_symlink(path("link.wav"), path("chain.wav"));  // absolute, to the link above
    fs::create_symlink("sub/new.wav", path("dangling.wav"));
    struct Case {
        std::string link;
        std::string written;
    };
    for (const Case& c : {Case{"link.wav", "sub/real.wav"}, Case{"chain.wav", "sub/real.wav"},
                          Case{"dangling.wav", "sub/new.wav"}}) {
        SCOPED_TRACE(c.link);
        const fs::path target = fs::read_symlink(path(c.link));
        const ChildResult result = run({"314151"}, {{"NOTICA_OUTPUT", path(c.link)}});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(fs::is_symlink(path(c.link)));
        EXPECT_EQ(fs::read_symlink(path(c.link)), target);
        EXPECT_EQ(readAudioFile(path(c.written)).frames.size(), framesAfterShortTones(3));
    }
    // The hard link keeps the old file: the new one is another file under the same name.
    EXPECT_EQ(fileText(path("hard.wav")), "the old file");
    EXPECT_EQ(entries(), (std::set<std::string>{"sub", "hard.wav", "link.wav", "chain.wav", "dangling.wav"}));
    std::set<std::string> inSub;
    for (const auto& entry : fs::directory_iterator(folder / "sub"))
        inSub.insert(entry.path().filename().string());
    EXPECT_EQ(inSub, (std::set<std::string>{"real.wav", "new.wav"}));

    fs::create_symlink("loop.wav", path("loop.wav"));
    const ChildResult loop = run({"314151"}, {{"NOTICA_OUTPUT", path("loop.wav")}});
    EXPECT_EQ(loop.status, 1);
    EXPECT_EQ(loop.err, "notica: cannot write " + path("loop.wav") + ": Too many levels of symbolic links\n");
}

TEST_F(NoticaProgram, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    std::ofstream(path("cde.wav")) << "the old file";
    // The whole melody takes 81 KB; the file system refuses anything past 32 KB.
    const ChildResult result = run({"314151"}, {{"NOTICA_OUTPUT", path("cde.wav")}}, [] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {32768, 32768};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(lineCount(result.err), 1) << result.err;
    EXPECT_EQ(result.err.rfind("notica: cannot write " + path("cde.wav") + ": ", 0), 0u) << result.err;
    EXPECT_EQ(entries(), std::set<std::string>{"cde.wav"});
    EXPECT_EQ(fileText(path("cde.wav")), "the old file");
}

TEST_F(NoticaProgram, StopSignalDuringFileRenderLeavesNoFile)
{
    // The signal waits, blocked, until notica unblocks it: it then lands during the render.
    for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,
                      SIGXCPU, SIGXFSZ}) {
        std::ofstream(path("long.ogg")) << "the old file";
        const ChildResult result = run({repeated("17", 100)}, {{"NOTICA_OUTPUT", path("long.ogg")}}, [signo] {
            noCoreFile();
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, signo);
            sigprocmask(SIG_BLOCK, &set, nullptr);
            raise(signo);
        });
        EXPECT_EQ(result.status, 128 + signo) << strsignal(signo) << ": " << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(entries(), std::set<std::string>{"long.ogg"}) << strsignal(signo);
        EXPECT_EQ(fileText(path("long.ogg")), "the old file");
    }
}

TEST_F(NoticaProgram, SignalInTheMiddleOfAWriteLeavesNoTemporary)
{
    // 85 s of Ogg take a while to encode; the signals come while it runs.
    for (int signo : {SIGQUIT, SIGALRM, SIGUSR1}) {
        ChildProcess child(noticaPath, {repeated("17", 100)},
                           {{"NOTICA_OUTPUT", path("long.ogg")}, {"SDL_AUDIODRIVER", "nonexistent"}}, noCoreFile);
        sleepSeconds(0.15);
        child.sendSignal(signo);
        const ChildResult result = child.wait(20);
        EXPECT_EQ(result.status, 128 + signo) << strsignal(signo) << ": " << result.err;
        EXPECT_TRUE(entries().empty()) << strsignal(signo);
    }
}

TEST_F(NoticaProgram, ErrorLineIntoAClosedPipeIsAnErrorNotSigpipe)
{
    // The write fails at 32 KB, and the reader of stderr has gone when the line is written.
    std::ofstream(path("cde.wav")) << "the old file";
    const ChildResult result = run({"314151"}, {{"NOTICA_OUTPUT", path("cde.wav")}}, [] {
        int ends[2];
        if (pipe(ends) == 0) {
            close(ends[0]);
            dup2(ends[1], 2);
        }
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {32768, 32768};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(entries(), std::set<std::string>{"cde.wav"});
    EXPECT_EQ(fileText(path("cde.wav")), "the old file");
}

TEST_F(NoticaProgram, EveryNameTheFileSystemTakesWorks)
{
    const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 10);
    const auto name = [](std::size_t length, const std::string& extension) {
        return std::string(length - extension.size(), 'n') + extension;
    };
    for (const std::string& longest : {name(nameMax, ".wav"), name(nameMax, ".flac"), name(nameMax - 3, ".ogg")}) {
        const ChildResult result = run({"31"}, {{"NOTICA_OUTPUT", path(longest)}});
        EXPECT_EQ(result.status, 0) << longest.size() << ": " << result.err;
        EXPECT_EQ(readAudioFile(path(longest)).frames.size(), framesAfterShortTones(1));
    }
    const std::string tooLong = name(nameMax + 1, ".wav");
    const ChildResult refused = run({"31"}, {{"NOTICA_OUTPUT", path(tooLong)}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "notica: cannot write " + path(tooLong) + ": File name too long\n");
    EXPECT_EQ(entries().size(), 3u);
}

// A small tmpfs of its own, mounted in a mount namespace private to this test process (and its
// children), so that nothing of it outlives the test.
class NoticaFullDisk : public NoticaProgram {
protected:
    void SetUp() override
    {
        NoticaProgram::SetUp();
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
        disk = folder / "disk";
        fs::create_directory(disk);
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted)
            umount2(disk.c_str(), MNT_DETACH);
        NoticaProgram::TearDown();
    }

    // Fills the disk up to freeKiB.
    void leaveFree(int freeKiB)
    {
        const int fd = open((disk / "fill").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 0), 0);
        ASSERT_EQ(posix_fallocate(fd, 0, (1024 - freeKiB) * 1024), 0);
        close(fd);
    }

    fs::path disk;
    bool mounted = false;
};

TEST_F(NoticaFullDisk, FileIsWholeOrTheRunFailsAndTheOldFileStays)
{
    for (const std::string extension : {"wav", "flac", "ogg"}) {
        const std::string target = (disk / ("t." + extension)).string();
        int failed = 0, written = 0;
        for (int freeKiB = 4; freeKiB <= 68; freeKiB += 4) {
            SCOPED_TRACE(extension + " with " + std::to_string(freeKiB) + " KiB free");
            fs::remove(target);
            leaveFree(freeKiB);
            std::ofstream(target) << "the old file";
            const ChildResult result = run({"3141"}, {{"NOTICA_OUTPUT", target}});
            EXPECT_EQ(result.out, "");
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(disk))
                names.insert(entry.path().filename().string());
            EXPECT_EQ(names, (std::set<std::string>{"fill", "t." + extension}));
            if (result.status == 0) {
                ++written;
                EXPECT_EQ(result.err, "");
                EXPECT_EQ(readAudioFile(target).frames.size(), framesAfterShortTones(2));
            } else {
                ++failed;
                EXPECT_EQ(result.status, 1);
                EXPECT_EQ(result.err, "notica: cannot write " + target + ": No space left on device\n");
                EXPECT_EQ(fileText(target), "the old file");
            }
        }
        // The range covers both ends: too little room, and enough.
        EXPECT_GT(failed, 0) << extension;
        EXPECT_GT(written, 0) << extension;
        fs::remove(target);
    }
}

class NoticaDevice : public NoticaProgram {
protected:
    const std::map<std::string, std::string> dummyDevice{{"NOTICA_OUTPUT", ""}, {"SDL_AUDIODRIVER", "dummy"}};
};

TEST_F(NoticaDevice, PlaysTheMelodyInRealTimeThenEnds)
{
    const ChildResult result = run({"314151"}, dummyDevice);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Three tones of 0.283 s, then the silence that lets the last one reach the speaker.
    EXPECT_GE(result.seconds, 0.849);
    EXPECT_LT(result.seconds, 0.849 + 0.8);
}

TEST_F(NoticaDevice, StopSignalEndsPlayAtOnceWithTheSignal)
{
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        ChildProcess child(noticaPath, {repeated("17", 10)}, dummyDevice);
        sleepSeconds(0.4);
        const double sent = monotonicSeconds();
        child.sendSignal(signo);
        const ChildResult result = child.wait(5);
        EXPECT_EQ(result.status, 128 + signo) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_LT(monotonicSeconds() - sent, 0.5) << "signal " << signo;
    }
}

TEST_F(NoticaDevice, StopSignalEndsTheWaitForAMelodyOnStandardInput)
{
    // A writer that never finishes: the player waits for the rest of the text until the signal.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const int readEnd = fds[0];
    ChildProcess child(noticaPath, {"--mml", "-"}, dummyDevice, [readEnd] { dup2(readEnd, 0); });
    close(readEnd);
    ASSERT_EQ(write(fds[1], "T200 C", 6), 6);
    sleepSeconds(0.3);
    const double sent = monotonicSeconds();
    child.sendSignal(SIGINT);
    const ChildResult result = child.wait(5);
    close(fds[1]);
    EXPECT_EQ(result.status, 128 + SIGINT) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_LT(monotonicSeconds() - sent, 0.5);
}

TEST_F(NoticaDevice, CtrlZStopsThePlayerAndContinuingResumesTheMelody)
{
    // In a process group of its own, as a shell starts a job.
    ChildProcess child(noticaPath, {"314151"}, dummyDevice, [] { setpgid(0, 0); });
    sleepSeconds(0.3);
    child.sendSignal(SIGTSTP);
    ASSERT_TRUE(child.waitStopped(2));
    sleepSeconds(0.5);
    child.sendSignal(SIGCONT);
    const ChildResult result = child.wait(5);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The melody is not cut by the pause: all of it is played after continuing.
    EXPECT_GE(result.seconds, 0.849 + 0.5);
}

TEST_F(NoticaDevice, CtrlZIsIgnoredWhereNoShellCouldContinue)
{
    // In its parent's process group, or leading a session of its own, no shell would continue it.
    for (bool ownSession : {false, true}) {
        ChildProcess child(noticaPath, {"314151"}, dummyDevice, [ownSession] {
            if (ownSession)
                setsid();
        });
        sleepSeconds(0.3);
        child.sendSignal(SIGTSTP);
        EXPECT_FALSE(child.waitStopped(0.5)) << (ownSession ? "session leader" : "parent's group");
        const ChildResult result = child.wait(5);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_LT(result.seconds, 0.849 + 0.8);
    }
}

TEST_F(NoticaDevice, EveryStopSignalEndsPlayWithItsStatus)
{
    for (int signo : {SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ}) {
        ChildProcess child(noticaPath, {repeated("17", 10)}, dummyDevice, noCoreFile);
        sleepSeconds(0.3);
        child.sendSignal(signo);
        const ChildResult result = child.wait(5);
        EXPECT_EQ(result.status, 128 + signo) << strsignal(signo) << ": " << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_LT(result.seconds, 0.3 + 1.0) << strsignal(signo);
    }
}

TEST_F(NoticaDevice, NoDeviceFailsWithinASecondWithOneLine)
{
    const std::map<std::string, std::string> noDevice[] = {
        {{"SDL_AUDIODRIVER", "nonexistent"}},
        {{"SDL_AUDIODRIVER", "pulseaudio"}, {"PULSE_SERVER", "unix:/nonexistent/notica/socket"}},
    };
    for (const auto& env : noDevice) {
        const ChildResult result = run({"314151"}, env);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(lineCount(result.err), 1) << result.err;
        EXPECT_EQ(result.err.rfind("notica: cannot open the sound device: ", 0), 0u) << result.err;
        EXPECT_LT(result.seconds, 1.0);
    }
}

TEST_F(NoticaDevice, StalledDeviceFailsInsteadOfHanging)
{
    // SDL's disk driver writes into a pipe that nobody reads: once it is full, the device stalls.
    const std::string pipePath = path("device.pipe");
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
    const int reader = open(pipePath.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const ChildResult result =
        run({repeated("17", 20)}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", pipePath}});
    close(reader);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "notica: the sound device stopped playing\n");
    EXPECT_LT(result.seconds, 10.0);  // the melody alone would take 17 s
}

}  // namespace
