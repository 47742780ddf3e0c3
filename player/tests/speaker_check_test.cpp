// The speaker check on fake /sys, /dev, /etc and /proc/asound trees: which device it finds, what it
// says of the module, the access and the mixer, and whether a tone can be played. The same check on a
// real kernel is in the kernel test.

#include "child_process.h"
#include "speaker_check.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace fs = std::filesystem;
using namespace notica;
using notica::test::TempFolder;

namespace {

// A fake system under a temporary folder.
class FakeSystem {
public:
    FakeSystem() : folder_("notica-speaker-check") {}

    // Goes in front of what the check reads, while device paths in its result, such as
    // /dev/input/event1, come back without it.
    std::string root() const { return folder_.path().string(); }

    // An event node eventN with its sysfs entry; `snd` is the device's sound capability bits.
    void addEventDevice(int number, const std::string& name, unsigned snd)
    {
        // The two numbers differ, so event1 belongs to input2 and only the device link made below
        // ties the node to its name and sound bits.
        const std::string event = "event" + std::to_string(number);
        const std::string input = "input" + std::to_string(number + 1);
        write("sys/class/input/" + input + "/name", name + "\n");
        write("sys/class/input/" + input + "/capabilities/snd", hex(snd));
        fs::create_directories(path("sys/class/input/" + event));
        // The target is relative to the folder that holds the link: from sys/class/input/event1,
        // ../input2 leads to sys/class/input/input2. An absolute target would point out of the
        // fake tree into the real /sys.
        fs::create_symlink("../" + input, path("sys/class/input/" + event + "/device"));
        // The node is an ordinary empty file that cannot take tones itself, so whether it opens is
        // decided by the function that check() passes in.
        write("dev/input/" + event, "");
        // Set outright because the mode of a new file depends on the umask; the no-access test
        // expects to read exactly 0660.
        fs::permissions(path("dev/input/" + event), fs::perms::owner_read | fs::perms::owner_write
                                                        | fs::perms::group_read | fs::perms::group_write);
    }
    // Bit 2 of the sound bits is SND_TONE in the kernel's input codes, and 0x6 has it set. A
    // device added with 0, like the keyboards below, has no sound bit at all.
    void addSpeaker(int number) { addEventDevice(number, "PC Speaker", 0x6); }
    // The speaker's input device, with no event node (evdev not loaded).
    void addSpeakerWithoutNode()
    {
        write("sys/class/input/input5/name", "PC Speaker\n");
        write("sys/class/input/input5/capabilities/snd", "6\n");
    }
    void addByPathLink(const std::string& name, int number)
    {
        // The link resolves to dev/input/event7 for number 7. The check is expected to report that
        // node and not the name of the link.
        fs::create_directories(path("dev/input/by-path"));
        fs::create_symlink("../event" + std::to_string(number), path("dev/input/by-path/" + name));
    }
    // An empty folder is enough, since a loaded module is recognised by its entry under
    // /sys/module.
    void loadModule(const std::string& name) { fs::create_directories(path("sys/module/" + name)); }
    // Creates the parent folders first, as the stream would not. A second write to the same path
    // replaces the text, which the sound card test relies on, and the temporary stream is closed
    // by the end of the statement, so a check that follows reads the whole text.
    void write(const std::string& relative, const std::string& text)
    {
        fs::create_directories(path(relative).parent_path());
        std::ofstream(path(relative)) << text;
    }

    // Runs the check on the tree with opening a node replaced by a lookup. openErrors maps a
    // node's path, without the root, to the errno its opening gives; a node that is not listed
    // opens with 0, meaning success. The mixer controls are handed in as plain data.
    SpeakerCheck check(const std::map<std::string, int>& openErrors = {},
                       const std::vector<BeepControl>& controls = {}) const
    {
        return checkSpeaker(root(), controls, [&openErrors](const std::string& node) {
            const auto it = openErrors.find(node);
            return it == openErrors.end() ? 0 : it->second;
        });
    }

private:
    fs::path path(const std::string& relative) const { return folder_.path() / relative; }
    static std::string hex(unsigned bits)
    {
        // Room enough for a 32-bit value: eight hex digits, the newline and the closing zero take
        // 10 bytes.
        char text[16];
        std::snprintf(text, sizeof text, "%x\n", bits);
        return text;
    }

    TempFolder folder_;
};

// Ends each line with a newline, so that one comparison catches a missing, extra, changed or
// misplaced line.
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Expected where a test sets up neither a card list nor a control. It carries its own newline to
// match what joined() builds.
const char* noMixer = "mixer: no sound card, so no mixer control stands in the way\n";

TEST(SpeakerCheck, AWritableSpeakerCanPlay)
{
    FakeSystem system;
    // The keyboard has the lower event number and would open without error, so only its lack of
    // sound bits makes the check pass it over.
    system.addEventDevice(0, "AT Translated Set 2 keyboard", 0);
    system.addSpeaker(1);
    system.loadModule("pcspkr");
    const SpeakerCheck check = system.check();
    EXPECT_TRUE(check.canPlay);
    EXPECT_EQ(check.devicePath, "/dev/input/event1");
    EXPECT_EQ(joined(check.lines), std::string("speaker: /dev/input/event1 takes tones (PC Speaker)\n"
                                               "access: this user can write to /dev/input/event1\n")
                                       + noMixer + "result: a tone can be played on /dev/input/event1\n");
}

// The order NOTICA_OUTPUT=speaker tries: by-path first, then the event nodes by number (event5
// before event10), the first writable one winning.
TEST(SpeakerCheck, FindsTheSpeakerInThePlayersOrder)
{
    struct Case {
        const char* what;
        // Added in the order given. With {10, 5} neither the order of creation nor that of the
        // text, where event10 sorts before event5, gives the expected event5.
        std::vector<int> speakers;
        int byPath;  // -1: no by-path link
        std::map<std::string, int> openErrors;
        const char* expected;
        bool canPlay;
    };
    const std::vector<Case> cases = {
        {"by number", {10, 5}, -1, {}, "/dev/input/event5", true},
        {"by-path first", {1, 7}, 7, {}, "/dev/input/event7", true},
        {"the first writable", {2, 3}, -1, {{"/dev/input/event2", EACCES}}, "/dev/input/event3", true},
        {"the first when none is writable", {2, 3}, -1,
         {{"/dev/input/event2", EACCES}, {"/dev/input/event3", EPERM}}, "/dev/input/event2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem system;
        for (int number : c.speakers)
            system.addSpeaker(number);
        if (c.byPath >= 0)
            system.addByPathLink("platform-pcspkr-event-spkr", c.byPath);
        // When each node fails, the path of the first is still reported, so event2 is expected
        // with canPlay false.
        const SpeakerCheck check = system.check(c.openErrors);
        EXPECT_EQ(check.devicePath, c.expected);
        EXPECT_EQ(check.canPlay, c.canPlay);
    }
}

TEST(SpeakerCheck, NoDeviceSaysWhyAndWhatToDo)
{
    struct Case {
        const char* what;
        std::function<void(FakeSystem&)> setUp;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"not loaded", [](FakeSystem&) {}, "the pcspkr module is not loaded (sudo modprobe pcspkr)"},
        {"blacklisted",
         [](FakeSystem& s) {
             // The commented-out line must not count: the expected text names nobeep.conf and not
             // this file.
             s.write("etc/modprobe.d/alsa-base.conf", "# blacklist pcspkr\noptions snd-hda-intel model=auto\n");
             // Two spaces and a trailing remark still make a valid entry, so the line has to be
             // read word by word.
             s.write("etc/modprobe.d/nobeep.conf", "blacklist  pcspkr  # quiet\n");
         },
         "the pcspkr module is not loaded, and /etc/modprobe.d/nobeep.conf blacklists it (remove that "
         "line, then: sudo modprobe pcspkr)"},
        {"installed as a no-op",
         [](FakeSystem& s) { s.write("etc/modprobe.d/quiet.conf", "install pcspkr /bin/true\n"); },
         "the pcspkr module is not loaded, and /etc/modprobe.d/quiet.conf blacklists it (remove that "
         "line, then: sudo modprobe pcspkr)"},
        {"a file that is not .conf", [](FakeSystem& s) { s.write("etc/modprobe.d/nobeep.bak", "blacklist pcspkr\n"); },
         "the pcspkr module is not loaded (sudo modprobe pcspkr)"},
        {"loaded without evdev",
         [](FakeSystem& s) {
             // With pcspkr loaded and its input device present, the missing node has to be put
             // down to evdev, for which the tree has no module folder.
             s.loadModule("pcspkr");
             s.addSpeakerWithoutNode();
         },
         "the speaker's input device has no event node, the evdev module is not loaded (sudo modprobe evdev)"},
        {"loaded, no speaker", [](FakeSystem& s) { s.loadModule("pcspkr"); },
         "the pcspkr module is loaded but found no speaker on this machine"},
        {"a keyboard only",
         [](FakeSystem& s) { s.addEventDevice(0, "AT Translated Set 2 keyboard", 0); },
         "the pcspkr module is not loaded (sudo modprobe pcspkr)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem system;
        c.setUp(system);
        // No open errors are given, so the refusal can come only from what the tree holds.
        const SpeakerCheck check = system.check();
        EXPECT_FALSE(check.canPlay);
        EXPECT_EQ(check.devicePath, "");
        EXPECT_EQ(joined(check.lines), std::string("speaker: no event device in /dev/input takes tones: ")
                                           + c.expected + "\n" + noMixer + "result: no tone can be played\n");
    }
}

TEST(SpeakerCheck, NoAccessNamesTheOwnerAndBothRemedies)
{
    const passwd* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    // Copied at once, because getpwuid returns a pointer to storage that a later call may
    // overwrite.
    const std::string owner = me->pw_name;
    const std::string groupLine = "group: or join the group input: sudo usermod -aG input $USER, then log in again "
                              "(this opens every input device to your programs, the keyboard too)\n";
    for (const char* ruleFolder : {"", "usr/lib/udev/rules.d", "etc/udev/rules.d"}) {
        SCOPED_TRACE(ruleFolder);
        FakeSystem system;
        system.addSpeaker(4);
        // A round with an empty folder name installs no rule and expects the advice on getting it;
        // the others expect the folder that holds the rule to be named.
        if (*ruleFolder)
            system.write(std::string(ruleFolder) + "/70-notica-speaker.rules", "# rule\n");
        // The refusal is injected: the file's mode lets its owner write. Owner, group and mode in
        // the message still come from the file itself.
        const SpeakerCheck check = system.check({{"/dev/input/event4", EACCES}});
        EXPECT_FALSE(check.canPlay);
        const std::string udev =
            *ruleFolder ? "udev: the rule 70-notica-speaker.rules is installed in /" + std::string(ruleFolder)
                              + "; it applies from the next boot, or now after: sudo udevadm trigger "
                                "--subsystem-match=input\n"
                        : "udev: the rule 70-notica-speaker.rules is not installed: the notica package puts it in "
                          "/usr/lib/udev/rules.d, to give the user at the seat access; then: sudo udevadm trigger "
                          "--subsystem-match=input\n";
        struct stat st = {};
        ASSERT_EQ(stat((system.root() + "/dev/input/event4").c_str(), &st), 0);
        const group* fileGroup = getgrgid(st.st_gid);
        // The group is read from the file because a new file may take its folder's group and not
        // the user's. A group id without a name is shown as its number.
        const std::string groupName = fileGroup ? fileGroup->gr_name : std::to_string(st.st_gid);
        EXPECT_EQ(joined(check.lines),
                  "speaker: /dev/input/event4 takes tones (PC Speaker)\n"
                  "access: this user cannot write to /dev/input/event4: Permission denied (owner "
                      + owner + ", group " + groupName + ", mode 0660)\n"
                      + udev + groupLine + noMixer + "result: no tone can be played\n");
    }
}

TEST(SpeakerCheck, ADeviceThatTakesNoTonesWhenOpened)
{
    FakeSystem system;
    system.addSpeaker(2);
    // ENOTTY is how a file answers a request it does not support, so this expects a line about
    // tones and not the one about permissions.
    const SpeakerCheck check = system.check({{"/dev/input/event2", ENOTTY}});
    EXPECT_FALSE(check.canPlay);
    ASSERT_GE(check.lines.size(), 2u);
    EXPECT_EQ(check.lines[1], "access: /dev/input/event2 takes no tones when opened (EV_SND/SND_TONE)");
}

TEST(SpeakerCheck, TheMixerSaysWhichBeepControlIsInTheWay)
{
    struct Case {
        const char* what;
        BeepControl control;
        const char* line;
        bool silent;
    };
    // Builds a control on a fixed card with a volume range of 0 to 3, so volume 2 reads as "at 2
    // of 3".
    const auto control = [](const char* name, bool hasSwitch, bool on, bool hasVolume, long volume) {
        BeepControl c;
        c.card = 1;
        c.cardName = "HDA Intel PCH";
        c.name = name;
        c.hasSwitch = hasSwitch;
        c.switchedOn = on;
        c.hasVolume = hasVolume;
        c.volume = volume;
        c.minVolume = 0;
        c.maxVolume = 3;
        return c;
    };
    // A volume counts only if the control has one: the last case holds 0 with hasVolume false and
    // must read as on, not at zero. Muted and at zero can meet in one control, and the advice then
    // joins both remedies in a single command.
    const std::vector<Case> cases = {
        {"on", control("Beep", true, true, true, 2), "mixer: \"Beep\" on card 1 (HDA Intel PCH) is on, at 2 of 3", false},
        {"muted", control("Beep", true, false, true, 3),
         "mixer: \"Beep\" on card 1 (HDA Intel PCH) is muted: amixer -c 1 set 'Beep' unmute", true},
        {"at zero", control("PC Speaker", false, true, true, 0),
         "mixer: \"PC Speaker\" on card 1 (HDA Intel PCH) is at zero: amixer -c 1 set 'PC Speaker' 80%", true},
        {"both", control("PC Beep", true, false, true, 0),
         "mixer: \"PC Beep\" on card 1 (HDA Intel PCH) is muted and at zero: amixer -c 1 set 'PC Beep' 80% unmute",
         true},
        {"a switch alone", control("Beep", true, true, false, 0), "mixer: \"Beep\" on card 1 (HDA Intel PCH) is on",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem system;
        system.addSpeaker(1);
        const SpeakerCheck check = system.check({}, {c.control});
        // The lines are speaker, access, mixer and result, in that order, and the indexes below
        // depend on it.
        ASSERT_EQ(check.lines.size(), 4u);
        EXPECT_EQ(check.lines[2], c.line);
        // A silent mixer does not clear canPlay, which tells only whether the device takes tones;
        // silenced carries the mixer's part.
        EXPECT_TRUE(check.canPlay);
        EXPECT_EQ(check.silenced, c.silent);
        EXPECT_EQ(check.lines[3], c.silent ? "result: tones go to /dev/input/event1, but the sound card's beep "
                                             "control keeps them silent"
                                           : "result: a tone can be played on /dev/input/event1");
    }
}

TEST(SpeakerCheck, ACardWithoutABeepControl)
{
    FakeSystem system;
    system.write("proc/asound/cards", " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
                                      "                      HDA Intel PCH at 0xf7f10000 irq 32\n");
    // Without a speaker there is no access line, so the mixer line is the second one, at index 1.
    ASSERT_GE(system.check().lines.size(), 2u);
    EXPECT_EQ(system.check().lines[1], "mixer: no sound card has a Beep or PC Speaker control, so none stands in the way");
    // The card list is replaced and the check run afresh, so the wording must follow from the
    // file: a card without a control and no card at all read differently.
    system.write("proc/asound/cards", "--- no soundcards ---\n");
    EXPECT_EQ(system.check().lines[1], "mixer: no sound card, so no mixer control stands in the way");
}

// The program on this machine, where no speaker is expected: the check's lines and status 1, and no
// tone with --play. (The kernel test runs it where there is one.)
TEST(SpeakerCheck, TheProgramWithoutASpeaker)
{
    // This test runs against the real /sys and /dev, where a loaded module could mean a real
    // speaker and a different result.
    if (fs::exists("/sys/module/pcspkr"))
        GTEST_SKIP() << "this machine has the pcspkr module loaded; the kernel test covers a speaker";
    const notica::test::ChildResult plain = notica::test::runChild(NOTICA_PATH, {"--check-speaker"});
    EXPECT_EQ(plain.status, 1);
    // Only the start is compared, since the reason after the colon depends on the machine. rfind
    // from position 0 gives 0 just when the output begins with this text.
    EXPECT_EQ(plain.out.rfind("speaker: no event device in /dev/input takes tones: ", 0), 0u) << plain.out;
    EXPECT_NE(plain.out.find("\nresult: no tone can be played\n"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.err, "");
    const notica::test::ChildResult play = notica::test::runChild(NOTICA_PATH, {"--check-speaker", "--play"});
    EXPECT_EQ(play.status, 1);
    // The report must be the same as without --play, with one line added, so the first run's
    // output serves as the expected text.
    EXPECT_EQ(play.out, plain.out + "play: no tone\n");
}

}  // namespace
