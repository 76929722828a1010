// Bad entries in the site list, each listed between two good databases: a database Firebird
// holds read-only, files that are not databases, databases without the application's domains, a
// login the server refuses and a host that never answers. Each run ends with a clear report and
// no completion message, and leaves the good databases upgraded or untouched in the order the run
// visits them: a bad entry whose stages are recorded lets the run go on, one that cannot be
// attached ends it there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "FaultFixture.h"
#include "RecordingWindow.h"
#include "RunOutcome.h"
#include "SilentHost.h"
#include "engine/ConnectionSettings.h"
#include "engine/SiteList.h"
#include "engine/UpgradeRun.h"
#include "support/FbProbe.h"
#include "support/TestDatabases.h"
#include "support/TestServer.h"

namespace faulttest {
namespace {

using enginetest::RecordingWindow;
using fbtest::Probe;
using Ending = RunOutcome::Ending;

class FaultBadInput : public FaultFixture {
  protected:
    // What the bad entry does to the run.
    enum class Kind {
        Recorded,  // attached; its failed stages are recorded and the run goes on
        EndsRun,   // cannot be attached; the run ends at its slot
    };

    // Lists good databases in slots 1 and 5 around badEntry in slot 3, runs with login_, and
    // checks what holds for every bad entry of that kind: how the run ended, what the window
    // was told, and both good databases. Returns the outcome for the case's own checks.
    RunOutcome RunBetweenGoodDatabases(const std::string& badEntry, Kind kind) {
        const std::string before = CreateAppDb("before.fdb");
        const std::string after = CreateAppDb("after.fdb");
        std::string afterSnapshot;
        {
            Probe probe(after);
            afterSnapshot = SchemaSnapshot(probe);
        }
        const engine::SiteList siteList(WriteSiteList({{1, before}, {3, badEntry}, {5, after}}),
                                        "");
        RecordingWindow window;
        engine::UpgradeRun run(Objects(), window, siteList, login_);

        const RunOutcome outcome = RunOutcome::Of(run);

        if (kind == Kind::Recorded) {
            EXPECT_EQ(outcome.ending, Ending::Incomplete) << ::testing::PrintToString(outcome);
            EXPECT_FALSE(outcome.failures.empty());
            for (const engine::StageFailure& failure : outcome.failures) {
                EXPECT_EQ(failure.database, badEntry);
            }
            // The report names the bad database and only that one.
            EXPECT_NE(outcome.message.find(badEntry), std::string::npos) << outcome.message;
            EXPECT_EQ(outcome.message.find(before), std::string::npos) << outcome.message;
            EXPECT_EQ(outcome.message.find(after), std::string::npos) << outcome.message;
            EXPECT_EQ(window.calls(), VisitCalls(3));
        } else {
            EXPECT_EQ(outcome.ending, Ending::DbError) << ::testing::PrintToString(outcome);
            // The error's own line first, then the database as listed and why it failed.
            const std::string named =
                std::string(kNotOpen) + "\r\n\r\n데이터베이스: " + badEntry + "\r\n원인: ";
            EXPECT_EQ(outcome.message.substr(0, named.size()), named) << outcome.message;
            EXPECT_GT(outcome.message.size(), named.size()) << outcome.message;
            EXPECT_EQ(window.calls(), VisitCalls(1));
            EXPECT_FALSE(IBDatabase1.Connected());
        }
        EXPECT_TRUE(window.startEnabled());
        {
            Probe probe(before);
            ExpectVersion4Schema(probe);
            ExpectEveryStateN(probe, {});
        }
        Probe probe(after);
        if (kind == Kind::Recorded) {
            ExpectVersion4Schema(probe);
            ExpectEveryStateN(probe, {});
        } else {
            EXPECT_EQ(SchemaSnapshot(probe), afterSnapshot);
            ExpectInitialStates(probe, {});
        }
        return outcome;
    }

    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // Embedded attachments ignore the password; a case that goes through the server sets it.
    engine::ConnectionSettings login_ = Login("");
};

// ---- A database Firebird holds read-only ----------------------------------------------------

TEST_F(FaultBadInput, ReadOnlyDatabaseHasBothStagesRecordedAndStaysAsItWas) {
    // Tests run as root in CI, and root writes through a file mode of 444, so the file's mode
    // would not stop Firebird. The database's own read-only flag, set with gfix -mode read_only,
    // is what Firebird itself refuses to write to, whoever runs it.
    const std::string readOnly = CreateAppDb("read-only.fdb");
    RunTool({"gfix", "-mode", "read_only", readOnly}, fbtest::Login{});
    std::string snapshot;
    {
        Probe probe(readOnly);
        ASSERT_EQ(probe.Scalar("select mon$read_only from mon$database"), "1");
        snapshot = SchemaSnapshot(probe);
    }

    const RunOutcome outcome = RunBetweenGoodDatabases(readOnly, Kind::Recorded);

    // Both transactions start; the first write of each stage is refused.
    EXPECT_EQ(outcome.FailureLines(),
              (std::vector<std::string>{
                  readOnly + " | Schema | Dynamic SQL Error\r\nattempted update on read-only "
                             "database",
                  readOnly + " | EstimateStateReset | attempted update on read-only database"}));
    Probe probe(readOnly);
    EXPECT_EQ(probe.Scalar("select mon$read_only from mon$database"), "1");
    EXPECT_EQ(SchemaSnapshot(probe), snapshot);
    ExpectInitialStates(probe, {});
}

// ---- Files that are not databases -------------------------------------------------------------

struct NotADatabaseCase {
    const char* label;
    std::size_t bytes;  // that many pseudo-random bytes
    // The client's message on the file, around its path.
    const char* beforePath;
    const char* afterPath;
};

void PrintTo(const NotADatabaseCase& c, std::ostream* os) {
    *os << c.label;
}

class FaultBadInputNotADatabase : public FaultBadInput,
                                  public ::testing::WithParamInterface<NotADatabaseCase> {};

INSTANTIATE_TEST_SUITE_P(Files, FaultBadInputNotADatabase,
                         ::testing::Values(NotADatabaseCase{"random_bytes", 64 * 1024, "file ",
                                                            " is not a valid database"},
                                           NotADatabaseCase{
                                               "empty_file", 0,
                                               "I/O error during \"read\" operation for file \"",
                                               "\"\r\n    File size is less than expected"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_P(FaultBadInputNotADatabase, EndsTheRunAtItsSlotAndIsNotWrittenTo) {
    std::mt19937 random(20240501);
    std::string bytes(GetParam().bytes, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    const std::string notADatabase = File("not-a-database.fdb");
    WriteFile(notADatabase, bytes);

    const RunOutcome outcome = RunBetweenGoodDatabases(notADatabase, Kind::EndsRun);

    EXPECT_EQ(ReadBytes(notADatabase), bytes);
    // The client's own words on the file, after the name, then the line saying to check the
    // path in the site list.
    const std::string reason =
        "\r\n원인: " + std::string(GetParam().beforePath) + notADatabase + GetParam().afterPath +
        "\r\n조치: User.ini에 적힌 파일은 Nerivo판매재고의 데이터베이스가 아닙니다. User.ini에 "
        "적힌 데이터베이스 경로가 맞는지 확인하십시오.";
    EXPECT_EQ(outcome.message.substr(outcome.message.size() - reason.size()), reason)
        << outcome.message;
}

// ---- Databases without the application's domains ----------------------------------------------

struct NoDomainsCase {
    const char* label;
    std::vector<std::string> preparation;  // run on a new, empty database
    // Each failure the run records for it, as "<stage> | <part of the server's message>".
    std::vector<std::string> failures;
    bool holdsTables;  // whether estimate and es_detail exist, and so are reset
};

void PrintTo(const NoDomainsCase& c, std::ostream* os) {
    *os << c.label;
}

class FaultBadInputNoDomains : public FaultBadInput,
                               public ::testing::WithParamInterface<NoDomainsCase> {};

INSTANTIATE_TEST_SUITE_P(
    Databases, FaultBadInputNoDomains,
    ::testing::Values(
        // Another program's database: neither the domains nor the estimate tables. Both stages
        // fail on their first statement.
        NoDomainsCase{"empty_database",
                      {},
                      {"Schema | Specified domain or source column DOM_INT does not exist",
                       "EstimateStateReset | Table unknown\r\nESTIMATE"},
                      false},
        // The estimate tables with plain types: the schema stage fails, the reset does its work
        // and commits, as the two stages are independent.
        NoDomainsCase{
            "tables_without_domains",
            {"create table estimate (es_no integer not null primary key, "
             "es_state char(1))",
             "create table es_detail (ed_no integer not null primary key, "
             "ed_state char(1))",
             "insert into estimate values (1, 'Y')", "insert into es_detail values (1, 'X')",
             "insert into es_detail values (2, null)"},
            {"Schema | Specified domain or source column DOM_INT does not exist"},
            true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_P(FaultBadInputNoDomains, IsReportedStageByStageAndGainsNoVersion4Object) {
    const NoDomainsCase& c = GetParam();
    const std::string noDomains = File("no-domains.fdb");
    std::string snapshot;
    {
        Probe::CreateDatabase(noDomains);
        Probe probe(noDomains);
        for (const std::string& statement : c.preparation)
            probe.Execute(statement);
        snapshot = SchemaSnapshot(probe);
    }

    const RunOutcome outcome = RunBetweenGoodDatabases(noDomains, Kind::Recorded);

    ASSERT_EQ(outcome.failures.size(), c.failures.size()) << outcome.message;
    const std::vector<std::string> lines = outcome.FailureLines();
    for (std::size_t i = 0; i < c.failures.size(); ++i) {
        const std::string& expected = c.failures[i];
        const std::string stage = expected.substr(0, expected.find(" | "));
        const std::string words = expected.substr(expected.find(" | ") + 3);
        EXPECT_EQ(lines[i].rfind(noDomains + " | " + stage + " | ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(words), std::string::npos) << lines[i];
    }
    Probe probe(noDomains);
    EXPECT_EQ(Version4ObjectsPresent(probe), std::vector<std::string>{});
    EXPECT_EQ(SchemaSnapshot(probe), snapshot);
    if (c.holdsTables) {
        EXPECT_EQ(CountStates(probe, "estimate"), (StateCounts{{"N", 1}}));
        EXPECT_EQ(CountStates(probe, "es_detail"), (StateCounts{{"N", 2}}));
    }
}

// ---- A login the server refuses ---------------------------------------------------------------

TEST_F(FaultBadInput, LoginRefusedByTheServerEndsTheRunAndLeavesThatDatabaseAlone) {
    const fbtest::ServerInfo server = fbtest::RequireServer();
    const std::string onServer = server.Path(File("on-server.fdb"));
    fbtest::CreateApplicationDatabase(onServer, {}, server.Sysdba());
    std::string snapshot;
    {
        Probe probe(onServer, server.Sysdba());
        snapshot = SchemaSnapshot(probe);
    }
    // The good databases are opened embedded, where the password is not checked; the server
    // checks it and refuses.
    login_ = Login(server.password + "-wrong");

    const RunOutcome outcome = RunBetweenGoodDatabases(onServer, Kind::EndsRun);

    EXPECT_NE(outcome.message.find("\r\n원인: Your user name and password are not defined. "
                                   "Ask your database administrator to set up a Firebird login"),
              std::string::npos)
        << outcome.message;
    EXPECT_EQ(outcome.message.find(server.password), std::string::npos);

    Probe probe(onServer, server.Sysdba());
    EXPECT_EQ(SchemaSnapshot(probe), snapshot);
    ExpectInitialStates(probe, {});
}

// ---- A host that never answers ----------------------------------------------------------------

// The client's ConnectionTimeout in the firebird.conf of the folder $FIREBIRD names, or -1 when
// the variable is not set or the file does not set it.
int ClientConnectionTimeout() {
    const char* root = std::getenv("FIREBIRD");
    if (root == nullptr || *root == '\0')
        return -1;
    std::ifstream config(std::string(root) + "/firebird.conf");
    const std::regex setting(R"(^\s*ConnectionTimeout\s*=\s*([0-9]+)\s*$)");
    std::string line;
    int seconds = -1;
    while (std::getline(config, line)) {
        std::smatch match;
        if (std::regex_match(line, match, setting))
            seconds = std::stoi(match[1]);
    }
    return seconds;
}

using FaultSilentHost = FaultBadInput;

// The client waits for a host's answer as long as its ConnectionTimeout says, 180 s by default,
// and the tool sets no limit of its own, so each such entry holds the run that long in the field.
// The client reads the setting from the firebird.conf of its own configuration folder, which
// the tool leaves as it is, so a site can shorten it there; CTest points FIREBIRD at such a
// folder for this test.
TEST_F(FaultSilentHost, HostThatNeverAnswersEndsTheRunOnceTheClientGivesUp) {
    const int timeout = ClientConnectionTimeout();
    ASSERT_GT(timeout, 0) << "FIREBIRD must name a client configuration folder whose "
                             "firebird.conf sets ConnectionTimeout; without it the client waits "
                             "180 s. CTest sets it to the folder that its fixture "
                             "fault_client_config writes.";
    ASSERT_LE(timeout, 30);
    SilentHost host;
    const std::string unanswered =
        "127.0.0.1/" + std::to_string(host.port()) + ":" + File("anywhere.fdb");

    const RunOutcome outcome = RunBetweenGoodDatabases(unanswered, Kind::EndsRun);
    // The client gives up with its own words once its time is out.
    const std::string reason = "\r\n원인: connection rejected by remote interface";
    EXPECT_EQ(outcome.message.substr(outcome.message.size() - reason.size()), reason)
        << outcome.message;

    // The client did reach the host, and was not simply refused: its one connection waits
    // unaccepted in the backlog.
    EXPECT_EQ(host.TakeWaitingConnections(), 1);
}

}  // namespace
}  // namespace faulttest
