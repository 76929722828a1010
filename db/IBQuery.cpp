#include "db/IBQuery.h"

#include <climits>
#include <memory>

#include "db/ClientApi.h"
#include "desktop/AsciiCase.h"

namespace db {

IBQuery::IBQuery(IBTransaction* transaction) : IBStatement(transaction) {}

void IBQuery::ClearSQL() {
    lines_.clear();
    TextChanged();
}

void IBQuery::AddSQL(std::string_view line) {
    lines_.emplace_back(line);
    TextChanged();
}

void IBQuery::TextChanged() {
    Close();
    Unprepare();
    positional_ = ToPositional(JoinLines(lines_));
    params_.clear();
    for (const std::string& name : positional_.names) {
        bool seen = false;
        for (const QueryParam& param : params_)
            seen = seen || desktop::EqualIgnoringAsciiCase(param.Name(), name);
        if (!seen)
            params_.emplace_back(name);
    }
}

QueryParam& IBQuery::ParamByName(std::string_view name) {
    for (QueryParam& param : params_) {
        if (desktop::EqualIgnoringAsciiCase(param.Name(), name))
            return param;
    }
    throw DbError("Field \"" + std::string(name) + "\" not found");
}

void IBQuery::ExecSQL() {
    CheckCanExecute();
    Prepare(positional_.text);

    const std::size_t count = positional_.names.size();
    const std::size_t slots = count > 0 ? count : 1;
    auto storage = std::make_unique<char[]>(XSQLDA_LENGTH(slots));
    std::fill_n(storage.get(), XSQLDA_LENGTH(slots), 0);
    XSQLDA* input = reinterpret_cast<XSQLDA*>(storage.get());
    input->version = SQLDA_VERSION1;
    input->sqln = static_cast<ISC_SHORT>(slots);
    DescribeInput(input);
    if (static_cast<std::size_t>(input->sqld) != count) {
        throw DbError("The statement has " + std::to_string(input->sqld) +
                      " input parameters, but its text names " + std::to_string(count));
    }

    std::vector<std::string> values(count);
    std::vector<ISC_SHORT> indicators(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const QueryParam& param = ParamByName(positional_.names[i]);
        XSQLVAR& var = input->sqlvar[i];
        const bool nullable = (var.sqltype & 1) != 0;
        if (param.IsNull()) {
            var.sqltype = SQL_TEXT | 1;
            indicators[i] = -1;
        } else {
            values[i] = *param.Value();
            if (values[i].size() > SHRT_MAX) {
                throw DbError("The value of parameter " + param.Name() + " is longer than " +
                              std::to_string(SHRT_MAX) + " bytes");
            }
            var.sqltype = static_cast<ISC_SHORT>(SQL_TEXT | (nullable ? 1 : 0));
        }
        var.sqlscale = 0;
        var.sqlsubtype = 0;
        var.sqllen = static_cast<ISC_SHORT>(values[i].size());
        var.sqldata = values[i].data();
        var.sqlind = &indicators[i];
    }
    Execute(input);
}

}  // namespace db
