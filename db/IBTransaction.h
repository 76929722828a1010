// A transaction on the connection, started and ended explicitly.
#pragma once

#include <string>
#include <vector>

#include "db/IBDatabase.h"

namespace db {

/// One transaction on its default database. Its parameters are fixed when it is created; when it
/// is still active as the connection closes or as it is destroyed, it is committed (rolled back
/// if the commit fails). It is in one of three states: inactive, active, or rollback-only (a
/// rollback failed, so the server still holds the transaction and the work in it may only be
/// undone). A transaction keeps its handle until a commit or rollback succeeds, so that every
/// later end tries again; until then the server refuses to detach its database.
/// Non-copyable; one thread.
class IBTransaction final : private DatabaseClient {
  public:
    /// A transaction bound to database (may be null) whose parameter block holds params, in
    /// order: names such as "read_committed", "rec_version", "nowait", "concurrency", "wait",
    /// "read", "write". No params: no parameter block is sent and the server's default applies.
    /// Throws DbError for a name it does not know.
    explicit IBTransaction(IBDatabase* database, std::vector<std::string> params = {});
    IBTransaction(const IBTransaction&) = delete;
    IBTransaction& operator=(const IBTransaction&) = delete;
    /// Commits when active (rolls back when the commit fails), rolls back when rollback-only;
    /// failures are ignored. Never throws.
    ~IBTransaction();

    IBDatabase* DefaultDatabase() const { return database_; }
    /// Binds the transaction to database; binding the database it already has changes nothing.
    /// Throws DbError while active.
    void SetDefaultDatabase(IBDatabase* database);

    /// Whether it holds an open transaction: active or rollback-only.
    bool Active() const { return state_ != State::Inactive; }
    bool InTransaction() const { return Active(); }
    /// StartTransaction() when value is true and it is not active; Rollback() when value is false
    /// and it is active; nothing otherwise.
    void SetActive(bool value);

    /// Starts a transaction. Refused, in this order, with "Transaction is active", "No databases
    /// are listed in transaction component" and "Cannot perform operation -- DB is not open".
    /// Throws ClientError when the start fails; it then stays inactive.
    void StartTransaction();
    /// Commits. Throws "Transaction is not active" when not active; in the rollback-only state
    /// throws messages::kTransactionRollbackOnly and sends nothing, since the work was to be
    /// undone. Throws ClientError when the commit fails; it then stays active, so that a
    /// rollback can follow.
    void Commit();
    /// Rolls back, active or rollback-only. Throws "Transaction is not active" when not active,
    /// ClientError when the rollback fails; it is then rollback-only and keeps its handle, so
    /// that the next Rollback(), SetActive(false), disconnect or destruction tries again. Work
    /// that was to be rolled back is never committed behind the caller's back.
    void Rollback();

    /// The parameter block sent at the start (empty when there are no params).
    const std::string& ParameterBlock() const { return tpb_; }
    /// The transaction's handle for the layer's statements; 0 when not active.
    unsigned int* handle() { return &handle_; }

  private:
    enum class State {
        Inactive,      ///< no open transaction; the handle is 0
        Active,        ///< open; may be committed or rolled back
        RollbackOnly,  ///< open after a failed rollback; may only be rolled back
    };

    /// Ends an open transaction without reporting: commits when active (rolls back when that
    /// fails), rolls back when rollback-only. A failed rollback leaves it rollback-only with its
    /// handle, so that the connection's detach is refused rather than the transaction lost.
    void BeforeDisconnect() noexcept override;
    void DatabaseDestroyed() noexcept override;
    void CheckActive() const;
    void EndQuietly() noexcept;

    IBDatabase* database_;
    std::string tpb_;
    unsigned int handle_ = 0;
    State state_ = State::Inactive;
};

}  // namespace db
