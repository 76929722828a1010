// Decodes the site list's database names and maps local Windows paths into the Wine prefix.
#include "engine/DatabaseName.h"

#include <iconv.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "desktop/AsciiCase.h"
#include "desktop/Utf8.h"
#include "desktop/WindowsPath.h"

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

// Why a local Windows path cannot be used, in Korean.
std::string WindowsPathReason(const desktop::WindowsPathError& error) {
    using Reason = desktop::WindowsPathError::Reason;
    switch (error.reason()) {
        case Reason::NoPrefix:
            return "Wine 접두사를 찾을 수 없어 " + error.drive() +
                   " 드라이브의 위치를 알 수 없습니다 (WINEPREFIX와 HOME이 비어 있습니다)";
        case Reason::NoDosDevices:
            return "Wine 접두사 " + error.path() + "에 dosdevices 폴더가 없어 " + error.drive() +
                   " 드라이브를 찾을 수 없습니다 (C: 드라이브만 drive_c로 찾습니다)";
        case Reason::DriveNotMapped:
            return error.drive() +
                   " 드라이브가 Wine 접두사에 연결되어 있지 않거나 그 폴더가 없습니다: " +
                   error.path();
        case Reason::InvalidCharacter:
            return "경로의 \"" + error.component() +
                   "\"에 Windows 파일 이름에 쓸 수 없는 문자가 있습니다";
        case Reason::AmbiguousCase:
            return "\"" + error.component() + "\"이(가) 대소문자만 다른 " +
                   error.candidates().at(0) + "와(과) " + error.candidates().at(1) +
                   " 중 어느 것인지 알 수 없습니다";
        case Reason::ColonInPath:
            return "변환한 경로 " + error.path() +
                   "에 ':'가 있어 Firebird 클라이언트가 호스트 이름으로 읽습니다";
    }
    return error.what();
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
    if (listed.size() >= 2 && IsWindowsSeparator(listed[0]) && IsWindowsSeparator(listed[1]) &&
        (listed[0] == '\\' || listed[1] == '\\')) {
        throw DatabaseNameError(listed,
                                "\\\\서버\\공유 형식의 네트워크 경로는 Windows에서만 쓸 수 "
                                "있습니다");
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
    try {
        return desktop::MapWindowsPath(windowsPath, winePrefix);
    } catch (const desktop::WindowsPathError& error) {
        throw DatabaseNameError(std::string(windowsPath), WindowsPathReason(error));
    }
}
}  // namespace engine
