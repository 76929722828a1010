#include "db/IBStatement.h"

#include <climits>
#include <cstring>

#include "db/ClientApi.h"
#include "db/ClientLibrary.h"

namespace db {

namespace {

// Reads the statement type out of an isc_dsql_sql_info reply; 0 when it is not there.
int StatementType(const char* reply, std::size_t size) {
    if (size < 3 || static_cast<unsigned char>(reply[0]) != isc_info_sql_stmt_type)
        return 0;
    const std::size_t length =
        static_cast<unsigned char>(reply[1]) | static_cast<unsigned char>(reply[2]) << 8;
    int value = 0;
    for (std::size_t i = 0; i < length && i < sizeof value && 3 + i < size; ++i) {
        value |= static_cast<unsigned char>(reply[3 + i]) << (8 * i);
    }
    return value;
}

}  // namespace

IBStatement::IBStatement(IBTransaction* transaction) : transaction_(transaction) {}

IBStatement::~IBStatement() {
    Unprepare();
    if (preparedOn_ != nullptr)
        preparedOn_->Unregister(this);
}

IBDatabase& IBStatement::Database() const {
    if (transaction_ == nullptr || transaction_->DefaultDatabase() == nullptr) {
        throw DbError(messages::kNoDatabasesInTransaction);
    }
    return *transaction_->DefaultDatabase();
}

void IBStatement::Close() noexcept {
    if (!cursorOpen_)
        return;
    StatusVector status{};
    preparedOn_->client().api().dsql_free_statement(status.data(), &handle_, DSQL_close);
    cursorOpen_ = false;
}

void IBStatement::CheckCanExecute() const {
    if (!Database().Connected())
        throw DbError(messages::kDatabaseClosed);
    if (!transaction_->Active())
        throw DbError(messages::kTransactionNotActive);
}

void IBStatement::Prepare(const std::string& text) {
    if (Prepared())
        return;
    IBDatabase& database = Database();
    const ClientApi& api = database.client().api();
    if (preparedOn_ != &database) {
        if (preparedOn_ != nullptr)
            preparedOn_->Unregister(this);
        preparedOn_ = &database;
        preparedOn_->Register(this);
    }

    // A statement allocated this way is freed by the client when the attachment ends, and the
    // client then clears the handle variable whose address it was given: give it the member.
    StatusVector status{};
    api.dsql_alloc_statement2(status.data(), database.handle(), &handle_);
    if (ClientApi::Failed(status)) {
        handle_ = 0;
        throw api.ErrorFrom(status);
    }

    // A length of 0 tells the client to read up to the terminating zero.
    const unsigned short length =
        text.size() <= USHRT_MAX ? static_cast<unsigned short>(text.size()) : 0;
    api.dsql_prepare(status.data(), transaction_->handle(), &handle_, length, text.c_str(),
                     static_cast<unsigned short>(database.SQLDialect()), nullptr);
    if (ClientApi::Failed(status)) {
        ClientError error = api.ErrorFrom(status);
        Unprepare();
        throw error;
    }

    const char items[] = {isc_info_sql_stmt_type};
    char reply[16] = {};
    api.dsql_sql_info(status.data(), &handle_, sizeof items, items, sizeof reply, reply);
    if (ClientApi::Failed(status)) {
        ClientError error = api.ErrorFrom(status);
        Unprepare();
        throw error;
    }
    const int type = StatementType(reply, sizeof reply);
    returnsRows_ = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
}

void IBStatement::Execute(const void* inputDescriptor) {
    const ClientApi& api = preparedOn_->client().api();
    StatusVector status{};
    api.dsql_execute(status.data(), transaction_->handle(), &handle_,
                     static_cast<unsigned short>(preparedOn_->SQLDialect()),
                     static_cast<const XSQLDA*>(inputDescriptor));
    api.Check(status);
    cursorOpen_ = returnsRows_;
}

long long IBStatement::ExecuteForInteger(const void* inputDescriptor) {
    const ClientApi& api = preparedOn_->client().api();
    const unsigned short dialect = static_cast<unsigned short>(preparedOn_->SQLDialect());

    XSQLDA output{};
    output.version = SQLDA_VERSION1;
    output.sqln = 1;
    StatusVector status{};
    api.dsql_describe(status.data(), &handle_, dialect, &output);
    api.Check(status);
    if (output.sqld != 1)
        throw DbError("The statement must return exactly one column");

    ISC_INT64 value = 0;
    ISC_SHORT indicator = 0;
    XSQLVAR& column = output.sqlvar[0];
    column.sqltype = SQL_INT64 | 1;
    column.sqlscale = 0;
    column.sqllen = sizeof value;
    column.sqldata = reinterpret_cast<ISC_SCHAR*>(&value);
    column.sqlind = &indicator;
    api.dsql_execute2(status.data(), transaction_->handle(), &handle_, dialect,
                      static_cast<const XSQLDA*>(inputDescriptor), &output);
    api.Check(status);
    if (indicator < 0)
        throw DbError("The statement returned NULL");
    return value;
}

void IBStatement::DescribeInput(void* descriptor) {
    const ClientApi& api = preparedOn_->client().api();
    StatusVector status{};
    api.dsql_describe_bind(status.data(), &handle_,
                           static_cast<unsigned short>(preparedOn_->SQLDialect()),
                           static_cast<XSQLDA*>(descriptor));
    api.Check(status);
}

void IBStatement::Unprepare() noexcept {
    if (handle_ == 0)
        return;
    if (preparedOn_ != nullptr) {
        StatusVector status{};
        preparedOn_->client().api().dsql_free_statement(status.data(), &handle_, DSQL_drop);
    }
    handle_ = 0;
    cursorOpen_ = false;
    returnsRows_ = false;
}

void IBStatement::BeforeDisconnect() noexcept {
    Unprepare();
}

void IBStatement::DatabaseDestroyed() noexcept {
    handle_ = 0;
    cursorOpen_ = false;
    preparedOn_ = nullptr;
}

}  // namespace db
