// Turns a database name from the site list, as the Windows application wrote it, into the name
// that the Linux Firebird client is given: decoded from the application's code page, and with a
// local Windows path mapped into the Wine prefix the way Wine maps it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace engine {

/// A database name of the site list, ready to be attached.
struct DatabaseName {
    /// The value as listed, decoded to UTF-8: what the user is shown.
    std::string listed;
    /// What the client is given: the mapped Unix path for a local Windows path, `listed` itself
    /// for every other form.
    std::string target;
    /// Whether `target` is a file on this machine, opened by the embedded engine in this process
    /// (a local Windows path or a Unix absolute path), rather than a name a server or the
    /// engine's alias list resolves.
    bool localFile = false;
};

/// A database name that cannot be handed to the client. what() is the reason, in Korean.
class DatabaseNameError : public std::runtime_error {
  public:
    DatabaseNameError(std::string listed, const std::string& reason);

    /// The name as listed, decoded to UTF-8 where it could be; bytes that are neither UTF-8 nor
    /// CP949 are shown as \xNN.
    const std::string& listed() const { return listed_; }

  private:
    std::string listed_;
};

/// The value of the site list as UTF-8. The application writes the file in its ANSI code page
/// (CP949 for Korean): a value that is valid UTF-8 (ASCII included) is returned unchanged, any
/// other is decoded from CP949. Throws DatabaseNameError when it is neither.
std::string DecodeSiteListValue(std::string_view bytes);

/// Resolves one site list value. Pure apart from reading the file system under `winePrefix`.
///
/// The value is decoded (DecodeSiteListValue), then taken by its form:
///  - `X:\…` or `X:/…` (a drive letter, a colon, a slash or backslash): a local file of the
///    Windows program, mapped with MapWindowsPath;
///  - `host:path` with a host of two or more characters (the path is the server's own, such as
///    `D:\…`), `host/port:path`, `[IPv6]:path`, `inet://…`, `inet4://…`, `inet6://…`: a file on
///    a server, passed unchanged;
///  - a Unix absolute path (`/…`) or a bare name without separators (a Firebird alias): passed
///    unchanged;
///  - `xnet://…`, `wnet://…` and `\\server\…`: connections that exist only on Windows;
///    `X:name` (relative to the drive's current folder) and other relative paths, whose file
///    depends on a current folder the tool does not have: refused.
/// Throws DatabaseNameError naming the reason for every refusal; the client is never asked to
/// resolve such a name. Throws nothing else beyond std::bad_alloc.
DatabaseName ResolveDatabaseName(std::string_view value, const std::string& winePrefix);

/// desktop::MapWindowsPath, the Unix path that Wine opens for the local Windows path
/// `windowsPath` in the Wine prefix `winePrefix`, with the reason it gives when the path cannot be
/// mapped worded in Korean: throws DatabaseNameError (with `windowsPath` as the listed name) for
/// every desktop::WindowsPathError. Throws nothing else beyond std::bad_alloc.
std::string MapWindowsPath(std::string_view windowsPath, const std::string& winePrefix);

}  // namespace engine
