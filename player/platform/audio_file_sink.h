#pragma once
// The audio file output: frames go through libsndfile into a file without a name in the folder of
// the one asked for (O_TMPFILE; where the file system lacks it, a short hidden temporary name), which
// takes the file's name only once it is complete and on disk. So a failure or a stop never leaves
// half a file under that name, nor a temporary beside it. A file it replaces keeps its owner, group
// and permissions as far as this user may give them; what others put in a shared sticky folder is
// trusted only where the kernel's protected_symlinks and protected_regular rules would trust it.

#include "render_melody.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace notica {

enum class AudioFileType { Wav, Flac, OggVorbis };

// The type named by the path's extension (.wav, .flac, .ogg, in any case); nullopt for any other.
std::optional<AudioFileType> audioFileTypeFor(std::string_view path);

// How the frames of a file of a type are stored. A WAV whose RIFF sizes (32 bits) cannot count its
// bytes is written as RF64, the same file with 64-bit sizes.
enum class AudioContainer { Wav, Rf64, Flac, OggVorbis };

// The container for frameCount mono 16-bit frames (Ogg Vorbis: encoded) of the given type; nullopt
// where the type cannot hold that many (FLAC counts at most 2^36 - 1 frames).
std::optional<AudioContainer> containerFor(AudioFileType type, std::int64_t frameCount);

// The most frames a plain WAV holds: the RIFF size, 36 bytes of header and 2 a frame, fits 32 bits.
inline constexpr std::int64_t maxWavFrames = (0xFFFF'FFFFLL - 36) / 2;
// The most frames FLAC's stream information counts (36 bits).
inline constexpr std::int64_t maxFlacFrames = (std::int64_t{1} << 36) - 1;

class AudioFileSink : public FrameSink {
public:
    // Creates the unnamed file for a mono file at sampleRate in that container that will be named
    // path. Where path (or a folder on its way) is a symbolic link, the file it names gets replaced
    // (in that file's folder) and the link stays. A link, or a file, that another user owns in a
    // sticky folder that all may write into is not followed, or replaced, unless that user owns
    // the folder too (the kernel's protected_symlinks and protected_regular rules).
    // Returns nullptr with the reason (errno's text or libsndfile's message) in error when that
    // fails, also when a file is there that this user could not open for writing (EACCES).
    static std::unique_ptr<AudioFileSink> create(const std::string& path, AudioContainer container,
                                                 int sampleRate, std::string& error);
    // Removes the unnamed file unless commit() succeeded.
    ~AudioFileSink() override;
    AudioFileSink(const AudioFileSink&) = delete;
    AudioFileSink& operator=(const AudioFileSink&) = delete;

    // False once any write to the file failed (the reason in writeError()).
    bool write(const float* frames, std::size_t frameCount) override;

    // Completes the file, puts it on disk (fsync) and gives it its name, replacing a file there,
    // whose owner, group and permission bits it takes where this user may set them (a group it
    // cannot take gets no more than all others); a new file has 0666 less the umask. Returns false
    // with the reason in error; the unnamed file is removed then and a file that had the name
    // before stays as it was.
    bool commit(std::string& error);
    // Closes and removes the unnamed file; safe to call more than once.
    void discard();

    // The reason of the first failed write (errno's text), "" when none failed.
    const std::string& writeError() const { return writeError_; }

    struct File;  // the file descriptor behind libsndfile's virtual I/O

private:
    AudioFileSink(AudioContainer container, std::unique_ptr<File> file);
    AudioContainer container_;
    std::unique_ptr<File> file_;
    std::string writeError_;
    bool wroteFrames_ = false;
};

}  // namespace notica
