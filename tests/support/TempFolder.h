// A fresh folder under the temporary folder for one test, and writing a file's bytes in it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace enginetest {

/// Makes a new empty folder TMPDIR/<tag>-XXXXXX (TMPDIR or /tmp) and removes it with everything
/// in it when the object goes. path() is empty when the folder could not be made: check it.
/// Not copyable.
class TempFolder {
  public:
    explicit TempFolder(const std::string& tag) {
        std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    /// The folder's absolute path; empty when it could not be made.
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

/// Writes `bytes` as the whole file `path`, replacing what it held. Fails the test when the file
/// cannot be written.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

/// The first bytes of a database file whose header page gives on-disk structure `major`
/// (Firebird's mark, the top bit, included) and page type `type` (1: a header page), a page of
/// 1024 bytes in all.
inline std::string HeaderPage(char major, char type = '\1') {
    std::string bytes(1024, '\0');
    bytes[0] = type;
    bytes[17] = '\x10';  // page size 4096
    bytes[18] = major;
    bytes[19] = '\x80';
    return bytes;
}

}  // namespace enginetest
