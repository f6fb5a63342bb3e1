// Scratch folders and whole-file reads and writes for tests that work on real
// files.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace quench::test {

// A new empty folder, removed with all it holds when the object goes. mkdtemp
// makes the name unique per process and call: ctest runs tests as parallel
// processes, each of which may hold several at once.
class TempFolder {
public:
    explicit TempFolder(const std::string& name = "test") {
        std::string pattern =
            (std::filesystem::absolute(std::filesystem::temp_directory_path()) / ("quench-" + name + "-XXXXXX"))
                .string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::filesystem::path path;
};

// The file's bytes; empty when it cannot be read, which the caller's
// comparison then reports.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace quench::test
