#include "db/IBSQL.h"

namespace db {

IBSQL::IBSQL(IBTransaction* transaction) : IBStatement(transaction) {}

void IBSQL::SetSQL(std::string_view text) {
    Close();
    Unprepare();
    lines_ = SplitLines(text);
}

void IBSQL::ExecQuery() {
    CheckCanExecute();
    Prepare(SentText());
    Execute(nullptr);
}

long long IBSQL::ExecQueryForInteger() {
    CheckCanExecute();
    Prepare(SentText());
    return ExecuteForInteger(nullptr);
}

}  // namespace db
