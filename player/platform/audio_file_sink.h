#pragma once
// The audio file output: frames go through libsndfile into a temporary file beside the one asked
// for, which takes the file's name only once it is complete. So a failure or a stop never leaves
// half a file under that name.

#include "offline_tone_output.h"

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
    // Creates the temporary file for a mono file at sampleRate that will be named path. Returns
    // nullptr with the reason (errno's text or libsndfile's message) in error when that fails.
    static std::unique_ptr<AudioFileSink> create(const std::string& path, AudioFileType type,
                                                 int sampleRate, std::string& error);
    // Removes the temporary file unless commit() succeeded.
    ~AudioFileSink() override;
    AudioFileSink(const AudioFileSink&) = delete;
    AudioFileSink& operator=(const AudioFileSink&) = delete;

    bool write(const float* frames, std::size_t frameCount) override;

    // Completes the file and gives it its name. Returns false with the reason in error; the
    // temporary file is removed then.
    bool commit(std::string& error);
    // Closes and removes the temporary file; safe to call more than once.
    void discard();

    // The reason of the first failed write, "" when none failed.
    const std::string& writeError() const { return writeError_; }

private:
    struct File;
    AudioFileSink(const std::string& path, AudioFileType type, std::string tempPath, int fd, File* file);
    std::string path_;
    AudioFileType type_;
    std::string tempPath_;
    int fd_;
    File* file_;
    std::string writeError_;
    bool wroteFrames_ = false;
};

}  // namespace notica
