// The five database objects as the upgrade window holds them, for the database layer's tests.
#pragma once

#include <memory>
#include <utility>

#include "db/ClientLibrary.h"
#include "db/IBDatabase.h"
#include "db/IBQuery.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"

/// The connection, the schema transaction with no parameters, the data transaction, the plain
/// executor on the schema transaction and the parameterised query on the data transaction.
struct WindowObjects {
    /// The five objects on client: detached, both transactions inactive. Never throws but
    /// std::bad_alloc.
    explicit WindowObjects(std::shared_ptr<const db::ClientLibrary> client)
        : database(std::move(client)),
          schema(&database),
          data(&database, {"read_committed", "rec_version", "nowait"}),
          sql(&schema),
          query(&data) {}

    db::IBDatabase database;
    db::IBTransaction schema;
    db::IBTransaction data;
    db::IBSQL sql;
    db::IBQuery query;
};
