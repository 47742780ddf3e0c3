/*
 * Ties a uniquely named directory's lifetime to an object, with path_ carrying its name from
 * constructor to destructor.
 */
#include "temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace notica::test {

TempFolder::TempFolder(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    // Without an error_code, a failed removal would throw inside the destructor and terminate the
    // program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace notica::test
