#pragma once
// The PC speaker's event device (the kernel's pcspkr input driver), or a FIFO that stands in for it:
// found, opened, checked for tones and written one whole `struct input_event` {EV_SND, SND_TONE, Hz}
// at a time, never waiting: the event device takes every event at once, and a full FIFO refuses it.
// The kernel has one speaker: every program that writes to it sets the same pitch.

#include "crash_undo.h"
#include "result.h"
#include "speaker_tone_output.h"

#include <memory>
#include <string>

namespace notica {

class SpeakerDevice : public Speaker {
public:
    // The first event device that takes tones (EV_SND with SND_TONE): /dev/input/by-path/*-event-spkr
    // first, then /dev/input/event* in number order. The failure's line says that there is none (the
    // pcspkr module may not be loaded) or that the user may not open it (naming the device and how
    // to get access).
    static Result<std::unique_ptr<SpeakerDevice>> openFirst();
    // A character device, which must take tones, or a FIFO, which must have a reader (it is opened
    // without waiting for one); the failure's line says why not.
    static Result<std::unique_ptr<SpeakerDevice>> openPath(const std::string& path);
    // Switches the speaker off (unless a write failed before or it is off already; a full FIFO
    // refuses it) and closes it.
    ~SpeakerDevice() override;
    SpeakerDevice(const SpeakerDevice&) = delete;
    SpeakerDevice& operator=(const SpeakerDevice&) = delete;

    // Writes one event without waiting: Busy when the FIFO is full (nothing written), Failed on an
    // error or a short write, with error() saying which.
    SpeakerWrite setTone(int valueHz) override;
    std::string error() const override { return error_; }
    std::string name() const override;

private:
    SpeakerDevice(int fd, std::string path);

    int fd_;
    CrashUndo switchOffOnCrash_;  // a crash switches the speaker off too
    std::string path_;
    std::string error_;
    int lastValueHz_ = -1;  // -1 before the first event
};

// Whether NOTICA_OUTPUT names the speaker: "speaker", or an existing character device or FIFO (a
// symbolic link is followed).
bool namesSpeakerOutput(const std::string& setting);

// Whether the open descriptor is an input device that reports EV_SND with SND_TONE (EVIOCGBIT).
bool takesTones(int fd);

// Whether an input device's sysfs file capabilities/snd (its path) reports SND_TONE; false when it
// cannot be read. Tells a node this user may not open.
bool sysfsReportsTones(const std::string& sndCapabilitiesPath);

}  // namespace notica
