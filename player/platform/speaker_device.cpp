/*
 * Finds, opens and drives the PC speaker by writing single input events to its descriptor. Both
 * ways of opening run the same non-blocking open and then check the node's type, and its tone
 * support when it is a character device, before a SpeakerDevice takes over the descriptor. From
 * then on setTone records the last value that was fully written and the first error, and the
 * destructor reads both to decide whether an off event is still due before it closes the
 * descriptor.
 */
#include "speaker_device.h"

#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace notica {

namespace {

constexpr const char* accessHint =
    "the udev rule 70-notica-speaker.rules gives the user at the seat access; or join the input group: "
    "sudo usermod -aG input $USER, then log in again";

// The kernel fills its capability bitmaps as arrays of unsigned long, so the word size must follow
// the platform: 64 bits or 32.
constexpr std::size_t bitsPerLong = 8 * sizeof(unsigned long);

// With 64-bit words, bit 70 is bit 6 of word 1. The caller must supply an array long enough for
// the bit.
bool testBit(const unsigned long* bits, unsigned bit)
{
    return (bits[bit / bitsPerLong] >> (bit % bitsPerLong)) & 1UL;
}

int openForEvents(const std::string& path)
{
    for (;;) {
        // With O_NONBLOCK, opening a FIFO that has no reader fails at once with ENXIO instead of
        // waiting; openPath turns that into its own message.
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

// Whether sysfs says the event node eventN takes tones, for a node this user may not open.
bool sysfsSaysTakesTones(const std::string& nodeName)
{
    return sysfsReportsTones("/sys/class/input/" + nodeName + "/device/capabilities/snd");
}

std::vector<std::string> byPathSpeakers(const std::string& inputDir)
{
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(inputDir + "/by-path", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= 11 && name.compare(name.size() - 11, 11, "-event-spkr") == 0)
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::pair<int, std::string>> eventNodes(const std::string& inputDir)
{
    std::vector<std::pair<int, std::string>> nodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(inputDir, ec)) {
        const std::string name = entry.path().filename().string();
        // At most six digits pass, so stoi cannot overflow; the number leads the pair to put
        // event2 before event10.
        if (name.size() > 5 && name.compare(0, 5, "event") == 0
            && name.find_first_not_of("0123456789", 5) == std::string::npos && name.size() < 12)
            nodes.emplace_back(std::stoi(name.substr(5)), name);
    }
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

}  // namespace

bool sysfsReportsTones(const std::string& sndCapabilitiesPath)
{
    std::ifstream caps(sndCapabilitiesPath);
    unsigned long bits = 0;
    // The file holds hexadecimal text. SND_TONE is bit 2, so "6" (binary 110) reports tones and
    // "2" does not; a failed read gives false.
    return caps >> std::hex >> bits && ((bits >> SND_TONE) & 1UL);
}

bool takesTones(int fd)
{
    // Dividing and adding one rounds up to enough words for the highest bit number, and the zeros
    // cover what the kernel does not fill in.
    unsigned long eventBits[EV_MAX / bitsPerLong + 1] = {};
    if (ioctl(fd, EVIOCGBIT(0, sizeof eventBits), eventBits) < 0 || !testBit(eventBits, EV_SND))
        return false;
    unsigned long soundBits[SND_MAX / bitsPerLong + 1] = {};
    return ioctl(fd, EVIOCGBIT(EV_SND, sizeof soundBits), soundBits) >= 0 && testBit(soundBits, SND_TONE);
}

bool namesSpeakerOutput(const std::string& setting)
{
    // Tested before the file system, so the word keeps its meaning whatever the working directory
    // contains.
    if (setting == "speaker")
        return true;
    struct stat st = {};
    return stat(setting.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
}

namespace {
// The one event the speaker takes: its pitch, 0 for off.
input_event toneEvent(int valueHz)
{
    input_event event = {};
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = valueHz;
    return event;
}
}  // namespace

SpeakerDevice::SpeakerDevice(int fd, std::string path) : fd_(fd), path_(std::move(path))
{
    // The off event is handed over before any tone can be set, so there is no moment when the
    // speaker sounds without it.
    const input_event off = toneEvent(0);
    switchOffOnCrash_.writeBytes(fd_, &off, sizeof off);
}

SpeakerDevice::~SpeakerDevice()
{
    // The initial -1 counts as not off, so a device that was never used still gets an off event.
    // After a failed write nothing more is sent.
    if (error_.empty() && lastValueHz_ != 0)
        setTone(0);
    close(fd_);
}

Result<std::unique_ptr<SpeakerDevice>> SpeakerDevice::openFirst()
{
    const std::string inputDir = "/dev/input";
    std::string denied;  // the speaker this user may not open, when one was seen
    const auto tryNode = [&](const std::string& path, bool knownSpeaker) -> std::unique_ptr<SpeakerDevice> {
        const int fd = openForEvents(path);
        if (fd < 0) {
            // A refusal is remembered only for a node known to be a speaker, and only the first;
            // otherwise a keyboard this user may not open would be reported as the speaker.
            if ((errno == EACCES || errno == EPERM) && knownSpeaker && denied.empty())
                denied = path;
            return nullptr;
        }
        struct stat st = {};
        if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !takesTones(fd)) {
            close(fd);
            return nullptr;
        }
        return std::unique_ptr<SpeakerDevice>(new SpeakerDevice(fd, path));
    };
    for (const std::string& path : byPathSpeakers(inputDir)) {
        if (auto device = tryNode(path, true))
            return device;
    }
    for (const auto& [number, name] : eventNodes(inputDir)) {
        if (auto device = tryNode(inputDir + "/" + name, sysfsSaysTakesTones(name)))
            return device;
    }
    // Reached only when no node could be used, so a denied speaker does not hide a later one that
    // opens.
    if (!denied.empty())
        return Failure{"cannot open the PC speaker " + denied + ": " + std::strerror(EACCES) + " (" + accessHint + ")"};
    return Failure{"no PC speaker found: no device in " + inputDir
                   + " takes tones (the pcspkr module may not be loaded: sudo modprobe pcspkr)"};
}

Result<std::unique_ptr<SpeakerDevice>> SpeakerDevice::openPath(const std::string& path)
{
    std::string error;
    const int fd = openForEvents(path);
    if (fd < 0) {
        // Saved because the stat below may overwrite errno.
        const int openErrno = errno;
        // Zeroed so that after a failed stat neither type test matches and the plain message is
        // used.
        struct stat st = {};
        const bool fifo = stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        if (openErrno == ENXIO && fifo)
            error = "cannot write to " + path + ": no process reads the FIFO";
        else if (openErrno == ENXIO && S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 0))
            error = "cannot open " + path + ": " + std::strerror(openErrno) + " (the player has no controlling terminal)";
        else if (openErrno == EACCES || openErrno == EPERM)
            error = "cannot open the PC speaker " + path + ": " + std::strerror(openErrno) + " (" + accessHint + ")";
        else
            error = "cannot open " + path + ": " + std::strerror(openErrno);
        return Failure{error};
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
    } else if (S_ISCHR(st.st_mode) && !takesTones(fd)) {
        error = path + " is not a PC speaker: it takes no tones (EV_SND/SND_TONE)";
    } else if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        error = path + " is neither a PC speaker nor a FIFO";
    } else {
        // The new object now owns fd; each rejected case instead falls through to the close below.
        return std::unique_ptr<SpeakerDevice>(new SpeakerDevice(fd, path));
    }
    close(fd);
    return Failure{error};
}

std::string SpeakerDevice::name() const
{
    return "the speaker " + path_;
}

SpeakerWrite SpeakerDevice::setTone(int valueHz)
{
    const input_event event = toneEvent(valueHz);
    ssize_t written;
    do {
        written = write(fd_, &event, sizeof event);
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(sizeof event)) {
        // Updated only after a whole event: if an off event meets a full FIFO, the old pitch stays
        // recorded and the destructor tries once more.
        lastValueHz_ = valueHz;
        return SpeakerWrite::Written;
    }
    // A FIFO that is full: the event, below PIPE_BUF, went not at all.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return SpeakerWrite::Busy;
    // Keeps the first error, as later failures tend to be its consequences; errno is saved before
    // building the text can change it.
    if (error_.empty()) {
        const int writeErrno = errno;
        error_ = "cannot write to " + name() + ": "
                 + (written < 0 ? std::string(std::strerror(writeErrno)) : "a short write (" + std::to_string(written) + " bytes)");
    }
    return SpeakerWrite::Failed;
}

}  // namespace notica
