// Reads the database names of the application's site list, one slot at a time and from the file
// afresh each time, the way Windows' GetPrivateProfileStringA reads an INI file: the file is read
// whole as bytes and searched by FindProfileValue, which converts no code page. Where the site
// list lies is found in SiteListLocations.cpp.
#include "engine/SiteList.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/AsciiCase.h"

namespace engine {
namespace {

using desktop::EqualIgnoringAsciiCase;

constexpr std::string_view kSiteListSection = "User";
constexpr std::string_view kSlotKeyPrefix = "Data_Path_";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The characters the profile functions trim: tab, line feed, vertical tab, form feed, carriage
// return, space and ^Z (the DOS end-of-file mark). Every one of them is an ASCII byte that can
// be neither byte of a CP949 double-byte character nor part of a UTF-8 sequence, so trimming
// bytes is the same as trimming the decoded text.
bool IsBlank(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x09 && byte <= 0x0D) || byte == 0x1A || byte == ' ';
}

std::string_view TrimFront(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

std::string_view TrimBack(std::string_view text) {
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view Trim(std::string_view text) {
    return TrimBack(TrimFront(text));
}

// Names and values end at the first NUL byte: the profile functions hand them around as C
// strings, and the application reads the returned buffer as one.
std::string_view UpToNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// Removes one pair of enclosing quotation marks, double or single, when the value starts and
// ends with the same one and is at least two bytes long.
std::string_view StripEnclosingQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// Reads the whole of the regular file at `path` into `bytes`. Returns false, with no message,
// when it is not a regular file or cannot be opened or read. O_NONBLOCK keeps open() from
// waiting for a writer when the path is a named pipe.
bool ReadRegularFile(const std::string& path, std::string& bytes) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    bytes.clear();
    if (status.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(status.st_size));
    }
    // Read to the end rather than to the size seen above: the application may be rewriting the
    // file right now.
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got > 0) {
            bytes.append(chunk.data(), static_cast<std::size_t>(got));
        } else if (got == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

SiteList::SiteList(std::string path, std::string winePrefix)
    : path_(std::move(path)), winePrefix_(std::move(winePrefix)) {}

const std::string& SiteList::path() const {
    return path_;
}

std::string SiteList::ReadSlot(int slot) const {
    if (slot < kFirstSlot || slot > kLastSlot) {
        return {};
    }
    const std::string key = std::string(kSlotKeyPrefix) + std::to_string(slot);
    return ReadProfileString(path_, kSiteListSection, key);
}

std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key) {
    std::string bytes;
    if (!ReadRegularFile(path, bytes)) {
        return {};
    }
    return FindProfileValue(bytes, section, key);
}

// The file is read the way Wine's kernel32 (dlls/kernel32/profile.c) reads it, which follows
// Windows:
//  - A UTF-8 byte order mark at the very start is skipped. Nothing is decoded: CP949 and UTF-8
//    bytes come back as they are in the file. (Windows would hand the value of a file with a
//    byte order mark back in the ANSI code page, and would decode a UTF-16 file; the
//    application writes its site list in the ANSI code page, so neither is done here.)
//  - Lines end at LF, at CR LF and at a lone CR. Each line is trimmed of blanks (IsBlank) and
//    empty lines are skipped.
//  - A line starting with '[' that has a ']' is a section header; the name lies between the
//    '[' and the last ']' and is trimmed, so "[ User ]" is section "User" (older Wine releases
//    kept the blanks and would not find it; Windows and current Wine trim them). Text after the
//    last ']' is ignored. A '[' line without ']' is an ordinary line of the current section.
//  - Lines before the first header belong to a section named "".
//  - Any other line is a key: up to the first '=' is the name (trimmed), after it is the value
//    (trimmed). ';' starts a comment only as the first character of a line, and only because
//    ";name" then never equals a key; a ';' later in the line is part of the value.
//  - Names match without regard to ASCII case. Only the first section with the wanted name is
//    searched, and the first line whose name matches decides: a line with that name but no
//    '=' gives "", exactly as an empty value does, and hides any later line of that name.
//  - The value is cut at its first NUL, loses one pair of enclosing quotes, and is cut to
//    kProfileBufferSize - 1 bytes.
std::string FindProfileValue(std::string_view fileBytes, std::string_view section,
                             std::string_view key) {
    section = Trim(section);
    key = Trim(key);
    if (fileBytes.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
        fileBytes.remove_prefix(kUtf8ByteOrderMark.size());
    }

    bool inWantedSection = section.empty();
    std::size_t next = 0;
    while (next < fileBytes.size()) {
        const std::size_t lineEnd =
            std::min(fileBytes.find_first_of("\r\n", next), fileBytes.size());
        const std::string_view line = Trim(fileBytes.substr(next, lineEnd - next));
        next = lineEnd + 1;
        if (line.empty()) {
            continue;
        }

        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                if (inWantedSection) {
                    // The first section of that name ended without the key.
                    return {};
                }
                const std::string_view name = UpToNul(Trim(line.substr(1, close - 1)));
                inWantedSection = EqualIgnoringAsciiCase(name, section);
                continue;
            }
        }
        if (!inWantedSection) {
            continue;
        }

        const std::size_t equals = line.find('=');
        const std::string_view name =
            equals == std::string_view::npos ? line : TrimBack(line.substr(0, equals));
        if (!EqualIgnoringAsciiCase(UpToNul(name), key)) {
            continue;
        }
        if (equals == std::string_view::npos) {
            return {};
        }
        std::string_view value = UpToNul(TrimFront(line.substr(equals + 1)));
        value = StripEnclosingQuotes(value);
        return std::string(value.substr(0, kProfileBufferSize - 1));
    }
    return {};
}

}  // namespace engine
