/*
 * Points WINEPREFIX at a fresh temporary folder while the object lives, then restores the earlier
 * value and removes the folder. Site list and databases are written under that same folder. Code
 * that reads the variable must run between construction and destruction.
 */
#include "TempWinePrefix.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace uitest {

TempWinePrefix::TempWinePrefix(const std::string& tag) : folder_(fbtest::MakeTempDir(tag)) {
    const char* old = std::getenv("WINEPREFIX");
    // Kept apart from the text, so a variable that was set but empty comes back empty rather than
    // unset.
    hadPrefix_ = old != nullptr;
    if (hadPrefix_)
        oldPrefix_ = old;
    std::filesystem::create_directories(std::filesystem::path(folder_) / "drive_c" / "zelmora");
    ::setenv("WINEPREFIX", folder_.c_str(), 1);
}

TempWinePrefix::~TempWinePrefix() {
    if (hadPrefix_) {
        ::setenv("WINEPREFIX", oldPrefix_.c_str(), 1);
    } else {
        ::unsetenv("WINEPREFIX");
    }
    // Destructors are noexcept by default, so an exception escaping from here would end the whole
    // test program.
    try {
        fbtest::RemoveTree(folder_);
    } catch (const std::exception&) {
        // A leftover temporary folder is not worth failing a test for.
    }
}

void TempWinePrefix::WriteSiteList(const std::map<int, std::string>& slots) const {
    const auto path = std::filesystem::path(folder_) / "drive_c" / "zelmora" / "User.ini";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << "[User]\r\n";
    for (const auto& [slot, name] : slots)
        file << "Data_Path_" << slot << '=' << name << "\r\n";
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

std::string TempWinePrefix::DatabasePath(const std::string& fileName) const {
    return (std::filesystem::path(folder_) / fileName).string();
}

std::string TempWinePrefix::CreateApplicationDatabase(const std::string& fileName,
                                                      const fbtest::AppDbOptions& options) const {
    const std::string path = DatabasePath(fileName);
    fbtest::CreateApplicationDatabase(path, options);
    return path;
}

}  // namespace uitest
