#include "db/IBDatabase.h"

#include <algorithm>
#include <climits>
#include <type_traits>

#include "db/ClientApi.h"
#include "db/ClientLibrary.h"
#include "db/Secret.h"

namespace db {

static_assert(std::is_same_v<isc_db_handle, unsigned int>,
              "handles are held as unsigned int outside the database layer");

namespace {

// The value of one parameter item may not exceed what its one length byte can say.
constexpr std::size_t kMaxParameterLength = 255;

char ParameterItem(const std::string& name) {
    if (name == "user_name")
        return isc_dpb_user_name;
    if (name == "config")
        return isc_dpb_config;
    return isc_dpb_password;
}

}  // namespace

IBDatabase::IBDatabase(std::shared_ptr<const ClientLibrary> client) : client_(std::move(client)) {}

IBDatabase::~IBDatabase() {
    try {
        Close();
    } catch (...) {
        // Nothing can be reported while the connection is destroyed.
    }
    for (DatabaseClient* client : std::vector<DatabaseClient*>(clients_)) {
        client->DatabaseDestroyed();
    }
    ClearSecrets(params_);
}

void IBDatabase::SetConnected(bool value) {
    if (value) {
        Open();
    } else {
        Close();
    }
}

void IBDatabase::Open() {
    if (Connected())
        return;
    std::string dpb = ParameterBlock();
    if (databaseName_.size() > SHRT_MAX) {
        WipeString(dpb);
        throw DbError("The database name is longer than " + std::to_string(SHRT_MAX) + " bytes");
    }
    const ClientApi& api = client_->api();
    // The client keeps the address of the handle variable and clears it itself when the
    // attachment ends, so it is given the member, never a temporary.
    StatusVector status{};
    api.attach_database(status.data(), static_cast<short>(databaseName_.size()),
                        databaseName_.data(), &handle_, static_cast<short>(dpb.size()), dpb.data());
    WipeString(dpb);
    if (ClientApi::Failed(status)) {
        handle_ = 0;
        throw api.ErrorFrom(status);
    }

    try {
        databaseDialect_ = ReadDatabaseDialect();
    } catch (...) {
        // The attachment is undone; when the detach fails, the handle stays, so that the
        // connection still reports itself attached and a later Close tries again.
        StatusVector ignored{};
        api.detach_database(ignored.data(), &handle_);
        if (!ClientApi::Failed(ignored))
            handle_ = 0;
        throw;
    }
    sqlDialect_ = std::min(sqlDialect_, std::max(databaseDialect_, 1));
}

void IBDatabase::Close() {
    if (!Connected())
        return;
    for (DatabaseClient* client : std::vector<DatabaseClient*>(clients_)) {
        client->BeforeDisconnect();
    }
    StatusVector status{};
    client_->api().detach_database(status.data(), &handle_);
    client_->api().Check(status);
    handle_ = 0;
}

void IBDatabase::SetDatabaseName(std::string name) {
    CheckNotConnected();
    databaseName_ = std::move(name);
}

void IBDatabase::ClearParams() {
    CheckNotConnected();
    ClearSecrets(params_);
}

void IBDatabase::AddParam(std::string_view name, std::string_view value) {
    CheckNotConnected();
    if (name != "user_name" && name != "password" && name != "config") {
        throw DbError("Unknown database parameter: " + std::string(name));
    }
    params_.emplace_back(std::string(name), std::string(value));
}

std::vector<std::string> IBDatabase::ParamNames() const {
    std::vector<std::string> names;
    for (const auto& param : params_)
        names.push_back(param.first);
    return names;
}

void IBDatabase::Register(DatabaseClient* client) {
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) {
        clients_.push_back(client);
    }
}

void IBDatabase::Unregister(DatabaseClient* client) {
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void IBDatabase::CheckNotConnected() const {
    if (Connected())
        throw DbError(messages::kDatabaseOpen);
}

std::string IBDatabase::ParameterBlock() const {
    for (const auto& [name, value] : params_) {
        if (value.size() > kMaxParameterLength) {
            throw DbError("The database parameter " + name + " is longer than " +
                          std::to_string(kMaxParameterLength) + " bytes");
        }
    }
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    for (const auto& [name, value] : params_) {
        dpb += ParameterItem(name);
        dpb += static_cast<char>(value.size());
        dpb += value;
    }
    return dpb;
}

int IBDatabase::ReadDatabaseDialect() {
    const char items[] = {isc_info_db_sql_dialect, isc_info_end};
    char reply[64] = {};
    StatusVector status{};
    client_->api().database_info(status.data(), &handle_, sizeof items, items, sizeof reply, reply);
    client_->api().Check(status);

    // The reply is a list of items, each a tag, a two-byte little-endian length and the value.
    std::size_t at = 0;
    while (at + 3 <= sizeof reply) {
        const unsigned char tag = static_cast<unsigned char>(reply[at]);
        if (tag == isc_info_end || tag == isc_info_truncated)
            break;
        const std::size_t length = static_cast<unsigned char>(reply[at + 1]) |
                                   static_cast<unsigned char>(reply[at + 2]) << 8;
        const std::size_t valueAt = at + 3;
        if (valueAt + length > sizeof reply)
            break;
        if (tag == isc_info_db_sql_dialect && length >= 1) {
            int value = 0;
            for (std::size_t i = 0; i < length && i < sizeof value; ++i) {
                value |= static_cast<unsigned char>(reply[valueAt + i]) << (8 * i);
            }
            return value;
        }
        at = valueAt + length;
    }
    return 1;  // a database that does not report its dialect is of dialect 1
}

}  // namespace db
