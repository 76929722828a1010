// A transaction on the connection, started and ended explicitly.
#pragma once

#include <string>
#include <vector>

#include "db/IBDatabase.h"

namespace db {

/// One transaction on its default database. Its parameters are fixed when it is created; when it
/// is still active as the connection closes or as it is destroyed, it is committed (rolled back
/// if the commit fails). Non-copyable; one thread.
class IBTransaction final : private DatabaseClient {
  public:
    /// A transaction bound to database (may be null) whose parameter block holds params, in
    /// order: names such as "read_committed", "rec_version", "nowait", "concurrency", "wait",
    /// "read", "write". No params: no parameter block is sent and the server's default applies.
    /// Throws DbError for a name it does not know.
    explicit IBTransaction(IBDatabase* database, std::vector<std::string> params = {});
    IBTransaction(const IBTransaction&) = delete;
    IBTransaction& operator=(const IBTransaction&) = delete;
    /// Commits when active (rollback when that fails, and only a rollback after a failed
    /// Rollback()); failures are ignored.
    ~IBTransaction();

    IBDatabase* DefaultDatabase() const { return database_; }
    /// Binds the transaction to database; binding the database it already has changes nothing.
    /// Throws DbError while active.
    void SetDefaultDatabase(IBDatabase* database);

    /// Whether it holds an open transaction.
    bool Active() const { return handle_ != 0; }
    bool InTransaction() const { return Active(); }
    /// StartTransaction() when value is true and it is not active; Rollback() when value is false
    /// and it is active; nothing otherwise.
    void SetActive(bool value);

    /// Starts a transaction. Refused, in this order, with "Transaction is active", "No databases
    /// are listed in transaction component" and "Cannot perform operation -- DB is not open".
    /// Throws ClientError when the start fails; it then stays inactive.
    void StartTransaction();
    /// Commits. Throws "Transaction is not active" when not active, ClientError when the commit
    /// fails; it then stays active, so that a rollback can follow.
    void Commit();
    /// Rolls back. Throws as Commit does; stays active when the rollback fails. Work that was to be
    /// rolled back is never committed behind the caller's back: after a failed rollback, the end
    /// of the connection or of this object rolls back instead of committing.
    void Rollback();

    /// The parameter block sent at the start (empty when there are no params).
    const std::string& ParameterBlock() const { return tpb_; }
    /// The transaction's handle for the layer's statements; 0 when not active.
    unsigned int* handle() { return &handle_; }

  private:
    void BeforeDisconnect() noexcept override;
    void DatabaseDestroyed() noexcept override;
    void CheckActive() const;
    void EndQuietly() noexcept;

    IBDatabase* database_;
    std::string tpb_;
    unsigned int handle_ = 0;
    /// A rollback of the open transaction failed: it may only be rolled back.
    bool rollbackOnly_ = false;
};

}  // namespace db
