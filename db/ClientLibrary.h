// Loads the Firebird client library at run time and owns its entry points.
#pragma once

#include <memory>
#include <string>

namespace db {

struct ClientApi;

/// The client library, loaded with dlopen and resolved entry point by entry point. The
/// database objects share one instance; it stays loaded while any of them holds it.
class ClientLibrary {
  public:
    /// The client library's file name on this platform.
    static constexpr const char kDefaultFile[] = "libfbclient.so.2";

    /// Loads file (searched as dlopen searches) and resolves every entry point the tool calls.
    /// Throws ClientLibraryError: "InterBase library <file> not found in the path. Please
    /// install InterBase to use this functionality" when the file cannot be loaded, or a text
    /// naming the first missing entry point.
    static std::shared_ptr<const ClientLibrary> Load(const std::string& file = kDefaultFile);

    ClientLibrary(const ClientLibrary&) = delete;
    ClientLibrary& operator=(const ClientLibrary&) = delete;
    ~ClientLibrary();

    /// The file name it was loaded under.
    const std::string& file() const { return file_; }
    /// The typed entry points; the definition is visible inside the database layer only.
    const ClientApi& api() const { return *api_; }

  private:
    ClientLibrary(std::string file, void* handle, std::unique_ptr<ClientApi> api);

    std::string file_;
    void* handle_;
    std::unique_ptr<ClientApi> api_;
};

}  // namespace db
