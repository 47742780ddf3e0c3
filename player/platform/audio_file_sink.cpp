#include "audio_file_sink.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace notica {

struct AudioFileSink::File {
    SNDFILE* handle = nullptr;
};

namespace {

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lower;
}

int sndfileFormat(AudioFileType type)
{
    switch (type) {
    case AudioFileType::Wav:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case AudioFileType::Flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFileType::OggVorbis:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    }
    return 0;
}

}  // namespace

std::optional<AudioFileType> audioFileTypeFor(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    const std::string extension = lowerCase(name.substr(dot + 1));
    if (extension == "wav")
        return AudioFileType::Wav;
    if (extension == "flac")
        return AudioFileType::Flac;
    if (extension == "ogg")
        return AudioFileType::OggVorbis;
    return std::nullopt;
}

std::unique_ptr<AudioFileSink> AudioFileSink::create(const std::string& path, AudioFileType type,
                                                     int sampleRate, std::string& error)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tempPath = (slash == std::string::npos ? std::string() : folder) + "." + name + ".XXXXXX";
    const int fd = mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    // mkostemp creates the file for its owner only; the finished file gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = sndfileFormat(type);
    SNDFILE* handle = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!handle) {
        error = sf_strerror(nullptr);
        close(fd);
        unlink(tempPath.c_str());
        return nullptr;
    }
    // The band-limited square overshoots a little: clip rather than wrap around.
    sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return std::unique_ptr<AudioFileSink>(new AudioFileSink(path, type, std::move(tempPath), fd, new File{handle}));
}

AudioFileSink::AudioFileSink(const std::string& path, AudioFileType type, std::string tempPath, int fd, File* file)
    : path_(path), type_(type), tempPath_(std::move(tempPath)), fd_(fd), file_(file)
{
}

AudioFileSink::~AudioFileSink()
{
    discard();
    delete file_;
}

bool AudioFileSink::write(const float* frames, std::size_t frameCount)
{
    if (!file_->handle || !writeError_.empty())
        return false;
    const sf_count_t written = sf_writef_float(file_->handle, frames, static_cast<sf_count_t>(frameCount));
    if (written != static_cast<sf_count_t>(frameCount)) {
        writeError_ = sf_strerror(file_->handle);
        if (writeError_.empty())
            writeError_ = "write failed";
        return false;
    }
    wroteFrames_ = wroteFrames_ || frameCount > 0;
    return true;
}

bool AudioFileSink::commit(std::string& error)
{
    if (!writeError_.empty()) {
        error = writeError_;
        discard();
        return false;
    }
    if (!file_->handle) {
        error = "the file was discarded";
        return false;
    }
    // libsndfile writes a FLAC header only with the first frames; an empty melody still makes a
    // file that opens (its length reads as unknown, and it decodes to no frames).
    if (!wroteFrames_ && type_ == AudioFileType::Flac)
        sf_command(file_->handle, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    // sf_close writes what the header still lacks (lengths, the last Ogg page).
    const int closeStatus = sf_close(file_->handle);
    file_->handle = nullptr;
    if (closeStatus != 0) {
        error = sf_error_number(closeStatus);
    } else if (fsync(fd_) != 0 || close(std::exchange(fd_, -1)) != 0) {
        error = std::strerror(errno);
    } else if (rename(tempPath_.c_str(), path_.c_str()) != 0) {
        error = std::strerror(errno);
    } else {
        tempPath_.clear();
        return true;
    }
    discard();
    return false;
}

void AudioFileSink::discard()
{
    if (file_->handle) {
        sf_close(file_->handle);
        file_->handle = nullptr;
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

}  // namespace notica
