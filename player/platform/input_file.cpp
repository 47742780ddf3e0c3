/*
 * Reads a regular file into a string under a byte limit, checking type and size on the open
 * descriptor, so that checks and reads concern the same file even if the path is replaced
 * meanwhile.
 */
#include "input_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace notica {

bool readRegularFile(const std::string& path, std::size_t limitBytes, std::string& bytes, std::string& error)
{
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the type check
    // below can turn it down.
    int fd;
    do
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0;
    if (!ok)
        error = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        ok = false, error = "not a regular file";
    else if (static_cast<std::uint64_t>(info.st_size) > limitBytes)
        ok = false, error = "the file holds more than " + std::to_string(limitBytes >> 20) + " MiB";
    // A failed open leaves `bytes` as it was, and a read that fails later leaves a partial text in
    // it: the content counts only when the result is true.
    bytes.clear();
    char buffer[65536];
    while (ok) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            error = std::strerror(errno);
        } else if (got == 0) {
            break;
        } else if (bytes.size() + static_cast<std::size_t>(got) > limitBytes) {  // it grew while read
            ok = false;
            error = "the file holds more than " + std::to_string(limitBytes >> 20) + " MiB";
        } else {
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    return ok;
}

}  // namespace notica
