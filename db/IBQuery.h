// The parameterised query: a statement of several lines with named parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/IBStatement.h"
#include "db/SqlText.h"

namespace db {

/// One named parameter of a query: NULL until a value is set.
class QueryParam {
  public:
    explicit QueryParam(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }
    bool IsNull() const { return !value_.has_value(); }
    const std::optional<std::string>& Value() const { return value_; }
    /// Sets the value, sent as text of its length in bytes.
    void SetAsString(std::string value) { value_ = std::move(value); }
    void Clear() { value_.reset(); }

  private:
    std::string name_;
    std::optional<std::string> value_;
};

/// Executes a statement whose named parameters (":name") are sent as positional markers and bound
/// by name, without regard to case. Changing the text releases the prepared statement and
/// renews the parameter list (values are lost).
class IBQuery final : public IBStatement {
  public:
    explicit IBQuery(IBTransaction* transaction);

    const std::vector<std::string>& SQL() const { return lines_; }
    /// Empties the text.
    void ClearSQL();
    /// Appends one line to the text.
    void AddSQL(std::string_view line);
    /// The text as it is sent: the lines each followed by CR LF, named parameters replaced by
    /// "?".
    const std::string& SentText() const { return positional_.text; }

    /// The distinct parameters of the text, in order of first appearance.
    const std::vector<QueryParam>& Params() const { return params_; }
    /// The parameter of that name, found without regard to case. Throws DbError
    /// 'Field "<name>" not found' when the text has no such parameter.
    QueryParam& ParamByName(std::string_view name);

    /// Prepares the text unless it is prepared already, describes its input parameters, binds
    /// each value as SQL_TEXT of its length in bytes (NULL for a parameter with no value) and
    /// executes it. Refused as IBSQL::ExecQuery is. Throws ClientError when the server refuses
    /// it, DbError when the server counts other parameters than the text names; the transaction
    /// stays active.
    void ExecSQL();

  private:
    void TextChanged();

    std::vector<std::string> lines_;
    PositionalSql positional_;
    std::vector<QueryParam> params_;
};

}  // namespace db
