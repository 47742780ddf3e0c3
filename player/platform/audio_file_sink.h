#pragma once
// The audio file output: frames go through libsndfile into a file without a name in the folder of
// the one asked for (O_TMPFILE; where the file system lacks it, a short hidden temporary name), which
// takes the file's name only once it is complete and on disk. So a failure or a stop never leaves
// half a file under that name, nor a temporary beside it.

#include "render_melody.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace notica {

enum class AudioFileType { Wav, Flac, OggVorbis };

// The type named by the path's extension (.wav, .flac, .ogg, in any case); nullopt for any other.
std::optional<AudioFileType> audioFileTypeFor(std::string_view path);

class AudioFileSink : public FrameSink {
public:
    // Creates the unnamed file for a mono file at sampleRate that will be named path; where path is a
    // symbolic link, the file it names gets replaced (in that file's folder) and the link stays.
    // Returns nullptr with the reason (errno's text or libsndfile's message) in error when that
    // fails, also when a file is there that this user could not open for writing (EACCES).
    static std::unique_ptr<AudioFileSink> create(const std::string& path, AudioFileType type,
                                                 int sampleRate, std::string& error);
    // Removes the unnamed file unless commit() succeeded.
    ~AudioFileSink() override;
    AudioFileSink(const AudioFileSink&) = delete;
    AudioFileSink& operator=(const AudioFileSink&) = delete;

    // False once any write to the file failed (the reason in writeError()).
    bool write(const float* frames, std::size_t frameCount) override;

    // Completes the file, puts it on disk (fsync) and gives it its name, replacing a file there.
    // Returns false with the reason in error; the unnamed file is removed then and a file that had
    // the name before stays as it was.
    bool commit(std::string& error);
    // Closes and removes the unnamed file; safe to call more than once.
    void discard();

    // The reason of the first failed write (errno's text), "" when none failed.
    const std::string& writeError() const { return writeError_; }

    struct File;  // the file descriptor behind libsndfile's virtual I/O

private:
    AudioFileSink(const std::string& path, AudioFileType type, std::unique_ptr<File> file);
    std::string path_;
    AudioFileType type_;
    std::unique_ptr<File> file_;
    std::string writeError_;
    bool wroteFrames_ = false;
};

}  // namespace notica
