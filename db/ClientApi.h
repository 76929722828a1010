// The client library's entry points as typed function pointers, and the one place that turns a
// failed call's status vector into an error. Only the database layer includes this header.
#pragma once

#include <ibase.h>

#include <array>

#include "db/DbError.h"

namespace db {

/// A status vector, as every client call fills it.
using StatusVector = std::array<ISC_STATUS, ISC_STATUS_LENGTH>;

/// One element of the vector that isc_start_multiple takes.
struct TransactionExistenceBlock {
    isc_db_handle* database;
    int tpbLength;  // the client reads a 32-bit length here
    const char* tpb;
};

struct ClientApi {
    decltype(&::isc_attach_database) attach_database;
    decltype(&::isc_detach_database) detach_database;
    decltype(&::isc_database_info) database_info;
    decltype(&::isc_start_multiple) start_multiple;
    decltype(&::isc_commit_transaction) commit_transaction;
    decltype(&::isc_rollback_transaction) rollback_transaction;
    decltype(&::isc_dsql_alloc_statement2) dsql_alloc_statement2;
    decltype(&::isc_dsql_prepare) dsql_prepare;
    decltype(&::isc_dsql_sql_info) dsql_sql_info;
    decltype(&::isc_dsql_describe) dsql_describe;
    decltype(&::isc_dsql_describe_bind) dsql_describe_bind;
    decltype(&::isc_dsql_execute) dsql_execute;
    decltype(&::isc_dsql_execute2) dsql_execute2;
    decltype(&::isc_dsql_free_statement) dsql_free_statement;
    decltype(&::fb_interpret) interpret;
    decltype(&::isc_sqlcode) sqlcode;
    decltype(&::fb_shutdown) shutdown;
    decltype(&::fb_shutdown_callback) shutdown_callback;

    /// Whether the call that filled status failed.
    static bool Failed(const StatusVector& status) { return status[0] == 1 && status[1] != 0; }

    /// The error that status describes: the client's message lines joined by CR LF (none after
    /// a line that already ends with a line feed), a final "." removed, the SQL code, the gds
    /// codes and the operating system error numbers (isc_arg_unix) in order.
    ClientError ErrorFrom(const StatusVector& status) const;

    /// Throws ErrorFrom(status) when the call failed; does nothing otherwise.
    void Check(const StatusVector& status) const {
        if (Failed(status))
            throw ErrorFrom(status);
    }
};

}  // namespace db
