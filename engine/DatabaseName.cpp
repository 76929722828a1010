// Decodes the site list's database names and maps local Windows paths into the Wine prefix.
#include "engine/DatabaseName.h"

#include <iconv.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "desktop/AsciiCase.h"
#include "desktop/Utf8.h"
#include "desktop/WindowsPath.h"
#include "engine/UserTexts.h"

namespace engine {
namespace {

using desktop::StartsWithIgnoringAsciiCase;

constexpr std::string_view kWindowsOnlySchemes[] = {"xnet://", "wnet://"};
constexpr std::string_view kNetworkSchemes[] = {"inet://", "inet4://", "inet6://"};

using desktop::IsWindowsSeparator;

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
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

}  // namespace

DatabaseNameError::DatabaseNameError(std::string listed, const std::string& reason)
    : std::runtime_error(reason), listed_(std::move(listed)) {}

std::string DecodeSiteListValue(std::string_view bytes) {
    if (desktop::IsValidUtf8(bytes)) {
        return std::string(bytes);
    }
    if (std::optional<std::string> decoded = DecodeCp949(bytes)) {
        return *std::move(decoded);
    }
    throw DatabaseNameError(EscapeBytes(bytes), kUndecodableNameReason);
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
            throw DatabaseNameError(listed, WindowsOnlySchemeReason(scheme));
        }
    }
    for (const std::string_view scheme : kNetworkSchemes) {
        if (StartsWithIgnoringAsciiCase(listed, scheme)) {
            return passUnchanged();
        }
    }
    if (listed.size() >= 2 && IsWindowsSeparator(listed[0]) && IsWindowsSeparator(listed[1]) &&
        (listed[0] == '\\' || listed[1] == '\\')) {
        throw DatabaseNameError(listed, kUncPathReason);
    }
    if (listed[0] == '[') {
        return passUnchanged();  // [IPv6 address]:path or [IPv6 address]/port:path
    }
    if (listed.size() >= 2 && IsAsciiLetter(listed[0]) && listed[1] == ':') {
        if (listed.size() >= 3 && IsWindowsSeparator(listed[2])) {
            name.target = MapWindowsPath(listed, winePrefix);
            name.localFile = true;
            return name;
        }
        throw DatabaseNameError(listed, DriveRelativeReason(listed[0]));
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
    throw DatabaseNameError(listed, kRelativePathReason);
}

std::string MapWindowsPath(std::string_view windowsPath, const std::string& winePrefix) {
    try {
        return desktop::MapWindowsPath(windowsPath, winePrefix);
    } catch (const desktop::WindowsPathError& error) {
        throw DatabaseNameError(std::string(windowsPath), WindowsPathReason(error));
    }
}
}  // namespace engine
