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
#include <vector>

namespace notica {

// The file behind libsndfile: every byte goes through these checked writes, since libsndfile's own
// close does not report a failed last write (FLAC, Ogg). A failed write is recorded, and libsndfile is
// told it went through, so that it goes on without messages of its own; the sink reports the error.
struct AudioFileSink::File {
    int fd = -1;
    int folderFd = -1;     // where the file gets its name (O_PATH)
    std::string name;      // the name it gets there
    std::string tempName;  // its temporary name in that folder, "" while it has none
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
    ~File()
    {
        if (folderFd >= 0)
            close(folderFd);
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

int sndfileFormat(AudioContainer container)
{
    switch (container) {
    case AudioContainer::Wav:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case AudioContainer::Rf64:
        return SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    case AudioContainer::Flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioContainer::OggVorbis:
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

// A name for a hidden temporary that is short, so that the finished file may have any name the file
// system takes.
std::string temporaryName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const unsigned value = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(clock());
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(value >> (i * 5));
    }
    std::string name = ".notica-";
    for (unsigned char r : random)
        name += letters[r % (sizeof letters - 1)];
    return name;
}

// The temporary name as a path a crash handler can unlink: through the folder's descriptor.
std::string crashPath(const File& file)
{
    return "/proc/self/fd/" + std::to_string(file.folderFd) + "/" + file.tempName;
}

// Gives the unnamed file a temporary name in its folder; false with errno set when it cannot.
bool linkTemporary(File& file)
{
    const std::string procPath = "/proc/self/fd/" + std::to_string(file.fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName();
        if (linkat(AT_FDCWD, procPath.c_str(), file.folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0
            || (errno == ENOENT && linkat(file.fd, "", file.folderFd, name.c_str(), AT_EMPTY_PATH) == 0)) {
            file.tempName = std::move(name);
            file.unlinkOnCrash.unlinkPath(crashPath(file).c_str());
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// A folder descriptor that closes itself.
class FolderFd {
public:
    explicit FolderFd(int fd = -1) : fd_(fd) {}
    ~FolderFd() { reset(-1); }
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Pushes the parts of path between slashes onto the stack of parts still to walk, the first on top;
// a path that ends in a slash names a folder, so "." comes last then.
void pushParts(std::string_view path, std::vector<std::string>& parts)
{
    if (!path.empty() && path.back() == '/')
        parts.emplace_back(".");
    std::size_t end = path.size();
    while (end > 0) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
        if (end > begin)
            parts.emplace_back(path.substr(begin, end - begin));
        if (slash == std::string_view::npos)
            break;
        end = slash;
    }
}

// The kernel's protected_symlinks and protected_regular rules: what another user put in a sticky
// folder that all may write into is trusted (a link followed, a file replaced) only where that user
// also owns the folder.
bool mayTrust(const struct stat& entry, const struct stat& folder)
{
    const bool shared = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    return !shared || entry.st_uid == geteuid() || entry.st_uid == folder.st_uid;
}

constexpr const char refusedLink[] =
    "Permission denied (a link that another user owns in a shared sticky folder is not followed)";
constexpr const char refusedFile[] =
    "Permission denied (a file that another user owns in a shared sticky folder is not replaced)";

// Walks path part by part as the kernel would, following its links under the rule above, down to the
// folder and the name in it of the file it names (which need not exist yet, as for a shell's
// redirection). False with the reason in error: errno's text, or the link or file refused.
bool resolveOutput(const std::string& path, FolderFd& folder, std::string& name, std::string& error)
{
    const auto failWith = [&error](int errnoValue) {
        error = std::strerror(errnoValue);
        return false;
    };
    const auto openFolder = [&folder](int at, const char* part) {
        folder.reset(openat(at, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        return folder.get() >= 0;
    };
    if (path.empty())
        return failWith(ENOENT);
    std::vector<std::string> parts;
    pushParts(path, parts);
    if (!openFolder(AT_FDCWD, path[0] == '/' ? "/" : "."))
        return failWith(errno);
    int links = 0;
    while (!parts.empty()) {
        const std::string part = std::move(parts.back());
        parts.pop_back();
        const bool last = parts.empty();
        if (part == "." || part == "..") {
            if (last)
                return failWith(EISDIR);
            if (part == ".." && !openFolder(folder.get(), ".."))
                return failWith(errno);
            continue;
        }
        struct stat entry;
        if (fstatat(folder.get(), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !last)
                return failWith(errno);
            name = part;  // a new file
            return true;
        }
        struct stat folderStat;
        if ((S_ISLNK(entry.st_mode) || (last && S_ISREG(entry.st_mode))) && fstat(folder.get(), &folderStat) != 0)
            return failWith(errno);
        if (S_ISLNK(entry.st_mode)) {
            if (++links > 40)
                return failWith(ELOOP);
            if (!mayTrust(entry, folderStat)) {
                error = refusedLink;
                return false;
            }
            char target[PATH_MAX];
            const ssize_t n = readlinkat(folder.get(), part.c_str(), target, sizeof target);
            if (n < 0)
                return failWith(errno);
            if (n == 0)
                return failWith(ENOENT);
            if (static_cast<std::size_t>(n) == sizeof target)
                return failWith(ENAMETOOLONG);
            const std::string_view named(target, static_cast<std::size_t>(n));
            pushParts(named, parts);
            if (named[0] == '/' && !openFolder(AT_FDCWD, "/"))
                return failWith(errno);
            continue;
        }
        if (last && S_ISDIR(entry.st_mode))
            return failWith(EISDIR);
        if (last && S_ISREG(entry.st_mode) && !mayTrust(entry, folderStat)) {
            error = refusedFile;
            return false;
        }
        if (last) {
            name = part;
            return true;
        }
        if (!S_ISDIR(entry.st_mode))
            return failWith(ENOTDIR);
        if (!openFolder(folder.get(), part.c_str()))
            return failWith(errno);
    }
    return failWith(ENOENT);  // not reached: the last part returns above
}

void syncFolder(int folderFd)
{
    const int fd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Gives the new file fd the owner, group and permission bits of the file it replaces, where this
// user may set them; where the group stays another, that group gets no more than all others.
// False with errno set when the bits cannot be set.
bool takeOwnerAndMode(int fd, const struct stat& old)
{
    struct stat now;
    if (fstat(fd, &now) != 0)
        return false;
    bool groupKept = now.st_gid == old.st_gid;
    if (now.st_uid != old.st_uid || !groupKept) {
        if (fchown(fd, old.st_uid, old.st_gid) == 0)
            groupKept = true;
        else if (!groupKept && fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0)
            groupKept = true;
    }
    mode_t mode = old.st_mode & 0777;
    if (!groupKept)
        mode = (mode & ~static_cast<mode_t>(070)) | ((mode & 07) << 3);
    return fchmod(fd, mode) == 0;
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

std::optional<AudioContainer> containerFor(AudioFileType type, std::int64_t frameCount)
{
    switch (type) {
    case AudioFileType::Wav:
        return frameCount <= maxWavFrames ? AudioContainer::Wav : AudioContainer::Rf64;
    case AudioFileType::Flac:
        if (frameCount > maxFlacFrames)
            return std::nullopt;
        return AudioContainer::Flac;
    case AudioFileType::OggVorbis:
        // Ogg counts frames in 64 bits: every melody the timeline counts fits.
        return AudioContainer::OggVorbis;
    }
    return std::nullopt;
}

std::unique_ptr<AudioFileSink> AudioFileSink::create(const std::string& path, AudioContainer container,
                                                     int sampleRate, std::string& error)
{
    FolderFd folder;
    std::string name;
    if (!resolveOutput(path, folder, name, error))
        return nullptr;
    // A file there that this user could not open for writing is not replaced (the folder's write
    // permission alone would let the rename through).
    if (faccessat(folder.get(), name.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        error = std::strerror(errno);
        return nullptr;
    }
    auto file = std::make_unique<File>();
    file->folderFd = folder.release();
    file->name = std::move(name);
    file->fd = openat(file->folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (file->fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        // The file system has no unnamed files: a short hidden name of our own instead.
        for (int attempt = 0; attempt < 100 && file->fd < 0; ++attempt) {
            std::string temp = temporaryName();
            file->fd = openat(file->folderFd, temp.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
            if (file->fd >= 0) {
                file->tempName = std::move(temp);
                file->unlinkOnCrash.unlinkPath(crashPath(*file).c_str());
            } else if (errno != EEXIST) {
                break;
            }
        }
    }
    if (file->fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<AudioFileSink> sink(new AudioFileSink(container, std::move(file)));
    File& f = *sink->file_;

    SF_VIRTUAL_IO io = {fileLength, fileSeek, fileRead, fileWrite, fileTell};
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = sndfileFormat(container);
    f.handle = sf_open_virtual(&io, SFM_WRITE, &info, &f);
    if (!f.handle || f.error != 0) {
        error = f.error != 0 ? std::strerror(f.error) : sf_strerror(nullptr);
        return nullptr;
    }
    // The band-limited square overshoots a little: clip rather than wrap around.
    sf_command(f.handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return sink;
}

AudioFileSink::AudioFileSink(AudioContainer container, std::unique_ptr<File> file)
    : container_(container), file_(std::move(file))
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
    if (!wroteFrames_ && container_ == AudioContainer::Flac)
        sf_command(file_->handle, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    // sf_close writes what the header still lacks (lengths, the last Ogg page).
    const int closeStatus = sf_close(file_->handle);
    file_->handle = nullptr;
    // The file replaced, as it is now (a link put there meanwhile is replaced itself, not followed;
    // a file another user put there meanwhile, under the rule above, is not replaced).
    struct stat old, folder;
    const bool replaces = fstatat(file_->folderFd, file_->name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0
                          && S_ISREG(old.st_mode);
    if (file_->error != 0) {
        error = std::strerror(file_->error);
    } else if (closeStatus != 0) {
        error = sf_error_number(closeStatus);
    } else if (replaces && (fstat(file_->folderFd, &folder) != 0 || !mayTrust(old, folder))) {
        error = refusedFile;
    } else if (replaces && !takeOwnerAndMode(file_->fd, old)) {
        error = std::strerror(errno);
    } else if (fsync(file_->fd) != 0) {
        error = std::strerror(errno);
    } else if (file_->tempName.empty() && !linkTemporary(*file_)) {
        error = std::strerror(errno);
    } else if (close(std::exchange(file_->fd, -1)) != 0) {
        error = std::strerror(errno);
    } else if (renameat(file_->folderFd, file_->tempName.c_str(), file_->folderFd, file_->name.c_str()) != 0) {
        error = std::strerror(errno);
    } else {
        file_->tempName.clear();
        file_->unlinkOnCrash.clear();
        syncFolder(file_->folderFd);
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
    if (!file_->tempName.empty()) {
        unlinkat(file_->folderFd, file_->tempName.c_str(), 0);
        file_->tempName.clear();
        file_->unlinkOnCrash.clear();
    }
}

}  // namespace notica
