// The one connection to a Firebird database through the client library.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {

class ClientLibrary;
class DatabaseClient;

/// A connection that attaches to one database at a time. The transactions and statements that
/// use it register themselves, so that a disconnect ends and releases them first. Never shows a
/// login dialog. Non-copyable; one thread.
class IBDatabase {
  public:
    /// A connection on client, not attached, with SQL dialect 3 and no parameters.
    explicit IBDatabase(std::shared_ptr<const ClientLibrary> client);
    IBDatabase(const IBDatabase&) = delete;
    IBDatabase& operator=(const IBDatabase&) = delete;
    /// Disconnects as Close does; failures are ignored.
    ~IBDatabase();

    /// Whether the connection is attached to a database.
    bool Connected() const { return handle_ != 0; }
    /// Open() when value is true, Close() when false.
    void SetConnected(bool value);

    /// Attaches to DatabaseName() with a parameter block built from the parameter list, then
    /// reads the database's SQL dialect and lowers the current dialect to it when it is lower.
    /// Does nothing when already attached. Throws DbError when a parameter value is longer than
    /// 255 bytes (nothing is sent), ClientError when the attach fails; either way the
    /// connection stays detached.
    void Open();

    /// Ends every open transaction on the connection (commit; rollback when the commit fails,
    /// and only a rollback for one whose rollback failed before; nothing reported), releases its
    /// prepared statements, then detaches. Does nothing when not attached. Throws ClientError
    /// when the detach fails; the connection then stays attached. A transaction whose rollback
    /// fails here stays open, so the server refuses that detach (open transactions) and the
    /// next Close tries the rollback again.
    void Close();

    const std::string& DatabaseName() const { return databaseName_; }
    /// The name handed to the client as it stands. Throws DbError while attached.
    void SetDatabaseName(std::string name);

    /// Empties the parameter list. Throws DbError while attached.
    void ClearParams();
    /// Appends "name=value" to the parameter list. The names understood are "user_name",
    /// "password" and "config" (isc_dpb_config: settings of the client's configuration for this
    /// attach alone, such as "Providers=Engine12"); they go into the parameter block in the
    /// order added. Throws DbError while attached, or for another name.
    void AddParam(std::string_view name, std::string_view value);
    /// The names in the parameter list, in order (the values stay private).
    std::vector<std::string> ParamNames() const;

    /// The SQL dialect passed to every prepare and execute: 3 at creation, lowered for the rest
    /// of the connection's life once a database of a lower dialect has been attached.
    int SQLDialect() const { return sqlDialect_; }
    /// The dialect the attached database reported on its last attach (0 before any).
    int DatabaseSQLDialect() const { return databaseDialect_; }

    /// The client library this connection calls.
    const ClientLibrary& client() const { return *client_; }
    /// The attachment's handle for the layer's own objects; 0 when not attached.
    unsigned int* handle() { return &handle_; }

    /// Registration of the objects that must hear of a disconnect; called by them.
    void Register(DatabaseClient* client);
    void Unregister(DatabaseClient* client);

  private:
    void CheckNotConnected() const;
    std::string ParameterBlock() const;
    int ReadDatabaseDialect();

    std::shared_ptr<const ClientLibrary> client_;
    unsigned int handle_ = 0;
    std::string databaseName_;
    std::vector<std::pair<std::string, std::string>> params_;
    int sqlDialect_ = 3;
    int databaseDialect_ = 0;
    std::vector<DatabaseClient*> clients_;
};

/// An object that uses a connection: told before it detaches and when it is destroyed.
class DatabaseClient {
  public:
    /// Ends or releases whatever the object holds on the attachment. Must not throw.
    virtual void BeforeDisconnect() noexcept = 0;
    /// The connection is being destroyed: forget it.
    virtual void DatabaseDestroyed() noexcept = 0;

  protected:
    ~DatabaseClient() = default;
};

}  // namespace db
