// What the plain statement executor and the parameterised query share: preparing a text in a
// transaction, executing it and releasing it.
#pragma once

#include <string>

#include "db/IBDatabase.h"
#include "db/IBTransaction.h"

namespace db {

/// A statement bound to one transaction, prepared on the transaction's database when it is first
/// executed and released when its text changes, when the connection closes or when it is
/// destroyed. Non-copyable; one thread.
class IBStatement : private DatabaseClient {
  public:
    IBStatement(const IBStatement&) = delete;
    IBStatement& operator=(const IBStatement&) = delete;

    IBTransaction* Transaction() const { return transaction_; }

    /// Closes the cursor of a statement that returned rows; no effect on any other statement.
    void Close() noexcept;
    /// Whether a prepared statement is held.
    bool Prepared() const { return handle_ != 0; }

  protected:
    explicit IBStatement(IBTransaction* transaction);
    ~IBStatement();

    /// Refused with "Cannot perform operation -- DB is not open" when the transaction's
    /// database is not attached, then with "Transaction is not active".
    void CheckCanExecute() const;

    /// Prepares text unless a statement is held already: allocates a statement, prepares it with
    /// the connection's current dialect and asks for its type. Throws ClientError; nothing is
    /// held afterwards.
    void Prepare(const std::string& text);

    /// Executes the prepared statement in the transaction with the given input descriptor (an
    /// XSQLDA, or null). Throws ClientError; the transaction stays active.
    void Execute(const void* inputDescriptor);

    /// Executes a prepared singleton select of one column that holds a whole number and
    /// returns that number. Throws ClientError, or DbError when it returns NULL.
    long long ExecuteForInteger(const void* inputDescriptor);

    /// Fills descriptor (an XSQLDA) with the prepared statement's input parameters.
    void DescribeInput(void* descriptor);

    /// Releases the prepared statement, if any; failures are ignored.
    void Unprepare() noexcept;

    IBDatabase& Database() const;

  private:
    void BeforeDisconnect() noexcept override;
    void DatabaseDestroyed() noexcept override;

    IBTransaction* transaction_;
    IBDatabase* preparedOn_ = nullptr;
    unsigned int handle_ = 0;
    bool returnsRows_ = false;
    bool cursorOpen_ = false;
};

}  // namespace db
