#include "audio_file_sink.h"

#include "ascii.h"
#include "crash_undo.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace notica {

// The file behind libsndfile: every byte goes through these checked writes, since libsndfile's own
// close does not report a failed last write (FLAC, Ogg). A failed write is recorded, and libsndfile is
// told it went through, so that it goes on without messages of its own; the sink reports the error.
struct AudioFileSink::File {
    int fd = -1;
    std::string folder;    // where the file gets its name, ending in "/"
    std::string tempPath;  // the file's temporary name, "" while it has none
    sf_count_t position = 0;
    sf_count_t length = 0;
    int error = 0;  // errno of the first failed read or write
    SNDFILE* handle = nullptr;
    CrashUndo unlinkOnCrash;  // a crash leaves no temporary name behind

    void fail(int errnoValue)
    {
        if (error == 0)
            error = errnoValue;
    }
};

namespace {

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return lowerAscii(c); });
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

using File = AudioFileSink::File;

sf_count_t fileLength(void* user)
{
    return static_cast<File*>(user)->length;
}

sf_count_t fileSeek(sf_count_t offset, int whence, void* user)
{
    File& file = *static_cast<File*>(user);
    const sf_count_t base = whence == SEEK_CUR ? file.position : whence == SEEK_END ? file.length : 0;
    if (base + offset < 0)
        return -1;
    file.position = base + offset;
    return file.position;
}

sf_count_t fileRead(void* data, sf_count_t count, void* user)
{
    File& file = *static_cast<File*>(user);
    char* bytes = static_cast<char*>(data);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = pread(file.fd, bytes + done, static_cast<std::size_t>(count - done), file.position);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            file.fail(errno);
        if (n <= 0)
            break;
        done += n;
        file.position += n;
    }
    return done;
}

sf_count_t fileWrite(const void* data, sf_count_t count, void* user)
{
    File& file = *static_cast<File*>(user);
    const char* bytes = static_cast<const char*>(data);
    sf_count_t done = 0;
    while (done < count && file.error == 0) {
        const ssize_t n = pwrite(file.fd, bytes + done, static_cast<std::size_t>(count - done),
                                 file.position + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            file.fail(n < 0 ? errno : EIO);
        else
            done += n;
    }
    file.position += count;
    file.length = std::max(file.length, file.position);
    return count;
}

sf_count_t fileTell(void* user)
{
    return static_cast<File*>(user)->position;
}

// A name for a hidden temporary in folder that is short, so that the finished file may have any
// name the file system takes.
std::string temporaryName(const std::string& folder)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const unsigned value = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(clock());
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(value >> (i * 5));
    }
    std::string name = folder + ".notica-";
    for (unsigned char r : random)
        name += letters[r % (sizeof letters - 1)];
    return name;
}

// Gives the unnamed file fd a temporary name in folder; false with errno set when it cannot.
bool linkTemporary(int fd, const std::string& folder, std::string& tempPath, CrashUndo& unlinkOnCrash)
{
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName(folder);
        if (linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0
            || (errno == ENOENT && linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)) {
            tempPath = std::move(name);
            unlinkOnCrash.unlinkPath(tempPath.c_str());
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// The file that path names once its symbolic links are followed (it need not exist yet, as for a
// shell's redirection); false with errno set when the links go round (ELOOP) or a target is too long.
bool followLinks(const std::string& path, std::string& target)
{
    target = path;
    for (int links = 0; links < 40; ++links) {
        char buffer[PATH_MAX];
        const ssize_t n = readlink(target.c_str(), buffer, sizeof buffer);
        if (n < 0)
            return true;  // no link (EINVAL), or nothing there yet: the path is the file's
        if (static_cast<std::size_t>(n) == sizeof buffer) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string named(buffer, static_cast<std::size_t>(n));
        const std::size_t slash = target.rfind('/');
        target = named[0] == '/' || slash == std::string::npos ? named : target.substr(0, slash + 1) + named;
    }
    errno = ELOOP;
    return false;
}

void syncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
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
    // The file replaced is the one a link names, in that file's folder, and the link stays. A file
    // there that this user could not open for writing is not replaced either (the folder's write
    // permission alone would let the rename through).
    std::string target;
    if (!followLinks(path, target)
        || (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)) {
        error = std::strerror(errno);
        return nullptr;
    }
    auto file = std::make_unique<File>();
    const std::size_t slash = target.rfind('/');
    file->folder = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
    file->fd = open(file->folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (file->fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        // The file system has no unnamed files: a short hidden name of our own instead.
        for (int attempt = 0; attempt < 100 && file->fd < 0; ++attempt) {
            std::string name = temporaryName(file->folder);
            file->fd = open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
            if (file->fd >= 0) {
                file->tempPath = std::move(name);
                file->unlinkOnCrash.unlinkPath(file->tempPath.c_str());
            } else if (errno != EEXIST) {
                break;
            }
        }
    }
    if (file->fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<AudioFileSink> sink(new AudioFileSink(target, type, std::move(file)));
    File& f = *sink->file_;

    SF_VIRTUAL_IO io = {fileLength, fileSeek, fileRead, fileWrite, fileTell};
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = sndfileFormat(type);
    f.handle = sf_open_virtual(&io, SFM_WRITE, &info, &f);
    if (!f.handle || f.error != 0) {
        error = f.error != 0 ? std::strerror(f.error) : sf_strerror(nullptr);
        return nullptr;
    }
    // The band-limited square overshoots a little: clip rather than wrap around.
    sf_command(f.handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return sink;
}

AudioFileSink::AudioFileSink(const std::string& path, AudioFileType type, std::unique_ptr<File> file)
    : path_(path), type_(type), file_(std::move(file))
{
}

AudioFileSink::~AudioFileSink()
{
    discard();
}

bool AudioFileSink::write(const float* frames, std::size_t frameCount)
{
    if (!file_->handle || !writeError_.empty())
        return false;
    const sf_count_t written = sf_writef_float(file_->handle, frames, static_cast<sf_count_t>(frameCount));
    if (file_->error != 0) {
        writeError_ = std::strerror(file_->error);
        return false;
    }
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
    if (file_->error != 0) {
        error = std::strerror(file_->error);
    } else if (closeStatus != 0) {
        error = sf_error_number(closeStatus);
    } else if (fsync(file_->fd) != 0) {
        error = std::strerror(errno);
    } else if (file_->tempPath.empty() && !linkTemporary(file_->fd, file_->folder, file_->tempPath, file_->unlinkOnCrash)) {
        error = std::strerror(errno);
    } else if (close(std::exchange(file_->fd, -1)) != 0) {
        error = std::strerror(errno);
    } else if (rename(file_->tempPath.c_str(), path_.c_str()) != 0) {
        error = std::strerror(errno);
    } else {
        file_->tempPath.clear();
        file_->unlinkOnCrash.clear();
        syncFolder(file_->folder);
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
    if (file_->fd >= 0) {
        close(file_->fd);
        file_->fd = -1;
    }
    if (!file_->tempPath.empty()) {
        unlink(file_->tempPath.c_str());
        file_->tempPath.clear();
        file_->unlinkOnCrash.clear();
    }
}

}  // namespace notica
