// Decodes the site list's database names and maps local Windows paths into the Wine prefix.
#include "engine/DatabaseName.h"

#include <dirent.h>
#include <iconv.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/AsciiCase.h"

namespace engine {
namespace {

using desktop::FoldAsciiCase;
using desktop::StartsWithIgnoringAsciiCase;

constexpr std::string_view kWindowsOnlySchemes[] = {"xnet://", "wnet://"};
constexpr std::string_view kNetworkSchemes[] = {"inet://", "inet4://", "inet6://"};

// Characters a Windows file name cannot hold, besides the control characters.
constexpr std::string_view kInvalidNameCharacters = "<>:\"|?*";

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Decodes one UTF-8 sequence at `at`: the code point, and `at` moved past it. Refuses overlong
// forms, surrogates and values above U+10FFFF, as a strict decoder must.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    // The sequence's length, and the least value that needs that length.
    std::size_t length = 0;
    char32_t minimum = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        minimum = 0x80;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    at += length;
    return value;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (!NextCodePoint(text, at)) {
            return false;
        }
    }
    return true;
}

// The text with every byte outside printable ASCII written as \xNN: how a name that cannot be
// decoded is shown.
std::string EscapeBytes(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

// CP949 to UTF-8 with glibc's iconv; nullopt when the bytes are not CP949.
std::optional<std::string> DecodeCp949(std::string_view bytes) {
    const iconv_t converter = ::iconv_open("UTF-8", "CP949");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::string input(bytes);
    // A CP949 character is at most two bytes and becomes at most three in UTF-8.
    std::string output(input.size() * 3 / 2 + 4, '\0');
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    const std::size_t result = ::iconv(converter, &in, &inLeft, &out, &outLeft);
    ::iconv_close(converter);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) {
        return std::nullopt;
    }
    output.resize(output.size() - outLeft);
    return output;
}

// Unicode simple case folding of one code point, from glibc's C.UTF-8 tables (as Wine compares
// file names with its own upper-case table). The locale object is made once and kept.
char32_t UpperCase(char32_t c) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (c < 0x80 || utf8 == static_cast<locale_t>(0)) {
        return (c >= 'a' && c <= 'z') ? c - 32 : c;
    }
    return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), utf8));
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const std::optional<char32_t> x = NextCodePoint(a, i);
        const std::optional<char32_t> y = NextCodePoint(b, j);
        if (!x || !y || UpperCase(*x) != UpperCase(*y)) {
            return false;
        }
    }
    return i == a.size() && j == b.size();
}

bool Exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The entries of `folder` whose names equal `name` without regard to case, sorted. Empty when
// the folder cannot be read.
std::vector<std::string> EntriesIgnoringCase(const std::string& folder, std::string_view name) {
    std::vector<std::string> found;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        return found;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != ".." && EqualIgnoringCase(entryName, name)) {
            found.emplace_back(entryName);
        }
    }
    ::closedir(directory);
    std::sort(found.begin(), found.end());  // readdir's order is the file system's
    return found;
}

std::string JoinPath(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

// The components of the path after "X:", normalised as Windows normalises a full path: runs of
// separators collapse, "." goes, ".." takes the component before it (never above the root), a
// component loses one trailing dot, and the last one every trailing dot and blank.
std::vector<std::string> NormalisedComponents(std::string_view path, bool& trailingSeparator) {
    std::vector<std::string> components;
    std::size_t at = 0;
    while (at < path.size()) {
        while (at < path.size() && IsSeparator(path[at])) {
            ++at;
        }
        std::size_t end = at;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        const std::string_view component = path.substr(at, end - at);
        at = end;
        if (component.empty() || component == ".") {
            continue;
        }
        if (component == "..") {
            if (!components.empty()) {
                components.pop_back();
            }
            continue;
        }
        components.emplace_back(component);
    }
    trailingSeparator = !path.empty() && IsSeparator(path.back()) && !components.empty();

    for (std::string& component : components) {
        const std::size_t size = component.size();
        if (size >= 2 && component[size - 1] == '.' && component[size - 2] != '.') {
            component.pop_back();
        }
    }
    if (!trailingSeparator && !components.empty()) {
        std::string& last = components.back();
        while (!last.empty() && (last.back() == '.' || last.back() == ' ')) {
            last.pop_back();
        }
        if (last.empty()) {
            components.pop_back();
        }
    }
    return components;
}

// The folder that drive `letter` (lower case) stands for in the prefix, with every link resolved.
std::string DriveRoot(char letter, const std::string& prefix, std::string_view windowsPath) {
    const std::string drive = std::string(1, static_cast<char>(letter - 32)) + ":";
    if (prefix.empty()) {
        throw DatabaseNameError(std::string(windowsPath),
                                "Wine 접두사를 찾을 수 없어 " + drive +
                                    " 드라이브의 위치를 알 수 없습니다 (WINEPREFIX와 HOME이 "
                                    "비어 있습니다)");
    }
    const std::filesystem::path dosDevices = std::filesystem::path(prefix) / "dosdevices";
    std::error_code error;
    std::filesystem::path link;
    if (std::filesystem::is_directory(dosDevices, error)) {
        link = dosDevices / (std::string(1, letter) + ":");
    } else if (letter == 'c') {
        link = std::filesystem::path(prefix) / "drive_c";
    } else {
        throw DatabaseNameError(std::string(windowsPath),
                                "Wine 접두사 " + prefix + "에 dosdevices 폴더가 없어 " + drive +
                                    " 드라이브를 찾을 수 없습니다 (C: 드라이브만 drive_c로 "
                                    "찾습니다)");
    }
    const std::filesystem::path root = std::filesystem::canonical(link, error);
    if (error || !std::filesystem::is_directory(root, error)) {
        throw DatabaseNameError(std::string(windowsPath),
                                drive +
                                    " 드라이브가 Wine 접두사에 연결되어 있지 않거나 그 "
                                    "폴더가 없습니다: " +
                                    link.string());
    }
    return root.string();
}

}  // namespace

DatabaseNameError::DatabaseNameError(std::string listed, const std::string& reason)
    : std::runtime_error(reason), listed_(std::move(listed)) {}

std::string DecodeSiteListValue(std::string_view bytes) {
    if (IsValidUtf8(bytes)) {
        return std::string(bytes);
    }
    if (std::optional<std::string> decoded = DecodeCp949(bytes)) {
        return *std::move(decoded);
    }
    throw DatabaseNameError(EscapeBytes(bytes), "이름이 UTF-8도 CP949도 아니어서 읽을 수 없습니다");
}

DatabaseName ResolveDatabaseName(std::string_view value, const std::string& winePrefix) {
    DatabaseName name;
    name.listed = DecodeSiteListValue(value);
    const std::string& listed = name.listed;
    const auto passUnchanged = [&name] {
        name.target = name.listed;
        return name;
    };

    for (const std::string_view scheme : kWindowsOnlySchemes) {
        if (StartsWithIgnoringAsciiCase(listed, scheme)) {
            throw DatabaseNameError(listed,
                                    std::string(scheme) + " 연결은 Windows에서만 쓸 수 있습니다");
        }
    }
    for (const std::string_view scheme : kNetworkSchemes) {
        if (StartsWithIgnoringAsciiCase(listed, scheme)) {
            return passUnchanged();
        }
    }
    if (listed.size() >= 2 && IsSeparator(listed[0]) && IsSeparator(listed[1]) &&
        (listed[0] == '\\' || listed[1] == '\\')) {
        throw DatabaseNameError(listed,
                                "\\\\서버\\공유 형식의 네트워크 경로는 Windows에서만 쓸 수 "
                                "있습니다");
    }
    if (listed[0] == '[') {
        return passUnchanged();  // [IPv6 address]:path or [IPv6 address]/port:path
    }
    if (listed.size() >= 2 && IsAsciiLetter(listed[0]) && listed[1] == ':') {
        if (listed.size() >= 3 && IsSeparator(listed[2])) {
            name.target = MapWindowsPath(listed, winePrefix);
            name.localFile = true;
            return name;
        }
        throw DatabaseNameError(listed, std::string("드라이브 문자 뒤에 \\가 없는 경로는 그 "
                                                    "드라이브의 현재 폴더에 따라 달라지므로 "
                                                    "쓸 수 없습니다. ") +
                                            listed[0] + ":\\… 형식의 전체 경로를 적으십시오");
    }
    if (listed[0] == '/') {
        name.localFile = true;
        return passUnchanged();  // a Unix absolute path
    }
    const std::size_t colon = listed.find(':');
    const std::size_t backslash = listed.find('\\');
    if (colon != std::string::npos && colon >= 2 && backslash > colon) {
        return passUnchanged();  // host:path or host/port:path
    }
    if (colon == std::string::npos && backslash == std::string::npos &&
        listed.find('/') == std::string::npos) {
        return passUnchanged();  // a bare name: an alias of the database server
    }
    throw DatabaseNameError(listed,
                            "상대 경로는 현재 폴더에 따라 달라지므로 쓸 수 없습니다. C:\\… "
                            "형식의 전체 경로를 적으십시오");
}

std::string MapWindowsPath(std::string_view windowsPath, const std::string& winePrefix) {
    const std::string listed(windowsPath);
    bool trailingSeparator = false;
    const std::vector<std::string> components =
        NormalisedComponents(windowsPath.substr(2), trailingSeparator);
    for (const std::string& component : components) {
        for (const char c : component) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || kInvalidNameCharacters.find(c) != std::string_view::npos) {
                throw DatabaseNameError(listed, "경로의 \"" + component +
                                                    "\"에 Windows 파일 이름에 쓸 수 없는 문자가 "
                                                    "있습니다");
            }
        }
    }

    std::string path = DriveRoot(FoldAsciiCase(windowsPath[0]), winePrefix, windowsPath);
    bool found = true;  // whether `path` exists, so that the next component is looked up
    for (const std::string& component : components) {
        if (found && !Exists(JoinPath(path, component))) {
            const std::vector<std::string> matches = EntriesIgnoringCase(path, component);
            if (matches.size() > 1) {
                throw DatabaseNameError(listed, "\"" + component + "\"이(가) 대소문자만 다른 " +
                                                    JoinPath(path, matches[0]) + "와(과) " +
                                                    JoinPath(path, matches[1]) +
                                                    " 중 어느 것인지 알 수 없습니다");
            }
            if (matches.size() == 1) {
                path = JoinPath(path, matches[0]);
                continue;
            }
            found = false;
        }
        path = JoinPath(path, component);
    }
    if (trailingSeparator) {
        path += '/';
    }
    if (path.find(':') != std::string::npos) {
        throw DatabaseNameError(listed, "변환한 경로 " + path +
                                            "에 ':'가 있어 Firebird 클라이언트가 호스트 이름으로 "
                                            "읽습니다");
    }
    return path;
}

}  // namespace engine
