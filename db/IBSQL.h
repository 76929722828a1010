// The plain statement executor: sends a statement text as it stands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/IBStatement.h"
#include "db/SqlText.h"

namespace db {

/// Executes statements with no parameter processing: the text's lines are sent each followed by
/// CR LF, and a colon reaches the server as written.
class IBSQL final : public IBStatement {
  public:
    explicit IBSQL(IBTransaction* transaction);

    /// The statement's lines.
    const std::vector<std::string>& SQL() const { return lines_; }
    /// Replaces the whole text (split into lines at CR LF, LF or CR) and releases the prepared
    /// statement.
    void SetSQL(std::string_view text);
    /// The text as it is sent: every line followed by CR LF.
    std::string SentText() const { return JoinLines(lines_); }

    /// Prepares the text unless it is prepared already and executes it with no input
    /// parameters. Refused with "Cannot perform operation -- DB is not open" when the connection
    /// is not attached and "Transaction is not active" when the transaction is not active.
    /// Throws ClientError when the prepare or the execute fails; the transaction stays active.
    void ExecQuery();

    /// Like ExecQuery for a singleton select of one whole-number column; returns its value.
    long long ExecQueryForInteger();

  private:
    std::vector<std::string> lines_;
};

}  // namespace db
