// The audio file through the whole program where others share the folder or the file is big: links
// and files that another user put in a shared sticky folder, the owner, group and mode of a file it
// replaces, a WAV past 4 GiB (RF64) and a melody longer than FLAC counts.

#include "child_process.h"
#include "temp_folder.h"
#include "tone_analysis.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace notica::test;

namespace {

const std::string noticaPath = NOTICA_PATH;
// The tests pass these ids as plain numbers to chown, setgid and setuid, so no account needs to
// exist under them.
constexpr uid_t otherUser = 1000;
constexpr gid_t otherGroup = 1000;
// Has to differ from both 0 and otherGroup: a file that wrongly falls back to its writer's own
// group then shows a different number.
constexpr gid_t privateGroup = 4242;

// A file that cannot be opened gives an empty string, so a comparison with the old text fails
// instead of throwing.
std::string fileText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Lists direct entries only, hidden ones included, so an exact comparison also catches a temporary
// file left behind. Subfolders count by name and are not entered.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

struct Attributes {
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool operator==(const Attributes&) const = default;
};

// Used by GoogleTest when a comparison fails: {0, 4242, 0600} prints as "0:4242 600". The stream
// goes back to decimal so that numbers printed later are not octal.
std::ostream& operator<<(std::ostream& out, const Attributes& a)
{
    return out << a.owner << ":" << a.group << " " << std::oct << a.mode << std::dec;
}

// Looks at the path itself, so a symbolic link reports its own owner and not its target's. On
// failure the ids are -1 and the mode is 0, which matches none of the expected values.
Attributes attributesOf(const fs::path& path)
{
    struct stat st = {};
    if (lstat(path.c_str(), &st) != 0)
        return {static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0};
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100640
    // becomes 0640.
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

class AudioFileProgram : public ::testing::Test {
protected:
    // SDL has no driver of this name, so a run that turned to a sound device instead of the file
    // could not succeed. childSetup is where a test changes the umask or the user for the player.
    ChildResult run(const std::vector<std::string>& args, const std::string& output,
                    const std::function<void()>& childSetup = {})
    {
        return runChild(noticaPath, args, {{"NOTICA_OUTPUT", output}, {"SDL_AUDIODRIVER", "nonexistent"}}, 20,
                        childSetup);
    }

    // Must stay declared before folder, which is initialised from it.
    TempFolder temp{"notica-file-test"};
    const fs::path folder{temp.path()};
};

// Files and links of other users: root gives them their owners. The follower is root, which the
// kernel's protected_symlinks rule does not exempt either.
class SharedFolder : public AudioFileProgram {
protected:
    // Being root is not enough, for instance in a container that maps only some ids, so the
    // ownership changes are tried out first. A skip here keeps the test body from running.
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root, to give links and files the owners of other users";
        const fs::path probe = folder / "probe";
        fs::create_symlink("nowhere", probe);
        // Tries both the other user's ids and privateGroup. The link dangles, which does no harm
        // because lchown acts on the link itself.
        if (lchown(probe.c_str(), otherUser, otherGroup) != 0 || lchown(probe.c_str(), 0, privateGroup) != 0)
            GTEST_SKIP() << "cannot give a link to user " << otherUser << " or group " << privateGroup << ": "
                         << std::strerror(errno);
        fs::remove(probe);
    }

    // A symbolic link at `at`, to `target`, owned by `owner`.
    static void plantLink(const fs::path& at, const std::string& target, uid_t owner)
    {
        // The target is stored as given, and a relative one counts from the link's folder:
        // "../private/victim.wav" in shared leads to private/victim.wav beside it.
        fs::create_symlink(target, at);
        // chown would follow the link and give away the target instead. The owner's number serves
        // as the group too. A failed assertion returns from this helper only; the calling test
        // goes on.
        ASSERT_EQ(lchown(at.c_str(), owner, owner), 0) << at << ": " << std::strerror(errno);
    }
};

// Runs the player as root on six outputs that lead through links into the private folder, then
// checks both the result of each run and what all the folders hold. A link is refused when it lies
// in a sticky folder that all may write into and belongs neither to the follower nor to the
// folder's owner.
TEST_F(SharedFolder, ALinkAnotherUserPlantedInAStickyFolderIsNotFollowed)
{
    const fs::path privateFolder = folder / "private";
    fs::create_directory(privateFolder);
    const fs::path victim = privateFolder / "victim.wav";
    std::ofstream(victim) << "the victim's own file";
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    // Group and mode differ from what a new file of root's would normally get, so a replacement
    // that lost them would show up in the attributes check below.
    ASSERT_EQ(chown(victim.c_str(), 0, privateGroup), 0);
    // Sticky folders that all may write into, one of root's and one of the other user's, and a
    // folder that all may write into without the sticky bit.
    const fs::path shared = folder / "shared", theirs = folder / "theirs", open = folder / "open";
    for (const fs::path& f : {shared, theirs, open})
        fs::create_directory(f);
    // The modes are set with chmod because the umask cuts those that create_directory gives.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 01777), 0);
    ASSERT_EQ(chown(theirs.c_str(), otherUser, otherGroup), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);

    plantLink(shared / "planted.wav", "../private/victim.wav", otherUser);
    plantLink(shared / "chain.wav", "planted.wav", 0);  // root's own link, to the planted one
    plantLink(shared / "dir", "../private", otherUser);
    plantLink(shared / "own.wav", "../private/own.wav", 0);
    plantLink(theirs / "link.wav", "../private/folder-owner.wav", otherUser);
    plantLink(open / "link.wav", "../private/open.wav", otherUser);

    const std::string refused = "Permission denied (a link that another user owns in a shared sticky folder is not followed)";
    struct Case {
        fs::path output;
        std::string written;  // in the private folder; "" when refused
    };
    // The chain case shows that every link on the way counts, not just the first, and the dir case
    // that a link in the middle of a path counts like one at its end. The last three are followed:
    // the link is the follower's own, the folder owner's, or in a folder without the sticky bit.
    for (const Case& c : {Case{shared / "planted.wav", ""}, Case{shared / "chain.wav", ""},
                          Case{shared / "dir" / "victim.wav", ""}, Case{shared / "own.wav", "own.wav"},
                          Case{theirs / "link.wav", "folder-owner.wav"}, Case{open / "link.wav", "open.wav"}}) {
        SCOPED_TRACE(c.output.string());
        const ChildResult result = run({"314151"}, c.output.string());
        if (c.written.empty()) {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "notica: cannot write " + c.output.string() + ": " + refused + "\n");
        } else {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            EXPECT_GT(readAudioFile((privateFolder / c.written).string()).frames.size(), 0u);
        }
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing a whole audio file.
    EXPECT_TRUE(fileText(victim) == "the victim's own file") << "the victim's file was replaced";
    EXPECT_EQ(attributesOf(victim), (Attributes{0, privateGroup, 0600}));
    // The victim and the three permitted outputs, nothing else: a refused run leaves no partial
    // file here. The link folders below must likewise have gained no names.
    EXPECT_EQ(namesIn(privateFolder), (std::set<std::string>{"victim.wav", "own.wav", "folder-owner.wav", "open.wav"}));
    EXPECT_EQ(namesIn(shared), (std::set<std::string>{"planted.wav", "chain.wav", "dir", "own.wav"}));
    EXPECT_EQ(namesIn(theirs), std::set<std::string>{"link.wav"});
    EXPECT_EQ(namesIn(open), std::set<std::string>{"link.wav"});
}

// The same ownership rule for regular files at the output path. Mode 0666 lets everyone write, so
// a refusal can come only from who owns the file and the folder. The other user's file is refused
// in root's sticky folder but replaced in that user's own.
TEST_F(SharedFolder, AFileAnotherUserOwnsInAStickyFolderIsNotReplaced)
{
    const fs::path shared = folder / "shared", theirs = folder / "theirs";
    fs::create_directory(shared);
    fs::create_directory(theirs);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 01777), 0);
    ASSERT_EQ(chown(theirs.c_str(), otherUser, otherGroup), 0);
    struct Case {
        fs::path output;
        uid_t owner;
        bool replaced;
    };
    for (const Case& c : {Case{shared / "planted.wav", otherUser, false}, Case{shared / "own.wav", 0, true},
                          Case{theirs / "folder-owner.wav", otherUser, true}}) {
        SCOPED_TRACE(c.output.string());
        std::ofstream(c.output) << "the old file";
        ASSERT_EQ(chown(c.output.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(c.output.c_str(), 0666), 0);
        const ChildResult result = run({"314151"}, c.output.string());
        if (c.replaced) {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_GT(readAudioFile(c.output.string()).frames.size(), 0u);
            // Root wrote the new content, yet the file still belongs to its former owner and group
            // with its former mode.
            EXPECT_EQ(attributesOf(c.output), (Attributes{c.owner, c.owner, 0666}));
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "notica: cannot write " + c.output.string()
                                      + ": Permission denied (a file that another user owns in a shared sticky folder is not replaced)\n");
            EXPECT_TRUE(fileText(c.output) == "the old file") << "the other user's file was replaced";
        }
    }
    EXPECT_EQ(namesIn(shared), (std::set<std::string>{"planted.wav", "own.wav"}));
    EXPECT_EQ(namesIn(theirs), std::set<std::string>{"folder-owner.wav"});
}

TEST_F(SharedFolder, AReplacedFileKeepsItsOwnerGroupAndModeWhereThisUserMayGiveThem)
{
    // The other user writes into the folder too.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    struct Case {
        std::string name;
        bool asOtherUser;
        bool inPrivateGroup;       // the other user's supplementary group
        bool exists;
        // Used only when exists is true; the cases for a new file leave it empty.
        Attributes before;
        mode_t umaskBits;
        Attributes after;
    };
    // In left.wav the writer cannot give privateGroup back, so the file falls to otherGroup and
    // the group digit drops from 6 to the 4 that others have: 0664 becomes 0644. open.wav shows
    // that the umask does not cut a replaced file's mode, while for new.wav 0666 less 027 leaves
    // 0640.
    const Case cases[] = {
        // root may give every owner and group.
        {"private.wav", false, false, true, {0, privateGroup, 0600}, 022, {0, privateGroup, 0600}},
        {"theirs.wav", false, false, true, {otherUser, otherGroup, 0640}, 022, {otherUser, otherGroup, 0640}},
        {"open.wav", false, false, true, {0, 0, 0666}, 077, {0, 0, 0666}},
        // The other user keeps a group it belongs to; one it has left gets no more than all others.
        {"member.wav", true, true, true, {otherUser, privateGroup, 0660}, 022, {otherUser, privateGroup, 0660}},
        {"left.wav", true, false, true, {otherUser, privateGroup, 0664}, 022, {otherUser, otherGroup, 0644}},
        // A new file: 0666 less the umask.
        {"new.wav", false, false, false, {}, 027, {0, 0, 0640}},
        {"new-open.wav", true, false, false, {}, 0, {otherUser, otherGroup, 0666}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / c.name;
        if (c.exists) {
            std::ofstream(path) << "the old file";
            ASSERT_EQ(chown(path.c_str(), c.before.owner, c.before.group), 0);
            ASSERT_EQ(chmod(path.c_str(), c.before.mode), 0);
        }
        const bool asOther = c.asOtherUser, inGroup = c.inPrivateGroup;
        const mode_t umaskBits = c.umaskBits;
        const ChildResult result = run({"314151"}, path.string(), [asOther, inGroup, umaskBits] {
            umask(umaskBits);
            if (!asOther)
                return;
            const gid_t groups[] = {privateGroup};
            // The order matters: after setuid the process is no longer root and may not change its
            // groups. A count of 0 clears the supplementary groups inherited from root. If a step
            // fails, exit status 126 makes the status assertion below fail, so the player never
            // runs under the wrong identity.
            if (setgroups(inGroup ? 1 : 0, groups) != 0 || setgid(otherGroup) != 0 || setuid(otherUser) != 0)
                _exit(126);
        });
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(attributesOf(path), c.after);
        EXPECT_GT(readAudioFile(path.string()).frames.size(), 0u);
    }
}

TEST_F(AudioFileProgram, APathIsWalkedAsTheKernelWalksIt)
{
    // The player follows the links itself, part by part: "." and "..", doubled slashes, links to
    // folders (whose ".." is the folder's real parent) and absolute links land where the kernel's
    // own walk would.
    fs::create_directories(folder / "sub" / "deep");
    // Here ".." must be resolved after the link: down/../up.wav lands in sub, the parent of deep.
    // Shortening the path as text would put it in the top folder.
    fs::create_symlink("sub/deep", folder / "down");
    fs::create_symlink(folder / "sub", folder / "absolute");
    struct Case {
        std::string output;
        std::string written;
    };
    for (const Case& c : {Case{"sub/../dot.wav", "dot.wav"}, Case{"./sub/./x.wav", "sub/x.wav"},
                          Case{"sub//y.wav", "sub/y.wav"}, Case{"down/z.wav", "sub/deep/z.wav"},
                          Case{"down/../up.wav", "sub/up.wav"}, Case{"absolute/deep/../a.wav", "sub/a.wav"}}) {
        SCOPED_TRACE(c.output);
        // Joining paths does not normalise them, so the dots and doubled slashes reach the player
        // as written.
        const ChildResult result = run({"31"}, (folder / c.output).string());
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_GT(readAudioFile((folder / c.written).string()).frames.size(), 0u);
    }
    // Depends on the loop having written dot.wav. It is a regular file, so stepping through it to
    // ".." has to fail, although the shortened text would name a valid e.wav.
    const ChildResult intoFile = run({"31"}, (folder / "dot.wav/.." / "e.wav").string());
    EXPECT_EQ(intoFile.status, 1);
    EXPECT_EQ(intoFile.err, "notica: cannot write " + (folder / "dot.wav/.." / "e.wav").string() + ": Not a directory\n");
    // An up.wav or e.wav at this level would mean that a path was shortened as text.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"sub", "down", "absolute", "dot.wav"}));
    EXPECT_EQ(namesIn(folder / "sub"), (std::set<std::string>{"deep", "x.wav", "y.wav", "up.wav", "a.wav"}));
}

TEST_F(AudioFileProgram, AWavPastFourGibIsWrittenAsRf64)
{
    // T32 L1 MN and 6000 notes: 12.5 hours, 4.32 GB of 16-bit frames. The header is read through
    // the player's own descriptor of the file while it writes, then a stop signal ends the run.
    const std::string output = (folder / "long.wav").string();
    // At T32 a quarter note takes 60/32 = 1.875 s and a whole note 7.5 s, so 6000 of them last
    // 45000 s. At 96000 bytes a second that is 4.32e9 bytes, just past 2^32 = 4294967296.
    ChildProcess child(noticaPath, {"--mml", "T32 L1 MN " + std::string(6000, 'C')},
                       {{"NOTICA_OUTPUT", output}, {"SDL_AUDIODRIVER", "nonexistent"}});
    std::string header;
    // Polls for at least five seconds before giving up, since the player needs time to open the
    // file and write its first bytes.
    for (int attempt = 0; attempt < 500 && header.size() < 12; ++attempt) {
        const fs::path fds = "/proc/" + std::to_string(child.pid()) + "/fd";
        // The player may close a descriptor or end between two steps. With an error code, a folder
        // or link that cannot be read gives an empty result and the next attempt goes on.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(fds, ignored)) {
            const std::string target = fs::read_symlink(entry.path(), ignored).string();
            // Keeps only descriptors whose target starts with the test's folder. The slash at the
            // end rules out a neighbour whose name merely begins the same way.
            if (target.rfind(folder.string() + "/", 0) != 0)
                continue;
            // Opening the /proc entry reaches the file whatever its name is at this moment, and
            // gives a separate file offset, so the player's writing is not disturbed. A read of
            // fewer than 12 bytes leaves header empty for another try.
            const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            char bytes[12];
            if (fd >= 0 && pread(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes))
                header.assign(bytes, sizeof bytes);
            if (fd >= 0)
                close(fd);
        }
        sleepSeconds(0.01);
    }
    // Stopped and waited for before the header is checked, so a failed assertion does not leave
    // the player writing gigabytes.
    child.sendSignal(SIGTERM);
    const ChildResult result = child.wait(20);
    ASSERT_EQ(header.size(), 12u) << "no file of the player's in " << folder;
    EXPECT_EQ(header.substr(0, 4), "RF64");
    EXPECT_EQ(header.substr(4, 4), std::string(4, '\xff'));  // the sizes are in the ds64 chunk
    EXPECT_EQ(header.substr(8, 4), "WAVE");
    EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
    EXPECT_EQ(result.err, "notica: writing " + output + " as RF64: a plain WAV holds at most 4 GiB\n");
    // An interrupted run must leave neither the output nor a partial file.
    EXPECT_TRUE(namesIn(folder).empty());
}

// The length is in milliseconds: 1500000000 gives 1.5e6 s, or 7.2e10 frames, against a limit of
// 2^36 = 68719476736. 1400000000 gives 6.72e10 and fits. The limit itself is about 397.7 hours at
// 48 kHz, shown rounded down in the message.
TEST_F(AudioFileProgram, AMelodyLongerThanFlacCountsIsRefusedBeforeWriting)
{
    // 1.5 million seconds: 7.2e10 frames at 48 kHz, past FLAC's 2^36; 1.4 million still fit.
    const std::string output = (folder / "long.flac").string();
    const ChildResult refused = run({"--beep", "-f", "440", "-l", "1500000000"}, output);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "notica: cannot write " + output + ": the melody is longer than a FLAC file holds (397 hours)\n");
    // Writing that many frames would take far longer, so a quick end shows that the length is
    // checked up front.
    EXPECT_LT(refused.seconds, 2.0);
    EXPECT_TRUE(namesIn(folder).empty());

    ChildProcess fits(noticaPath, {"--beep", "-f", "440", "-l", "1400000000"},
                      {{"NOTICA_OUTPUT", output}, {"SDL_AUDIODRIVER", "nonexistent"}});
    // Leaves time for the length check. A player that refused this length would have ended with
    // status 1 by itself, so ending by SIGTERM with no message shows that it was accepted.
    sleepSeconds(0.3);
    fits.sendSignal(SIGTERM);
    const ChildResult stopped = fits.wait(20);
    EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.err;
    EXPECT_EQ(stopped.err, "");
    EXPECT_TRUE(namesIn(folder).empty());
}

}  // namespace
