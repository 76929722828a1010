// The loopback server killed with SIGKILL while a run is inside a stage: the stage's work is lost
// as a whole, the run says so instead of claiming completion, and pressing Start again once the
// server is back upgrades the database. These tests kill the server that other tests share, so
// CTest runs them alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BackgroundRun.h"
#include "FaultFixture.h"
#include "RecordingWindow.h"
#include "RunOutcome.h"
#include "engine/ConnectionSettings.h"
#include "engine/SiteList.h"
#include "engine/UpgradeRun.h"
#include "engine/UpgradeStatements.h"
#include "support/FbProbe.h"
#include "support/TestDatabases.h"
#include "support/TestServer.h"

namespace faulttest {
namespace {

using enginetest::RecordingWindow;
using fbtest::Probe;
using Ending = RunOutcome::Ending;

// Names the pause, so that the monitoring tables can tell it from every other statement.
const char kPauseMarker[] = "fault test: pause in the schema stage";

// Keeps the server busy inside the schema transaction for up to two minutes. The test kills the
// server as soon as the pause shows as running, long before it would end.
std::string PauseStatement() {
    return std::string(
               "execute block as\r\n"
               "  declare variable started timestamp;\r\n"
               "begin\r\n"
               "  /* ") +
           kPauseMarker +
           " */\r\n"
           "  started = cast('now' as timestamp);\r\n"
           "  while (datediff(second from started to cast('now' as timestamp)) < 120) do\r\n"
           "    started = started;\r\n"
           "end";
}

// The version 4.0 statements with the pause after the fourth: both tables and both sequences
// are made in the transaction, the key, the foreign key and the triggers are not yet.
engine::UpgradeStatements StatementsPausingAfterTheSequences() {
    engine::UpgradeStatements statements;
    statements.schema.insert(statements.schema.begin() + 4, PauseStatement());
    return statements;
}

const std::vector<std::string> kCompletionCalls = {
    std::string("ShowMessage(") + engine::kCompletionMessage + ")", "DisableStart", "FocusExit"};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FaultServerCrash : public FaultFixture {
  protected:
    void SetUp() override {
        FaultFixture::SetUp();
        server_ = fbtest::RequireServer();
    }

    // A test that stops half-way must not leave the shared server dead for the tests after it.
    void TearDown() override {
        if (serverDown_) {
            try {
                fbtest::RestartServer();
            } catch (const std::exception& error) {
                ADD_FAILURE() << "restarting the server after the test: " << error.what();
            }
        }
        FaultFixture::TearDown();
    }

    void KillServer() {
        serverDown_ = true;
        fbtest::KillServer();
    }

    void RestartServer() {
        fbtest::RestartServer();
        serverDown_ = false;
    }

    // Creates the application database through the server; returns its network path.
    std::string CreateServerDb(const std::string& name, const fbtest::AppDbOptions& options) {
        const std::string path = server_.Path(File(name));
        fbtest::CreateApplicationDatabase(path, options, server_.Sysdba());
        return path;
    }

    // Asks the server every 10 ms, through an attachment of its own to path, for the whole
    // number `query` selects, until it is above zero. Returns false when the run ended first or
    // a minute passed. The run's own attachment is left alone: only its statements are watched.
    bool WatchUntilPositive(BackgroundRun& run, const std::string& path, const std::string& query) {
        Probe watcher(path, server_.Sysdba());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!run.Finished() && std::chrono::steady_clock::now() < deadline) {
            // Each query runs in a transaction of its own, so it sees a fresh monitoring snapshot.
            if (std::stoll(watcher.Scalar(query)) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Runs gfix's full validation on the database through the server and returns the lines of
    // its summary that count errors; none means the database is sound. Without -n the
    // validation also mends what it can of what it reports. Warnings are left out:
    // pages that a killed transaction had allocated and never linked in are reported as orphans,
    // which costs space and holds no data.
    std::vector<std::string> ValidationErrors(const std::string& path) {
        std::istringstream report(RunTool({"gfix", "-v", "-full", path}, server_.Sysdba()));
        std::vector<std::string> errors;
        std::string line;
        while (std::getline(report, line)) {
            if (line.find("errors") != std::string::npos &&
                line.find("Summary of validation errors") == std::string::npos) {
                errors.push_back(line);
            }
        }
        return errors;
    }

    fbtest::ServerInfo server_;
    bool serverDown_ = false;
};

TEST_F(FaultServerCrash, KilledInsideTheSchemaStageLeavesNoneOfItAndStartAgainUpgrades) {
    const std::string path = CreateServerDb("app.fdb", {});
    std::string before;
    {
        Probe probe(path, server_.Sysdba());
        before = SchemaSnapshot(probe);
    }
    const engine::SiteList siteList(WriteSiteList({{1, path}}), "");
    const engine::ConnectionSettings login = Login(server_.password);
    RecordingWindow window;
    engine::UpgradeRun run(Objects(), window, siteList, login,
                           StatementsPausingAfterTheSequences());

    bool paused = false;
    RunOutcome outcome;
    {
        BackgroundRun background(run);
        paused = WatchUntilPositive(background, path,
                                    "select count(*) from mon$statements "
                                    "where mon$attachment_id <> current_connection "
                                    "and mon$state = 1 and mon$sql_text containing '" +
                                        std::string(kPauseMarker) + "'");
        // Killed even when the pause was not seen, so that the run cannot go on for minutes.
        KillServer();
        outcome = background.Join();
    }
    ASSERT_TRUE(paused) << "the run never showed as inside the pause; it ended with "
                        << ::testing::PrintToString(outcome);

    // The pause fails reading the dead connection, inside the schema stage's guard. Rolling back
    // on a broken connection is not an error for the client (the server's transaction died with
    // the connection), so the stage is recorded as failed and the run goes on, as for any stage
    // that fails. The reset's transaction was started at the attach, before the kill, so nothing
    // new is started for it and its first update fails writing to the same dead connection: a
    // second recorded failure. Every slot has then been visited, so the run ends with
    // UpgradeIncomplete. "DB is not open" would only come from a later slot that cannot be
    // attached; there is none here.
    EXPECT_EQ(outcome.ending, Ending::Incomplete) << ::testing::PrintToString(outcome);
    EXPECT_EQ(outcome.FailureLines(),
              (std::vector<std::string>{
                  path + " | Schema | Error reading data from the connection",
                  path + " | EstimateStateReset | Error writing data to the connection"}));
    EXPECT_NE(outcome.message.find(path), std::string::npos) << outcome.message;
    // No completion message, Start not disabled.
    EXPECT_EQ(window.calls(), VisitCalls(1));
    EXPECT_TRUE(window.startEnabled());

    RestartServer();
    {
        Probe probe(path, server_.Sysdba());
        EXPECT_EQ(Version4ObjectsPresent(probe), std::vector<std::string>{});
        EXPECT_EQ(SchemaSnapshot(probe), before);
        EXPECT_EQ(CountStates(probe, "estimate"), InitialStateCounts(3));
        EXPECT_EQ(CountStates(probe, "es_detail"), InitialStateCounts(5));
    }
    EXPECT_EQ(ValidationErrors(path), std::vector<std::string>{});

    // Start pressed again with the same objects, the server back and the version 4.0 statements.
    RecordingWindow secondWindow;
    engine::UpgradeRun second(Objects(), secondWindow, siteList, login);
    const RunOutcome secondOutcome = RunOutcome::Of(second);

    EXPECT_EQ(secondOutcome.ending, Ending::Completed) << ::testing::PrintToString(secondOutcome);
    EXPECT_EQ(secondWindow.calls(), Concat(VisitCalls(1), kCompletionCalls));
    Probe probe(path, server_.Sysdba());
    ExpectVersion4Schema(probe);
    EXPECT_EQ(CountStates(probe, "estimate"), (StateCounts{{"N", 3}}));
    EXPECT_EQ(CountStates(probe, "es_detail"), (StateCounts{{"N", 5}}));
}

TEST_F(FaultServerCrash, KilledInsideTheEstimateResetHalfResetsNoRowAndStartAgainResetsAll) {
    // A large shop: the update of a million estimate lines runs long enough to be caught.
    const fbtest::AppDbOptions options{3, true, 3, 1000000};
    const std::string path = CreateServerDb("large.fdb", options);
    const engine::SiteList siteList(WriteSiteList({{1, path}}), "");
    const engine::ConnectionSettings login = Login(server_.password);
    RecordingWindow window;
    engine::UpgradeRun run(Objects(), window, siteList, login);

    bool updating = false;
    RunOutcome outcome;
    {
        BackgroundRun background(run);
        // Caught once the update of es_detail has changed rows in its transaction.
        updating = WatchUntilPositive(background, path,
                                      "select coalesce(sum(r.mon$record_updates), 0) "
                                      "from mon$statements s join mon$record_stats r "
                                      "on r.mon$stat_id = s.mon$stat_id "
                                      "where s.mon$attachment_id <> current_connection "
                                      "and s.mon$state = 1 "
                                      "and s.mon$sql_text starting with 'update es_detail'");
        KillServer();
        outcome = background.Join();
    }
    ASSERT_TRUE(updating) << "the run never showed as updating es_detail; it ended with "
                          << ::testing::PrintToString(outcome);

    // The schema stage had committed; the reset fails reading the dead connection, its rollback
    // is no error (see the schema stage's test) and the run ends, having visited every slot,
    // with the reset recorded as failed.
    EXPECT_EQ(outcome.ending, Ending::Incomplete) << ::testing::PrintToString(outcome);
    EXPECT_EQ(outcome.FailureLines(),
              (std::vector<std::string>{
                  path + " | EstimateStateReset | Error reading data from the connection"}));
    EXPECT_EQ(window.calls(), VisitCalls(1));
    EXPECT_TRUE(window.startEnabled());

    RestartServer();
    // The server's page cache died with it, and with the cache the pointer-page and inventory
    // entries of pages the dead transaction had already written: full validation reports those
    // as errors ("Data page N is not in PP") and the pages as orphans, and mends the entries.
    // How many there are depends on how far the update had got before the kill. Validated
    // before anything reads the file; once mended nothing may be wrong and no row may have
    // lost its state.
    const std::vector<std::string> leftByTheCrash = ValidationErrors(path);
    std::printf("[ measured ] the crash left: %s\n",
                ::testing::PrintToString(leftByTheCrash).c_str());
    EXPECT_EQ(ValidationErrors(path), std::vector<std::string>{})
        << "after the mend of " << ::testing::PrintToString(leftByTheCrash);
    {
        Probe probe(path, server_.Sysdba());
        ExpectVersion4Schema(probe);
        // Every row still holds the state it was created with: none was reset, none was lost.
        EXPECT_EQ(CountStates(probe, "estimate"), InitialStateCounts(options.estimateRows));
        EXPECT_EQ(CountStates(probe, "es_detail"), InitialStateCounts(options.detailRows));
    }

    RecordingWindow secondWindow;
    engine::UpgradeRun second(Objects(), secondWindow, siteList, login);
    const RunOutcome secondOutcome = RunOutcome::Of(second);

    EXPECT_EQ(secondOutcome.ending, Ending::Completed) << ::testing::PrintToString(secondOutcome);
    EXPECT_EQ(secondWindow.calls(), Concat(VisitCalls(1), kCompletionCalls));
    {
        Probe probe(path, server_.Sysdba());
        ExpectVersion4Schema(probe);
        EXPECT_EQ(CountStates(probe, "estimate"), (StateCounts{{"N", options.estimateRows}}));
        EXPECT_EQ(CountStates(probe, "es_detail"), (StateCounts{{"N", options.detailRows}}));
    }
    // Validation needs the only attachment.
    EXPECT_EQ(ValidationErrors(path), std::vector<std::string>{});
}

}  // namespace
}  // namespace faulttest
