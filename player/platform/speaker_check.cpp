/*
 * Diagnoses why a PC speaker tone may not be heard and turns each finding into a line of text. The
 * check walks device nodes and sysfs for candidates, asks an open test which of them is usable,
 * then adds the mixer controls and a closing result line. The file system root, the controls and
 * the open test are passed in, so the check itself depends on nothing it fetches from ALSA or
 * opens for writing; runSpeakerCheck supplies the real ones, prints the lines and may sound a
 * tone. The flags canPlay and silenced are settled before the result line and later drive the exit
 * status.
 */
#include "speaker_check.h"

#include "signal_mask.h"

#include "speaker_device.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/input.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace notica {

namespace {

constexpr const char* ruleName = "70-notica-speaker.rules";
constexpr int checkToneHz = 880;
// Must stay below 1000, because playCheckTone puts the whole length into the nanoseconds field:
// 200 gives 200,000,000, and nanosleep rejects 1,000,000,000 or more.
constexpr long checkToneMilliseconds = 200;

struct Candidate {
    std::string node;  // /dev/input/eventN
    std::string name;  // the input device's name from sysfs, "" when unknown
};

// The event number of "eventN", -1 for any other name.
int eventNumber(const std::string& name)
{
    // Accepts "event" plus one to six digits, 6 to 11 characters in all, so the largest number is
    // 999999 and stoi below can neither overflow nor meet a non-digit.
    if (name.size() <= 5 || name.size() > 11 || name.compare(0, 5, "event") != 0
        || name.find_first_not_of("0123456789", 5) != std::string::npos)
        return -1;
    return std::stoi(name.substr(5));
}

// A file that is missing or cannot be read yields "", which the callers take as an unknown name.
std::string firstLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool sysfsTakesTones(const fs::path& eventDir)
{
    return sysfsReportsTones(eventDir / "device/capabilities/snd");
}

// The speaker's event nodes in the order NOTICA_OUTPUT=speaker tries them: by-path/*-event-spkr,
// then the event nodes whose input device reports SND_TONE in sysfs, in number order.
std::vector<Candidate> findCandidates(const std::string& root)
{
    const fs::path input = fs::path(root + "/dev/input");
    const fs::path classInput = fs::path(root + "/sys/class/input");
    std::vector<Candidate> found;
    // Looks for the node under root but records it as the system names it, without root. A speaker
    // reached both through by-path and through sysfs is kept once, at its earlier place.
    const auto add = [&](const std::string& eventName) {
        const std::string node = "/dev/input/" + eventName;
        std::error_code ec;
        if (!fs::exists(input / eventName, ec))
            return;
        if (std::none_of(found.begin(), found.end(), [&](const Candidate& c) { return c.node == node; }))
            found.push_back({node, firstLine(classInput / eventName / "device/name")});
    };

    // Directory iteration has no fixed order, so the links are collected and sorted first to make
    // the result repeatable.
    std::vector<std::string> spkrLinks;
    std::error_code ec;
    // With an error code passed in, a missing or unreadable folder gives an empty loop instead of
    // an exception; the other directory scans here rely on the same.
    for (const auto& entry : fs::directory_iterator(input / "by-path", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= 11 && name.compare(name.size() - 11, 11, "-event-spkr") == 0)
            spkrLinks.push_back(entry.path().string());
    }
    std::sort(spkrLinks.begin(), spkrLinks.end());
    for (const std::string& link : spkrLinks) {
        std::error_code linkError;
        // Only the last part of the link's target counts: "../event5" becomes "event5", which add
        // then looks up under root. A target that is not an event node is passed over.
        const fs::path target = fs::read_symlink(link, linkError);
        if (!linkError && eventNumber(target.filename().string()) >= 0)
            add(target.filename().string());
    }

    // The number comes first in the pair so that event2 sorts before event10, which plain name
    // order would reverse.
    std::vector<std::pair<int, std::string>> events;
    for (const auto& entry : fs::directory_iterator(classInput, ec)) {
        const std::string name = entry.path().filename().string();
        if (eventNumber(name) >= 0 && sysfsTakesTones(entry.path()))
            events.emplace_back(eventNumber(name), name);
    }
    std::sort(events.begin(), events.end());
    for (const auto& event : events)
        add(event.second);
    return found;
}

bool exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// Whether an input device reports SND_TONE in sysfs (it is there even without an event node).
bool toneInputDeviceExists(const std::string& root)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root + "/sys/class/input", ec)) {
        const std::string name = entry.path().filename().string();
        // Here the entry is the input device itself, so its capabilities lie directly below it;
        // sysfsTakesTones starts from an event node and has to go through "device" first.
        if (name.compare(0, 5, "input") == 0 && sysfsReportsTones(entry.path() / "capabilities/snd"))
            return true;
    }
    return false;
}

// The first file of root/etc/modprobe.d that blacklists pcspkr (or installs it as a no-op), as the
// system names it; "" when none does.
std::string blacklistingFile(const std::string& root)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root + "/etc/modprobe.d", ec)) {
        if (entry.path().extension() == ".conf")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            // Cuts a trailing comment. Without a '#', find returns npos and substr keeps the whole
            // line.
            line = line.substr(0, line.find('#'));
            std::istringstream words(line);
            // Words that a line lacks stay empty, so a blank line matches nothing. "blacklist
            // pcspkr" matches on two words, while "install pcspkr /bin/true" needs the third,
            // since an install line with another program may still load the module.
            std::string command, module, program;
            words >> command >> module >> program;
            std::replace(module.begin(), module.end(), '-', '_');
            const bool noOp = program == "/bin/true" || program == "/bin/false" || program == "true"
                           || program == "false";
            if (module == "pcspkr" && (command == "blacklist" || (command == "install" && noOp)))
                return "/etc/modprobe.d/" + file.filename().string();
        }
    }
    return {};
}

// The udev rules folder that holds the speaker rule, as the system names it; "" when none does.
std::string ruleFolder(const std::string& root)
{
    for (const char* folder : {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                               "/lib/udev/rules.d", "/usr/local/lib/udev/rules.d"}) {
        if (exists(root + folder + "/" + ruleName))
            return folder;
    }
    return {};
}

// Describes who may use the node, for the line about denied access. Ids without a passwd or group
// entry are shown as numbers, and a failed stat gives its reason instead.
std::string ownerText(const std::string& path)
{
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0)
        return "owner unknown: " + std::string(std::strerror(errno));
    const passwd* user = getpwuid(st.st_uid);
    const group* grp = getgrgid(st.st_gid);
    // The mask leaves at most four octal digits, such as 0660, so the text and its terminator fit.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "owner " + (user ? std::string(user->pw_name) : std::to_string(st.st_uid)) + ", group "
           + (grp ? std::string(grp->gr_name) : std::to_string(st.st_gid)) + ", mode " + mode;
}

// Counts the lines that open a card's entry. In " 0 [PCH" the digits start at 1 and end at 2,
// where " [" follows, so it counts; an indented description line that starts with a letter does
// not. A file that cannot be opened gives 0.
int soundCardCount(const std::string& root)
{
    std::ifstream cards(root + "/proc/asound/cards");
    int count = 0;
    std::string line;
    while (std::getline(cards, line)) {
        const std::size_t digits = line.find_first_not_of(' ');
        if (digits == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[digits])))
            continue;
        const std::size_t after = line.find_first_not_of("0123456789", digits);
        if (after != std::string::npos && line.compare(after, 2, " [") == 0)
            ++count;
    }
    return count;
}

// Words one control's state and, when it is muted or at its minimum, adds the amixer command that
// undoes just that.
std::string controlLine(const BeepControl& c, bool& silent)
{
    const bool muted = c.hasSwitch && !c.switchedOn;
    // Compared with the control's own minimum, as a mixer range need not start at 0.
    const bool atZero = c.hasVolume && c.volume <= c.minVolume;
    // Only ever raises the flag, so one silent control marks the check as silenced even when later
    // controls are on.
    silent = silent || muted || atZero;
    std::string line = "mixer: \"" + c.name + "\" on card " + std::to_string(c.card) + " (" + c.cardName + ")";
    const std::string amixer = "amixer -c " + std::to_string(c.card) + " set '" + c.name + "'";
    if (muted && atZero)
        return line + " is muted and at zero: " + amixer + " 80% unmute";
    if (muted)
        return line + " is muted: " + amixer + " unmute";
    if (atZero)
        return line + " is at zero: " + amixer + " 80%";
    if (c.hasVolume)
        return line + " is on, at " + std::to_string(c.volume) + " of " + std::to_string(c.maxVolume);
    return line + " is on";
}

// Keeps the stop signals from ending the process between two calls, so that a tone that is switched
// on is always switched off; a signal that came meanwhile acts once the block ends.
struct SignalHold : SignalMask {
    SignalHold() : SignalMask(SIG_BLOCK, {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {}
};

// Sounds the check's tone on the device; "" or the error.
std::string playCheckTone(const std::string& path)
{
    SignalHold hold;  // ends after the device is closed
    Result<std::unique_ptr<SpeakerDevice>> opened = SpeakerDevice::openPath(path);
    if (!opened)
        return opened.error();
    const std::unique_ptr<SpeakerDevice>& device = *opened;
    // A Busy write leaves error() empty, because nothing failed on the device; the fixed text
    // covers that case.
    const auto refused = [&] { return device->error().empty() ? "it takes no event now" : device->error(); };
    if (device->setTone(checkToneHz) != SpeakerWrite::Written)
        return refused();
    timespec length = {0, checkToneMilliseconds * 1000000L};
    // When a signal that is not held interrupts the sleep, nanosleep stores the remaining time in
    // length, so the next round sleeps only the rest and the tone keeps its full duration.
    while (nanosleep(&length, &length) != 0 && errno == EINTR) {
    }
    // Switched off here and not left to the destructor, which has no way to report a refusal.
    // After success the destructor sees 0 as the last value and sends nothing more.
    if (device->setTone(0) != SpeakerWrite::Written)
        return refused();
    return {};
}

}  // namespace

// Walks the cards and gathers the matching controls of each. A card whose mixer cannot be opened
// or loaded adds nothing and does not stop the walk.
std::vector<BeepControl> readBeepControls()
{
    std::vector<BeepControl> controls;
    int card = -1;
    // Starting from -1 asks ALSA for the first card; it sets card back to -1 after the last one,
    // which ends the loop.
    while (snd_card_next(&card) == 0 && card >= 0) {
        snd_mixer_t* mixer = nullptr;
        if (snd_mixer_open(&mixer, 0) < 0)
            continue;
        const std::string device = "hw:" + std::to_string(card);
        char* cardName = nullptr;
        if (snd_mixer_attach(mixer, device.c_str()) == 0 && snd_mixer_selem_register(mixer, nullptr, nullptr) == 0
            && snd_mixer_load(mixer) == 0) {
            snd_card_get_name(card, &cardName);
            for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer); elem; elem = snd_mixer_elem_next(elem)) {
                const std::string name = snd_mixer_selem_get_name(elem);
                if (name != "Beep" && name != "PC Beep" && name != "PC Speaker")
                    continue;
                BeepControl control;
                control.card = card;
                // Copied into a string, because the C string is freed once this card is done. The
                // device name, such as "hw:0", stands in when ALSA gave no name.
                control.cardName = cardName ? cardName : device;
                control.name = name;
                control.hasSwitch = snd_mixer_selem_has_playback_switch(elem);
                // If the switch cannot be read, switchedOn keeps its default of true, so a failed
                // read is not reported as muted.
                int on = 1;
                if (control.hasSwitch && snd_mixer_selem_get_playback_switch(elem, SND_MIXER_SCHN_MONO, &on) == 0)
                    control.switchedOn = on != 0;
                // Set only when both the range and the current volume were read; otherwise the
                // numbers are ignored, and controlLine cannot mistake their zero defaults for
                // silence.
                control.hasVolume = snd_mixer_selem_has_playback_volume(elem)
                                 && snd_mixer_selem_get_playback_volume_range(elem, &control.minVolume, &control.maxVolume) == 0
                                 && snd_mixer_selem_get_playback_volume(elem, SND_MIXER_SCHN_MONO, &control.volume) == 0;
                controls.push_back(control);
            }
        }
        // snd_card_get_name allocates the name and leaves freeing it to the caller; free accepts
        // the null pointer of a card that was not loaded.
        std::free(cardName);
        snd_mixer_close(mixer);
    }
    // Releases the configuration ALSA caches globally, which is possible now that each mixer
    // opened above is closed.
    snd_config_update_free_global();
    return controls;
}

int openErrorForTones(const std::string& path)
{
    int fd;
    do {
        // O_NONBLOCK keeps the check from waiting on the node, and O_NOCTTY keeps a terminal from
        // becoming the process's controlling one.
        fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    struct stat st = {};
    // ENOTTY stands for any node that opened but is not a character device taking tones;
    // checkSpeaker gives that value its own wording.
    const bool tones = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && takesTones(fd);
    close(fd);
    return tones ? 0 : ENOTTY;
}

SpeakerCheck checkSpeaker(const std::string& root, const std::vector<BeepControl>& controls,
                          const SpeakerOpenTest& openError)
{
    SpeakerCheck check;
    const std::vector<Candidate> candidates = findCandidates(root);
    if (candidates.empty()) {
        std::string line = "speaker: no event device in /dev/input takes tones: ";
        // The causes are tried from the nearest to the furthest: a loaded module rules out a
        // blacklist as the reason, and the blacklist is searched only when the module is absent.
        if (exists(root + "/sys/module/pcspkr")) {
            line += toneInputDeviceExists(root)
                        ? "the speaker's input device has no event node, the evdev module is not loaded "
                          "(sudo modprobe evdev)"
                        : "the pcspkr module is loaded but found no speaker on this machine";
        } else if (const std::string file = blacklistingFile(root); !file.empty()) {
            line += "the pcspkr module is not loaded, and " + file
                  + " blacklists it (remove that line, then: sudo modprobe pcspkr)";
        } else {
            line += "the pcspkr module is not loaded (sudo modprobe pcspkr)";
        }
        check.lines.push_back(line);
    } else {
        // The first candidate that opens wins; if none does, the first one is reported with its
        // own error. With EACCES on event3 and success on event7, event7 is chosen and firstError
        // returns to 0; with ENOTTY on event7 instead, event3 and EACCES remain.
        int firstError = 0;
        const Candidate* chosen = nullptr;
        for (const Candidate& c : candidates) {
            // The open test gets the path without root, while ownerText below needs root put in
            // front to reach the same node.
            const int error = openError(c.node);
            if (error == 0) {
                chosen = &c;
                firstError = 0;
                break;
            }
            if (!chosen) {
                chosen = &c;
                firstError = error;
            }
        }
        // Filled in even when access is refused, so a non-empty path alone does not mean that a
        // tone can be played; canPlay says that.
        check.devicePath = chosen->node;
        check.lines.push_back("speaker: " + chosen->node + " takes tones"
                              + (chosen->name.empty() ? "" : " (" + chosen->name + ")"));
        if (firstError == 0) {
            check.canPlay = true;
            check.lines.push_back("access: this user can write to " + chosen->node);
        } else if (firstError == ENOTTY) {
            check.lines.push_back("access: " + chosen->node + " takes no tones when opened (EV_SND/SND_TONE)");
        } else {
            check.lines.push_back("access: this user cannot write to " + chosen->node + ": "
                                  + std::strerror(firstError) + " (" + ownerText(root + chosen->node) + ")");
            const std::string folder = ruleFolder(root);
            check.lines.push_back(
                folder.empty()
                    ? std::string("udev: the rule ") + ruleName
                          + " is not installed: the notica package puts it in /usr/lib/udev/rules.d, to give the user"
                            " at the seat access; then: sudo udevadm trigger --subsystem-match=input"
                    : std::string("udev: the rule ") + ruleName + " is installed in " + folder
                          + "; it applies from the next boot, or now after: sudo udevadm trigger --subsystem-match=input");
            check.lines.push_back("group: or join the group input: sudo usermod -aG input $USER, then log in "
                                  "again (this opens every input device to your programs, the keyboard too)");
        }
    }

    if (controls.empty()) {
        // The card count only picks the wording here; it separates a machine without cards from
        // one whose cards lack such a control.
        check.lines.push_back(soundCardCount(root) == 0
                                  ? "mixer: no sound card, so no mixer control stands in the way"
                                  : "mixer: no sound card has a Beep or PC Speaker control, so none stands in the way");
    }
    for (const BeepControl& c : controls)
        check.lines.push_back(controlLine(c, check.silenced));

    // Lack of access outranks silence: without a playable device the mixer's state makes no
    // difference to the result.
    if (!check.canPlay)
        check.lines.push_back("result: no tone can be played");
    else if (check.silenced)
        check.lines.push_back("result: tones go to " + check.devicePath
                              + ", but the sound card's beep control keeps them silent");
    else
        check.lines.push_back("result: a tone can be played on " + check.devicePath);
    return check;
}

int runSpeakerCheck(bool play)
{
    const SpeakerCheck check = checkSpeaker("", readBeepControls(), openErrorForTones);
    for (const std::string& line : check.lines)
        std::printf("%s\n", line.c_str());
    // A silenced speaker gives 1, although the tone is still sent below when play is set.
    int status = check.canPlay && !check.silenced ? 0 : 1;
    if (play && check.canPlay) {
        // Pushes the findings out before the tone, so that a reader of piped output has them while
        // it sounds.
        std::fflush(stdout);
        const std::string error = playCheckTone(check.devicePath);
        if (error.empty()) {
            std::printf("play: %s %d Hz for %.1f s %s %s\n", check.silenced ? "sent" : "sounded", checkToneHz,
                        static_cast<double>(checkToneMilliseconds) / 1000, check.silenced ? "to" : "on",
                        check.devicePath.c_str());
        } else {
            std::printf("play: no tone: %s\n", error.c_str());
            // The tone is a stronger test than the check: a refused write turns a status of 0 into
            // 1.
            status = 1;
        }
    } else if (play) {
        std::printf("play: no tone\n");
    }
    // Buffered output may fail only when flushed, for example on a full disk, and ferror also
    // catches an earlier failed write. Either one overrides the status, since the findings did not
    // arrive whole.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "notica: cannot write to stdout: %s\n", std::strerror(errno));
        return 1;
    }
    return status;
}

}  // namespace notica
