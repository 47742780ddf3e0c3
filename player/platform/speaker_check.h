#pragma once
// `notica --check-speaker`: what stands between the user and the PC speaker (no device that takes
// tones, the pcspkr module not loaded or blacklisted, no write access, a muted or silent beep
// control on the sound card), one line each with what to do about it.

#include <functional>
#include <string>
#include <vector>

namespace notica {

// One sound card's mixer control that carries the PC speaker's beep ("Beep", "PC Beep", "PC Speaker").
struct BeepControl {
    int card = 0;
    std::string cardName;
    std::string name;
    bool hasSwitch = false;
    bool switchedOn = true;
    bool hasVolume = false;
    long volume = 0;
    long minVolume = 0;
    long maxVolume = 0;
};

// The beep controls of every sound card, read with ALSA's mixer API; empty when there is no card or a
// card's mixer cannot be read.
std::vector<BeepControl> readBeepControls();

// Whether the event node at a path (as the system sees it) can be opened for writing and takes tones:
// 0, or the errno that stands in the way (ENOTTY for a device that takes no tones).
using SpeakerOpenTest = std::function<int(const std::string& path)>;

// The open test of the running system: opens the node for writing and asks it for SND_TONE.
int openErrorForTones(const std::string& path);

struct SpeakerCheck {
    std::vector<std::string> lines;  // one finding each, with its remedy
    std::string devicePath;          // the speaker found ("/dev/input/eventN"), "" when none
    bool canPlay = false;            // the speaker was found and this user can write to it
    bool silenced = false;           // a beep control is muted or at zero
};

// Looks at the system under `root` ("" for the running one): root/dev/input (by-path/*-event-spkr,
// then event* in number order), root/sys (class/input, module/pcspkr), root/etc/modprobe.d, the udev
// rules folders and root/proc/asound/cards; `controls` are the cards' beep controls. Paths in the
// lines are those of the system, without root. Reads only; never fails: what it cannot read, it
// reports.
SpeakerCheck checkSpeaker(const std::string& root, const std::vector<BeepControl>& controls,
                          const SpeakerOpenTest& openError);

// Runs the check on this system and prints its lines on stdout; with `play`, sounds a short tone on
// the speaker found and says so. Returns the exit status: 0 when a tone can be played and no beep
// control silences it, 1 otherwise.
int runSpeakerCheck(bool play);

}  // namespace notica
