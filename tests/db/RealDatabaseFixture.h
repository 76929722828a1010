// The fixture of the tests that run the database layer against a real Firebird 3: a temporary
// folder per test, the real client library loaded through the layer's own loader, and the checks
// that the embedded and the server tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "WindowObjects.h"
#include "db/ClientLibrary.h"
#include "db/DbError.h"
#include "db/ErrorCodes.h"
#include "db/IBDatabase.h"
#include "db/IBQuery.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "support/FbProbe.h"
#include "support/TestDatabases.h"

class RealDatabaseFixture : public ::testing::Test {
  public:
    using Objects = WindowObjects;

    // Codes of the status vector that the tests look for.
    static constexpr std::intptr_t kDeadlock = db::gds::kDeadlock;
    static constexpr std::intptr_t kUpdateConflict = db::gds::kUpdateConflict;
    static constexpr std::intptr_t kIoError = db::gds::kIoError;
    static constexpr std::intptr_t kLogin = db::gds::kLogin;
    static constexpr std::intptr_t kNetworkError = db::gds::kNetworkError;

  protected:
    /// Makes the test's temporary folder and loads the real client library through the layer's
    /// loader. Fails the test when either is impossible.
    void SetUp() override {
        dir_ = fbtest::MakeTempDir("real");
        client_ = db::ClientLibrary::Load();
    }

    /// Removes the temporary folder with every database in it.
    void TearDown() override {
        if (!dir_.empty())
            fbtest::RemoveTree(dir_);
    }

    /// The absolute path of name inside the test's temporary folder.
    std::string File(const std::string& name) const { return dir_ + "/" + name; }

    /// Replaces the connection's name and parameters with name and login, as the upgrade run
    /// does, then attaches. Throws what IBDatabase::Open throws.
    static void Attach(db::IBDatabase& database, const std::string& name,
                       const fbtest::Login& login = {}) {
        database.ClearParams();
        database.SetDatabaseName(name);
        database.AddParam("user_name", login.user);
        database.AddParam("password", login.password);
        database.Open();
    }

    /// Replaces the query's text with lines and sets its parameter "state" to value (left NULL
    /// for nullopt). Throws DbError when the text names no such parameter.
    static void SetQuery(db::IBQuery& query, const std::vector<std::string>& lines,
                         const std::optional<std::string>& value) {
        query.ClearSQL();
        for (const std::string& line : lines)
            query.AddSQL(line);
        if (value)
            query.ParamByName("state").SetAsString(*value);
    }

    /// The message of the layer's own error that action raises: "(nothing thrown)" when it
    /// raises none and "(client error) ..." when the error came from the client library.
    template <typename Action>
    static std::string OwnErrorOf(Action&& action) {
        try {
            action();
        } catch (const db::ClientError& error) {
            return std::string("(client error) ") + error.what();
        } catch (const db::DbError& error) {
            return error.what();
        }
        return "(nothing thrown)";
    }

    /// The client library's error that action raises; fails the test and returns nullopt when
    /// it raises none. Any other exception propagates and fails the test.
    template <typename Action>
    static std::optional<db::ClientError> ClientErrorOf(Action&& action) {
        try {
            action();
        } catch (const db::ClientError& error) {
            return error;
        }
        ADD_FAILURE() << "the client library reported no error";
        return std::nullopt;
    }

    /// The client's text for a database file that does not exist at path.
    static std::string MissingFileText(const std::string& path) {
        return "I/O error during \"open\" operation for file \"" + path + "\"\r\n" +
               "Error while trying to open file\r\n"
               "No such file or directory";
    }

    /// es_state of every estimate row in es_no order, read through probe.
    static std::vector<fbtest::Row> EstimateStates(fbtest::Probe& probe) {
        return probe.Query("select es_state from estimate order by es_no");
    }

    /// How many attachments other than probe's own that users hold on probe's database.
    static std::string OtherAttachments(fbtest::Probe& probe) {
        return probe.Scalar(
            "select count(*) from mon$attachments "
            "where mon$system_flag = 0 and mon$attachment_id <> current_connection");
    }

    /// A probe attachment holds an uncommitted update of estimate row 2 while the data
    /// transaction updates every estimate row: the update must fail at once with the update
    /// conflict, the transaction must stay active, roll back, and run the update once the holder
    /// is gone. An update that waited for the holder fails the test after a minute.
    void ExpectHeldRowStopsNoWaitUpdate(const std::string& name, const fbtest::Login& login) {
        fbtest::Probe holder(name, login);
        holder.Begin(fbtest::TxMode::Concurrency);
        holder.ExecuteInOpen("update estimate set es_state = 'Q' where es_no = 2");
        const std::string holderTransaction = holder.Scalar(
            "select mon$transaction_id from mon$transactions "
            "where mon$attachment_id = current_connection "
            "and mon$transaction_id <> current_transaction");

        Objects objects(client_);
        Attach(objects.database, name, login);
        objects.data.StartTransaction();
        SetQuery(objects.query, {"update estimate", "set es_state = :state"}, "N");
        // On a worker thread: an update that waited for the holder instead of failing at once would
        // wait as long as the holder keeps its row, so after a minute the holder rolls back to let
        // it end, and the test fails saying why.
        std::future<std::optional<db::ClientError>> update = std::async(
            std::launch::async, [&] { return ClientErrorOf([&] { objects.query.ExecSQL(); }); });
        const bool ended = update.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
        if (!ended)
            holder.Rollback();
        const std::optional<db::ClientError> error = update.get();
        ASSERT_TRUE(ended) << "the update waited for the held row instead of failing at once";
        ASSERT_TRUE(error);
        EXPECT_EQ(std::string(error->what()),
                  "deadlock\r\n"
                  "update conflicts with concurrent update\r\n"
                  "concurrent transaction number is " +
                      holderTransaction);
        ASSERT_FALSE(error->gdsCodes().empty());
        EXPECT_EQ(error->gdsCodes().front(), kDeadlock);
        EXPECT_TRUE(error->hasGdsCode(kUpdateConflict));
        EXPECT_EQ(error->sqlCode(), -913);

        EXPECT_TRUE(objects.data.Active());
        objects.data.Rollback();
        EXPECT_FALSE(objects.data.Active());

        holder.Rollback();
        objects.data.StartTransaction();
        objects.query.ExecSQL();
        objects.data.Commit();
        EXPECT_EQ(EstimateStates(holder), (std::vector<fbtest::Row>{{"N"}, {"N"}, {"N"}}));
    }

    std::string dir_;
    std::shared_ptr<const db::ClientLibrary> client_;
};
