#pragma once
// A folder of its own under the temporary directory, for a test or a benchmark.

#include <filesystem>
#include <string>

namespace notica::test {

class TempFolder {
public:
    // Makes <temp>/<prefix>-XXXXXX; throws std::runtime_error when it cannot.
    explicit TempFolder(const std::string& prefix);
    // Removes the folder and everything in it.
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace notica::test
