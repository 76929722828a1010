// The database layer against the private loopback Firebird 3 server of the FbServer fixture:
// logging in, the server's and the network's error texts, and a lock conflict between two
// users of the server.
#include "RealDatabaseFixture.h"
#include "support/SilentPort.h"
#include "support/TestServer.h"

namespace {

using fbtest::Probe;
using fbtest::Row;

const char kLoginRefused[] =
    "Your user name and password are not defined. Ask your database administrator to set up a "
    "Firebird login";

class RealServer : public RealDatabaseFixture {
  protected:
    /// Reads the fixture server's port and password, then makes the test's folder. Fails the
    /// test, saying how to set it up, when the server is not there.
    void SetUp() override {
        server_ = fbtest::RequireServer();
        RealDatabaseFixture::SetUp();
    }

    /// Creates the application database name in the test's folder through the server and
    /// returns its attach string.
    std::string CreateOnServer(const std::string& name) const {
        const std::string path = server_.Path(File(name));
        fbtest::CreateApplicationDatabase(path, {}, server_.Sysdba());
        return path;
    }

    fbtest::ServerInfo server_;
};

TEST_F(RealServer, AttachesWithTheServersPasswordOverTheNetwork) {
    const std::string path = CreateOnServer("app.fdb");
    Probe probe(path, server_.Sysdba());

    Objects objects(client_);
    Attach(objects.database, path, server_.Sysdba());
    EXPECT_TRUE(objects.database.Connected());
    EXPECT_EQ(objects.database.SQLDialect(), 3);
    EXPECT_EQ(probe.Query("select mon$remote_protocol from mon$attachments "
                          "where mon$system_flag = 0 and mon$attachment_id <> current_connection"),
              (std::vector<Row>{{"TCPv4"}}));

    objects.data.StartTransaction();
    SetQuery(objects.query, {"update estimate", "set es_state = :state"}, "N");
    objects.query.ExecSQL();
    objects.data.Commit();
    objects.database.Close();
    EXPECT_FALSE(objects.database.Connected());
    EXPECT_EQ(EstimateStates(probe), (std::vector<Row>{{"N"}, {"N"}, {"N"}}));
    EXPECT_EQ(OtherAttachments(probe), "0");
}

TEST_F(RealServer, WrongLoginGivesTheServersTextAndLeavesItDetached) {
    const std::string path = CreateOnServer("app.fdb");
    const fbtest::Login wrong[] = {
        {"SYSDBA", server_.password + "x"},
        {"SYSDBA", ""},
        {"NOBODY", server_.password},
    };
    Objects objects(client_);
    for (const fbtest::Login& login : wrong) {
        SCOPED_TRACE(login.user + " with a password of " + std::to_string(login.password.size()) +
                     " bytes");
        const std::optional<db::ClientError> error =
            ClientErrorOf([&] { Attach(objects.database, path, login); });
        ASSERT_TRUE(error);
        EXPECT_EQ(std::string(error->what()), kLoginRefused);
        EXPECT_EQ(error->sqlCode(), -902);
        EXPECT_TRUE(error->hasGdsCode(kLogin));
        EXPECT_FALSE(objects.database.Connected());
    }

    // The refusals leave nothing behind: the right password then attaches.
    Attach(objects.database, path, server_.Sysdba());
    EXPECT_TRUE(objects.database.Connected());
}

TEST_F(RealServer, MissingFileGivesTheServersText) {
    const std::string missing = File("missing.fdb");
    Objects objects(client_);
    const std::optional<db::ClientError> error =
        ClientErrorOf([&] { Attach(objects.database, server_.Path(missing), server_.Sysdba()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()), MissingFileText(missing));
    EXPECT_EQ(error->sqlCode(), -902);
    ASSERT_FALSE(error->gdsCodes().empty());
    EXPECT_EQ(error->gdsCodes().front(), kIoError);
    EXPECT_FALSE(objects.database.Connected());
}

TEST_F(RealServer, NothingListeningGivesTheNetworkText) {
    const fbtest::SilentPort silent;
    Objects objects(client_);
    const std::optional<db::ClientError> error = ClientErrorOf(
        [&] { Attach(objects.database, silent.Path(File("app.fdb")), server_.Sysdba()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()),
              "Unable to complete network request to host \"localhost\".\r\n"
              "Failed to establish a connection");
    EXPECT_EQ(error->sqlCode(), -902);
    ASSERT_FALSE(error->gdsCodes().empty());
    EXPECT_EQ(error->gdsCodes().front(), kNetworkError);
    EXPECT_FALSE(objects.database.Connected());
}

TEST_F(RealServer, NoWaitUpdateOfARowAnotherUserHoldsFailsAtOnce) {
    const std::string path = CreateOnServer("app.fdb");
    ExpectHeldRowStopsNoWaitUpdate(path, server_.Sysdba());
}

}  // namespace
