// A small Firebird client for tests: creates databases and reads or changes them through the
// client library's own C API, independently of the tool's database layer.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fbtest {

// One result row; std::nullopt stands for SQL NULL.
using Row = std::vector<std::optional<std::string>>;

// User and password for an attachment. Embedded attachments ignore the password but the user
// still decides the rights, so the default SYSDBA works for every embedded database.
struct Login {
    std::string user = "SYSDBA";
    std::string password;
};

// An error reported by Firebird: what() holds the interpreted status lines joined by "\n"
// (the first line is the main message), gdscodes() the error codes in status-vector order.
class FbError : public std::runtime_error {
  public:
    FbError(const std::string& message, std::vector<long> gdscodes, int sqlcode);

    // The isc_arg_gds codes of the status vector, first (main) error first.
    const std::vector<long>& gdscodes() const noexcept { return gdscodes_; }
    // True if `gdscode` is one of gdscodes().
    bool Has(long gdscode) const noexcept;
    // The SQLCODE Firebird derives from the status vector (e.g. -902, -913).
    int sqlcode() const noexcept { return sqlcode_; }

  private:
    std::vector<long> gdscodes_;
    int sqlcode_;
};

// Isolation and lock behaviour of a transaction opened with Probe::Begin.
enum class TxMode {
    Concurrency,          // snapshot, waits for locks
    ConcurrencyNoWait,    // snapshot, fails at once on a lock conflict
    ReadCommitted,        // read committed (record versions), waits for locks
    ReadCommittedNoWait,  // read committed (record versions), fails at once on a lock conflict
};

// One attachment to a database, by plain path (embedded) or "host/port:path" (server).
// Statements run in the database's own SQL dialect. Values come back as text, see Query.
// Not copyable; not thread-safe.
class Probe {
  public:
    // Creates the database file `name` with the given SQL dialect (1 or 3), the default page
    // size and `characterSet` as its default character set (the engine's, NONE, when empty),
    // then detaches. Throws FbError (e.g. if the file exists) and std::invalid_argument for
    // another dialect. With NERIVO_TEST_ODS set (say 12), a local file of another on-disk
    // structure throws std::runtime_error: the tests then run on that kind of file alone, which
    // the engine listed first in the client's configuration writes. Leaves no attachment open.
    static void CreateDatabase(const std::string& name, int dialect = 3, const Login& login = {},
                               const std::string& characterSet = {});

    // Attaches to `name`. Throws FbError if that fails (no attachment is left behind).
    explicit Probe(const std::string& name, const Login& login = {});
    // Rolls back an open transaction and detaches; never throws.
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Runs one statement that returns no rows (DDL, DML, EXECUTE BLOCK) in its own transaction
    // and commits it. Own transactions wait at most 10 s for locks. Throws FbError; the
    // transaction is then rolled back. Throws std::logic_error after Detach.
    void Execute(const std::string& sql);

    // Runs a query in its own transaction (committed afterwards) and returns all rows. Every
    // column comes back as text: integers in decimal, scaled NUMERIC/DECIMAL with their scale
    // ("-0.05"), floating point in the shortest text that reads back to the same value,
    // CHAR with its padding and VARCHAR as stored bytes, BOOLEAN as "true"/"false", DATE as
    // "YYYY-MM-DD", TIME as "HH:MM:SS", TIMESTAMP as "YYYY-MM-DD HH:MM:SS" (both followed by
    // ".ffff" only when the fraction is not zero), BLOBs of any subtype read fully as bytes.
    // Throws FbError, and std::runtime_error for column types it cannot show (arrays).
    std::vector<Row> Query(const std::string& sql);

    // The first column of the only row of a query. Throws std::runtime_error unless there is
    // exactly one row and that value is not NULL; FbError as Query.
    std::string Scalar(const std::string& sql);

    // Starts a transaction that stays open across calls, e.g. to hold row locks as another
    // user would. Throws std::logic_error if one is already open, FbError if starting fails.
    void Begin(TxMode mode = TxMode::Concurrency);
    // Runs one statement that returns no rows inside the open transaction. Throws
    // std::logic_error if none is open; FbError on failure, leaving the transaction open.
    void ExecuteInOpen(const std::string& sql);
    // Commits / rolls back the open transaction. Throw std::logic_error if none is open and
    // FbError on failure (the transaction is then forgotten, as the server may have lost it).
    void Commit();
    void Rollback();
    // True between Begin and Commit/Rollback.
    bool InTransaction() const noexcept;

    // The database's SQL dialect (isc_info_db_sql_dialect). Throws FbError.
    int Dialect();

    // Rolls back an open transaction and detaches. Idempotent. Throws FbError if the server
    // refuses; the attachment is forgotten either way and every later call but Detach
    // throws std::logic_error.
    void Detach();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fbtest
