/*
 * Opens the client library with dlopen, fills a table of function pointers from it, and turns the
 * client's status vectors into ClientError values. Load resolves the whole table before it
 * constructs the object, so a ClientLibrary never exists with an empty slot. ErrorFrom calls the
 * client through two of those same pointers, interpret and sqlcode, so it needs a table that
 * ResolveAll has completed.
 */
#include "db/ClientLibrary.h"

#include <dlfcn.h>

#include <utility>

#include "db/ClientApi.h"

namespace db {

namespace {

// Resolves one entry point into slot, or throws naming the entry point that is missing.
template <typename Function>
void Resolve(void* handle, const std::string& file, const char* name, Function& slot) {
    (void)::dlerror();
    // The call above empties dlerror, so a reason read after a null result belongs to this lookup
    // and not to an earlier one.
    void* address = ::dlsym(handle, name);
    if (address == nullptr) {
        const char* reason = ::dlerror();
        throw ClientLibraryError(
            "Entry point " + std::string(name) + " not found in the client library " + file,
            reason != nullptr ? reason : "");
    }
    // dlsym gives a bare address and checks no signature; the slot's declared type in ClientApi
    // must therefore match the C function exactly.
    slot = reinterpret_cast<Function>(address);
}

// Stops at the first name that is missing, with the earlier slots already filled; Load then
// discards the whole table.
void ResolveAll(void* handle, const std::string& file, ClientApi& api) {
    Resolve(handle, file, "isc_attach_database", api.attach_database);
    Resolve(handle, file, "isc_detach_database", api.detach_database);
    Resolve(handle, file, "isc_database_info", api.database_info);
    Resolve(handle, file, "isc_start_multiple", api.start_multiple);
    Resolve(handle, file, "isc_commit_transaction", api.commit_transaction);
    Resolve(handle, file, "isc_rollback_transaction", api.rollback_transaction);
    Resolve(handle, file, "isc_dsql_alloc_statement2", api.dsql_alloc_statement2);
    Resolve(handle, file, "isc_dsql_prepare", api.dsql_prepare);
    Resolve(handle, file, "isc_dsql_sql_info", api.dsql_sql_info);
    Resolve(handle, file, "isc_dsql_describe", api.dsql_describe);
    Resolve(handle, file, "isc_dsql_describe_bind", api.dsql_describe_bind);
    Resolve(handle, file, "isc_dsql_execute", api.dsql_execute);
    Resolve(handle, file, "isc_dsql_execute2", api.dsql_execute2);
    Resolve(handle, file, "isc_dsql_free_statement", api.dsql_free_statement);
    Resolve(handle, file, "fb_interpret", api.interpret);
    Resolve(handle, file, "isc_sqlcode", api.sqlcode);
    Resolve(handle, file, "fb_shutdown", api.shutdown);
    Resolve(handle, file, "fb_shutdown_callback", api.shutdown_callback);
}

}  // namespace

std::shared_ptr<const ClientLibrary> ClientLibrary::Load(const std::string& file) {
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and RTLD_LOCAL
    // keeps the library's symbols out of the lookups of others.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        throw ClientLibraryError("InterBase library " + file +
                                     " not found in the path. Please install InterBase to use "
                                     "this functionality",
                                 reason != nullptr ? reason : "");
    }
    auto api = std::make_unique<ClientApi>();
    try {
        // No ClientLibrary owns the handle yet, so a failure here must close it before the
        // exception goes on.
        ResolveAll(handle, file, *api);
    } catch (...) {
        ::dlclose(handle);
        throw;
    }
    // The constructor is private, which std::make_shared could not reach; hence the plain new.
    return std::shared_ptr<const ClientLibrary>(new ClientLibrary(file, handle, std::move(api)));
}

ClientLibrary::ClientLibrary(std::string file, void* handle, std::unique_ptr<ClientApi> api)
    : file_(std::move(file)), handle_(handle), api_(std::move(api)) {}

// The library is deliberately left loaded: the Firebird client keeps threads and exit handlers
// of its own that must still find their code when the process ends.
ClientLibrary::~ClientLibrary() {
    (void)handle_;
}

ClientError ClientApi::ErrorFrom(const StatusVector& status) const {
    std::string message;
    char line[1024];
    const ISC_STATUS* cursor = status.data();
    // Each call writes one line and moves the cursor on, until it returns 0. The lines "a" and
    // "b." become "a\r\nb": the break goes between lines only, and one final full stop is dropped.
    while (interpret(line, sizeof line, &cursor) > 0) {
        if (!message.empty() && message.back() != '\n')
            message += "\r\n";
        message += line;
    }
    if (!message.empty() && message.back() == '.')
        message.pop_back();

    std::vector<std::intptr_t> gdsCodes;
    std::vector<long> osErrors;
    std::vector<std::pair<std::intptr_t, long>> numbers;
    // Walks the vector item by item, a kind followed by its values. {isc_arg_gds, G,
    // isc_arg_number, 7, isc_arg_end} gives the code G and the pair (G, 7).
    for (std::size_t i = 0; i < status.size() && status[i] != isc_arg_end;) {
        const ISC_STATUS kind = status[i];
        if (kind == isc_arg_gds && i + 1 < status.size())
            gdsCodes.push_back(status[i + 1]);
        if (kind == isc_arg_unix && i + 1 < status.size())
            osErrors.push_back(static_cast<long>(status[i + 1]));
        // A number belongs to the nearest gds code before it; one that comes before any code is
        // left out.
        if (kind == isc_arg_number && i + 1 < status.size() && !gdsCodes.empty())
            numbers.emplace_back(gdsCodes.back(), static_cast<long>(status[i + 1]));
        // isc_arg_cstring carries a length and a pointer; every other kind one value.
        i += kind == isc_arg_cstring ? 3 : 2;
    }
    return ClientError(message, sqlcode(status.data()), std::move(gdsCodes), std::move(osErrors),
                       std::move(numbers));
}

}  // namespace db
