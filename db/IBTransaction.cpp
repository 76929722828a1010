#include "db/IBTransaction.h"

#include <utility>

#include "db/ClientApi.h"
#include "db/ClientLibrary.h"

namespace db {

namespace {

struct TpbName {
    const char* name;
    char item;
};

constexpr TpbName kTpbNames[] = {
    {"consistency", isc_tpb_consistency},
    {"concurrency", isc_tpb_concurrency},
    {"read_committed", isc_tpb_read_committed},
    {"rec_version", isc_tpb_rec_version},
    {"no_rec_version", isc_tpb_no_rec_version},
    {"wait", isc_tpb_wait},
    {"nowait", isc_tpb_nowait},
    {"read", isc_tpb_read},
    {"write", isc_tpb_write},
};

std::string BuildTpb(const std::vector<std::string>& params) {
    if (params.empty())
        return {};
    std::string tpb(1, static_cast<char>(isc_tpb_version3));
    for (const std::string& param : params) {
        bool known = false;
        for (const TpbName& entry : kTpbNames) {
            if (param == entry.name) {
                tpb += entry.item;
                known = true;
                break;
            }
        }
        if (!known)
            throw DbError("Unknown transaction parameter: " + param);
    }
    return tpb;
}

}  // namespace

IBTransaction::IBTransaction(IBDatabase* database, std::vector<std::string> params)
    : database_(database), tpb_(BuildTpb(params)) {
    if (database_ != nullptr)
        database_->Register(this);
}

IBTransaction::~IBTransaction() {
    EndQuietly();
    if (database_ != nullptr)
        database_->Unregister(this);
}

void IBTransaction::SetDefaultDatabase(IBDatabase* database) {
    if (database == database_)
        return;
    if (Active())
        throw DbError(messages::kTransactionActive);
    if (database_ != nullptr)
        database_->Unregister(this);
    database_ = database;
    if (database_ != nullptr)
        database_->Register(this);
}

void IBTransaction::SetActive(bool value) {
    if (value && !Active()) {
        StartTransaction();
    } else if (!value && Active()) {
        Rollback();
    }
}

void IBTransaction::StartTransaction() {
    if (Active())
        throw DbError(messages::kTransactionActive);
    if (database_ == nullptr)
        throw DbError(messages::kNoDatabasesInTransaction);
    if (!database_->Connected())
        throw DbError(messages::kDatabaseClosed);

    const ClientApi& api = database_->client().api();
    TransactionExistenceBlock teb{database_->handle(), static_cast<int>(tpb_.size()),
                                  tpb_.empty() ? nullptr : tpb_.data()};
    // As with every handle, the client is given the member itself: it may clear it later.
    StatusVector status{};
    api.start_multiple(status.data(), &handle_, 1, &teb);
    if (ClientApi::Failed(status)) {
        handle_ = 0;
        throw api.ErrorFrom(status);
    }
    state_ = State::Active;
}

void IBTransaction::Commit() {
    switch (state_) {
        case State::Inactive:
            throw DbError(messages::kTransactionNotActive);
        case State::RollbackOnly:
            throw DbError(messages::kTransactionRollbackOnly);
        case State::Active:
            break;
    }
    const ClientApi& api = database_->client().api();
    StatusVector status{};
    api.commit_transaction(status.data(), &handle_);
    api.Check(status);
    handle_ = 0;
    state_ = State::Inactive;
}

void IBTransaction::Rollback() {
    CheckActive();
    const ClientApi& api = database_->client().api();
    StatusVector status{};
    api.rollback_transaction(status.data(), &handle_);
    if (ClientApi::Failed(status)) {
        state_ = State::RollbackOnly;
        throw api.ErrorFrom(status);
    }
    handle_ = 0;
    state_ = State::Inactive;
}

void IBTransaction::CheckActive() const {
    if (!Active())
        throw DbError(messages::kTransactionNotActive);
}

void IBTransaction::EndQuietly() noexcept {
    if (state_ == State::Inactive || database_ == nullptr)
        return;
    const ClientApi& api = database_->client().api();
    StatusVector status{};
    if (state_ == State::Active) {
        api.commit_transaction(status.data(), &handle_);
        if (!ClientApi::Failed(status)) {
            handle_ = 0;
            state_ = State::Inactive;
            return;
        }
        status = {};
    }
    api.rollback_transaction(status.data(), &handle_);
    if (ClientApi::Failed(status)) {
        // The server still holds the transaction: it keeps its handle, so that a later end
        // tries again, and nothing may commit it.
        state_ = State::RollbackOnly;
        return;
    }
    handle_ = 0;
    state_ = State::Inactive;
}

void IBTransaction::BeforeDisconnect() noexcept {
    EndQuietly();
}

void IBTransaction::DatabaseDestroyed() noexcept {
    handle_ = 0;
    state_ = State::Inactive;
    database_ = nullptr;
}

}  // namespace db
