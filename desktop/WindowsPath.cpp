/*
 * Turns a Windows path with a drive letter into a path inside a Wine prefix. The part after the
 * drive is normalised and checked as text first; only then is the drive's root resolved on disk,
 * and the components are walked down from it, each taking the spelling its folder holds until one
 * is missing. A path that cannot be mapped leaves as a WindowsPathError carrying the reason and
 * the drive.
 */
#include "desktop/WindowsPath.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "desktop/AsciiCase.h"
#include "desktop/WineNames.h"

namespace desktop {

namespace {

// Characters a Windows file name cannot hold, besides the control characters.
constexpr std::string_view kInvalidNameCharacters = "<>:\"|?*";

// The components of the path after "X:", normalised as Windows normalises a full path: runs of
// separators collapse, "." goes, ".." takes the component before it (never above the root), a
// component loses one trailing dot, and the last one every trailing dot and blank.
std::vector<std::string> NormalisedComponents(std::string_view path, bool& trailingSeparator) {
    std::vector<std::string> components;
    std::size_t at = 0;
    while (at < path.size()) {
        while (at < path.size() && IsWindowsSeparator(path[at])) {
            ++at;
        }
        std::size_t end = at;
        while (end < path.size() && !IsWindowsSeparator(path[end])) {
            ++end;
        }
        const std::string_view component = path.substr(at, end - at);
        at = end;
        if (component.empty() || component == ".") {
            continue;
        }
        // Resolved on the text alone, before any link is looked at: a\link\..\b gives a\b wherever
        // link leads.
        if (component == "..") {
            if (!components.empty()) {
                components.pop_back();
            }
            continue;
        }
        components.emplace_back(component);
    }
    trailingSeparator = !path.empty() && IsWindowsSeparator(path.back()) && !components.empty();

    for (std::string& component : components) {
        const std::size_t size = component.size();
        // Exactly one dot goes: "a." becomes "a", but "a.." stays as it is unless it is the last
        // component.
        if (size >= 2 && component[size - 1] == '.' && component[size - 2] != '.') {
            component.pop_back();
        }
    }
    // With a separator after it, the last name is treated like a middle one and keeps its trailing
    // blanks.
    if (!trailingSeparator && !components.empty()) {
        std::string& last = components.back();
        while (!last.empty() && (last.back() == '.' || last.back() == ' ')) {
            last.pop_back();
        }
        // A name of three dots passes the tests for "." and "..", is trimmed to nothing here and
        // must not stay as an empty component.
        if (last.empty()) {
            components.pop_back();
        }
    }
    return components;
}

// The folder that drive `letter` (lower case) stands for in the prefix, with every link resolved.
std::string DriveRoot(char letter, const std::string& prefix) {
    const std::string drive = std::string(1, static_cast<char>(letter - 32)) + ":";
    using Reason = WindowsPathError::Reason;
    if (prefix.empty())
        throw WindowsPathError(Reason::NoPrefix, drive);
    const std::filesystem::path dosDevices = std::filesystem::path(prefix) / "dosdevices";
    std::error_code error;
    std::filesystem::path link;
    // The overload with an error code gives false instead of throwing when the folder is missing
    // or cannot be examined. Without it only drive C can be placed, at drive_c.
    if (std::filesystem::is_directory(dosDevices, error)) {
        link = dosDevices / (std::string(1, letter) + ":");
    } else if (letter == 'c') {
        link = std::filesystem::path(prefix) / "drive_c";
    } else {
        throw WindowsPathError(Reason::NoDosDevices, drive, {}, prefix);
    }
    // Fails for a link that leads nowhere; the test after it also refuses a drive that leads to
    // something other than a folder.
    const std::filesystem::path root = std::filesystem::canonical(link, error);
    if (error || !std::filesystem::is_directory(root, error))
        throw WindowsPathError(Reason::DriveNotMapped, drive, {}, link.string());
    return root.string();
}

}  // namespace

WindowsPathError::WindowsPathError(Reason reason, std::string drive, std::string component,
                                   std::string path, std::vector<std::string> candidates)
    : std::runtime_error("the Windows path cannot be mapped in the Wine prefix"),
      reason_(reason),
      drive_(std::move(drive)),
      component_(std::move(component)),
      path_(std::move(path)),
      candidates_(std::move(candidates)) {}

// For example, c:\Data\..\db\x.fdb. normalises to db and x.fdb; if the root holds DB but no x.fdb,
// the result is the root followed by DB/x.fdb.
std::string MapWindowsPath(std::string_view windowsPath, const std::string& winePrefix) {
    using Reason = WindowsPathError::Reason;
    // Needs a path that begins with an ASCII letter and a colon: the first byte is taken as the
    // drive, and the first two are dropped below.
    const char letter = FoldAsciiCase(windowsPath[0]);
    const std::string drive = std::string(1, static_cast<char>(letter - 32)) + ":";
    bool trailingSeparator = false;
    const std::vector<std::string> components =
        NormalisedComponents(windowsPath.substr(2), trailingSeparator);
    for (const std::string& component : components) {
        for (const char c : component) {
            const auto byte = static_cast<unsigned char>(c);
            // Compared as unsigned, since a UTF-8 byte from 0x80 up could be negative as a plain
            // char and pass for a control character.
            if (byte < 0x20 || kInvalidNameCharacters.find(c) != std::string_view::npos)
                throw WindowsPathError(Reason::InvalidCharacter, drive, component);
        }
    }

    std::string path = DriveRoot(letter, winePrefix);
    bool found = true;  // whether `path` exists, so that the next component is looked up
    for (const std::string& component : components) {
        if (found) {
            WineEntry entry = EntryWineOpens(path, component);
            if (entry.kind == WineEntry::Kind::Ambiguous) {
                // The candidates are names within the folder reached so far, so they are made full
                // paths before the error takes them.
                for (std::string& candidate : entry.candidates)
                    candidate = ChildPath(path, candidate);
                throw WindowsPathError(Reason::AmbiguousCase, drive, component, {},
                                       std::move(entry.candidates));
            }
            if (entry.kind == WineEntry::Kind::Found) {
                path = ChildPath(path, entry.name);
                continue;
            }
            // Nothing can exist below a missing entry, so the remaining components are appended as
            // written, without a lookup.
            found = false;
        }
        path = ChildPath(path, component);
    }
    if (trailingSeparator)
        path += '/';
    // A colon typed in a component was refused above, so one found here comes from the resolved
    // root or from a name on disk.
    if (path.find(':') != std::string::npos)
        throw WindowsPathError(Reason::ColonInPath, drive, {}, path);
    return path;
}

}  // namespace desktop
