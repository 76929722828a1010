// The errors that the database layer raises: its own checks, and the client library's errors.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace db {

/// Base of every error the database layer raises. The message is what the user is shown.
class DbError : public std::runtime_error {
  public:
    explicit DbError(const std::string& message);

    /// The code address at which the error was raised, for the start-up failure report.
    const void* address() const { return address_; }

  private:
    const void* address_;
};

/// The client library could not be loaded, or lacks an entry point the tool calls.
class ClientLibraryError : public DbError {
  public:
    using DbError::DbError;
    /// message as DbError; loaderReason the dynamic loader's own words (dlerror()). Inlined
    /// always, so that address() stays the code that raised the error.
    __attribute__((always_inline))
    ClientLibraryError(const std::string& message, std::string loaderReason)
        : DbError(message), loaderReason_(std::move(loaderReason)) {}

    /// Why the dynamic loader refused, in its own words (e.g. "libfbclient.so.2: cannot open
    /// shared object file: No such file or directory"); empty when it gave none.
    const std::string& loaderReason() const { return loaderReason_; }

  private:
    std::string loaderReason_;
};

/// An error reported by the client library or the server through a status vector.
class ClientError : public DbError {
  public:
    ClientError(const std::string& message, long sqlCode, std::vector<std::intptr_t> gdsCodes,
                std::vector<long> osErrors = {},
                std::vector<std::pair<std::intptr_t, long>> numbers = {});

    /// The SQL code of the status (isc_sqlcode), e.g. -902 for a failed attach.
    long sqlCode() const { return sqlCode_; }
    /// Every gds code of the status vector, in order (the first is the main error).
    const std::vector<std::intptr_t>& gdsCodes() const { return gdsCodes_; }
    /// Whether any of the status's gds codes equals code.
    bool hasGdsCode(std::intptr_t code) const;
    /// The operating system's error numbers the status carries (its isc_arg_unix items, e.g.
    /// ENOENT for a missing file, EACCES for a refused one), in order.
    const std::vector<long>& osErrors() const { return osErrors_; }
    /// Whether any of the status's operating system error numbers equals error.
    bool hasOsError(long error) const;
    /// The numbers (isc_arg_number items) that follow gds code `code` in the status, in order;
    /// e.g. for isc_wrong_ods the on-disk structure found (major, minor) and the one supported.
    std::vector<long> numbersOf(std::intptr_t code) const;

  private:
    long sqlCode_;
    std::vector<std::intptr_t> gdsCodes_;
    std::vector<long> osErrors_;
    std::vector<std::pair<std::intptr_t, long>> numbers_;  // each with the gds code before it
};

/// The fixed texts of the layer's own checks.
namespace messages {
inline constexpr const char kDatabaseClosed[] = "Cannot perform operation -- DB is not open";
inline constexpr const char kDatabaseOpen[] = "Cannot perform operation -- DB is currently open";
inline constexpr const char kTransactionActive[] = "Transaction is active";
inline constexpr const char kTransactionNotActive[] = "Transaction is not active";
inline constexpr const char kTransactionRollbackOnly[] =
    "Cannot commit transaction -- a rollback failed, it can only be rolled back";
inline constexpr const char kNoDatabasesInTransaction[] =
    "No databases are listed in transaction component";
}  // namespace messages

}  // namespace db
