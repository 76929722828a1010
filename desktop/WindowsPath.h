// The Unix file that Wine opens for a local Windows path (`X:\…`) in a Wine prefix: the drive's
// link, Windows' normalisation of the path, and Wine's lookup of each component.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

/// Whether `c` separates the components of a Windows path: `\` or `/`.
inline bool IsWindowsSeparator(char c) {
    return c == '\\' || c == '/';
}

/// A local Windows path that cannot be mapped to a file. The fields say why, for the caller to
/// word; what() is a short English summary for logs.
class WindowsPathError : public std::runtime_error {
  public:
    enum class Reason {
        NoPrefix,          ///< no Wine prefix is known at all
        NoDosDevices,      ///< the prefix has no dosdevices folder and the drive is not C:
        DriveNotMapped,    ///< the drive's link is missing, or its folder is
        InvalidCharacter,  ///< `component` holds a character a Windows file name cannot hold
        AmbiguousCase,     ///< `component` matches `candidates` (two or more) only by case
        ColonInPath,       ///< the mapped `path` holds a ':', which the client reads as a host
    };

    WindowsPathError(Reason reason, std::string drive, std::string component = {},
                     std::string path = {}, std::vector<std::string> candidates = {});

    Reason reason() const { return reason_; }
    /// The drive in upper case with its colon, e.g. "D:".
    const std::string& drive() const { return drive_; }
    /// The component at fault (InvalidCharacter, AmbiguousCase).
    const std::string& component() const { return component_; }
    /// NoDosDevices: the prefix; DriveNotMapped: the drive's link; ColonInPath: the mapped path.
    const std::string& path() const { return path_; }
    /// AmbiguousCase: the full paths of the entries that match, sorted.
    const std::vector<std::string>& candidates() const { return candidates_; }

  private:
    Reason reason_;
    std::string drive_;
    std::string component_;
    std::string path_;
    std::vector<std::string> candidates_;
};

/// The Unix path that Wine opens for the local Windows path `windowsPath` (`X:\…` or `X:/…`,
/// UTF-8) in the Wine prefix `winePrefix`:
///  - the drive is `winePrefix/dosdevices/x:`, the symbolic link Wine makes for each drive,
///    resolved to the folder it names (so that the result holds no ':', which the client would
///    read as a host name); a prefix without a dosdevices folder has only drive C:, its
///    `drive_c` folder;
///  - `\` and `/` both separate components; empty components and "." are dropped, ".." goes up
///    but never above the drive's root, a component loses one trailing ".", and the last one
///    all trailing dots and blanks, as Windows normalises a path;
///  - each component is the entry Wine opens for it (EntryWineOpens); a component that does not
///    exist at all is kept as written, and so is everything after it.
/// Throws WindowsPathError when the drive is not mapped or its folder is missing, when two
/// entries of a folder differ from a component only in letter case and neither matches exactly,
/// when a component holds a character that a Windows file name cannot hold, or when the result
/// would hold a ':'. A name that cannot be mapped is never turned into another, existing file.
/// Throws nothing else beyond std::bad_alloc.
std::string MapWindowsPath(std::string_view windowsPath, const std::string& winePrefix);

}  // namespace desktop
