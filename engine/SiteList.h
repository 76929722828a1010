// Reads the application's site list: the INI file in which each workstation names up to ten
// databases as Data_Path_1 ... Data_Path_10 of section [User], parsed the way Windows'
// GetPrivateProfileStringA reads it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

/// Reads the database names of the application's site list, one slot per call.
class SiteList {
  public:
    static constexpr int kFirstSlot = 1;
    static constexpr int kLastSlot = 10;

    /// Makes a reader for the site list at `path`, whose Windows paths lie in the Wine prefix
    /// `winePrefix`. Does not touch the file; the file need not exist. Throws nothing beyond
    /// std::bad_alloc.
    SiteList(std::string path, std::string winePrefix);

    /// The file this reader reads. Never throws.
    const std::string& path() const;

    /// The Wine prefix in which the names of this site list's local Windows paths are mapped.
    /// Never throws.
    const std::string& winePrefix() const { return winePrefix_; }

    /// Value of Data_Path_<slot> in section "User" of the file, read afresh on every call (the
    /// application may rewrite the file at any time, so nothing is cached). Returns "" when
    /// `slot` is outside kFirstSlot..kLastSlot (the file is then not opened), or when the file,
    /// the section or the key is missing, the key has no value, or the file cannot be read.
    /// Never throws beyond std::bad_alloc and leaves no state behind.
    std::string ReadSlot(int slot) const;

  private:
    std::string path_;
    std::string winePrefix_;
};

/// Size of the buffer the application hands to GetPrivateProfileStringA; a value comes back
/// cut to one byte less (room for the terminating NUL).
inline constexpr std::size_t kProfileBufferSize = 2048;

/// GetPrivateProfileStringA(section, key, "", buffer, kProfileBufferSize, path) for a platform
/// that lacks it: the value of `key` in `section` of the INI file at `path`, as
/// FindProfileValue() finds it. Only a regular file is read; a missing file, a folder, a device,
/// a pipe or a file that cannot be opened or read gives "". Opens and closes the file on every
/// call, logs nothing. Throws nothing beyond std::bad_alloc.
std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key);

/// The value of `key` in `section` of the INI text `fileBytes`, or "" when there is none; the
/// whole profile lookup apart from opening the file, so that it can be run on any bytes in
/// memory. Works on bytes in one linear pass and never converts a code page. Never throws
/// beyond std::bad_alloc.
std::string FindProfileValue(std::string_view fileBytes, std::string_view section,
                             std::string_view key);

}  // namespace engine
