// The upgrade run against real Firebird databases opened embedded: which slots it visits, what
// each database holds afterwards, how a stage that fails is undone and reported, and how the run
// ends, seen through a recording stand-in for the window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "BackgroundRun.h"
#include "RecordingWindow.h"
#include "RunFixture.h"
#include "RunOutcome.h"
#include "db/DbError.h"
#include "db/Utf8Names.h"
#include "engine/ConnectionSettings.h"
#include "engine/SiteList.h"
#include "engine/SiteListLocations.h"
#include "engine/UpgradeRun.h"
#include "engine/UpgradeStatements.h"
#include "support/FbProbe.h"
#include "support/TestDatabases.h"

namespace enginetest {
namespace {

using fbtest::AppDbOptions;
using fbtest::Probe;
using Stage = engine::StageFailure::Stage;

const char kCompletion[] = "업그레이드를 완료하였습니다. [종료]버튼을 눌러 종료하십시오.";
const char kNotOpen[] = "Cannot perform operation -- DB is not open";

// The client takes database names in the locale's character set; Hangul paths need UTF-8, which
// the tool's start-up makes it.
const bool kUtf8Locale = db::UseUtf8ForDatabaseNames() == "UTF-8";

// What the user is told to do about a database file that does not exist.
const char kMissingFileHint[] =
    "\r\n조치: 데이터베이스 파일이 없습니다. User.ini에 적힌 데이터베이스 경로가 맞는지 "
    "확인하십시오.";

// The error that ends a run at a database file that does not exist: the error's own line, the
// database as listed, the client's message and what to do.
std::string MissingFileError(const std::string& path) {
    return std::string(kNotOpen) + "\r\n\r\n데이터베이스: " + path +
           "\r\n원인: I/O error during \"open\" operation for file \"" + path +
           "\"\r\n    Error while trying to open file\r\n    No such file or directory" +
           kMissingFileHint;
}

// What the window sees when a run ends with the completion message.
const std::vector<std::string> kCompletionCalls = {std::string("ShowMessage(") + kCompletion + ")",
                                                   "DisableStart", "FocusExit"};

// The calls of one listed database: the gauge advanced after each of its two stages. The first
// advance of the stand-in's life passes 1, every later one 2 (the gauge then already reads 1).
std::vector<std::string> AdvanceCalls(bool first) {
    return {"ReadProgress", first ? "SetProgress(1)" : "SetProgress(2)", "ReadProgress",
            "SetProgress(2)"};
}

// The calls of a run that visited `databases` listed databases, starting from an empty gauge.
std::vector<std::string> VisitCalls(int databases) {
    std::vector<std::string> calls;
    for (int i = 0; i < databases; ++i) {
        const std::vector<std::string> one = AdvanceCalls(i == 0);
        calls.insert(calls.end(), one.begin(), one.end());
    }
    return calls;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

// Embedded attachments ignore the password; the user name decides the rights.
engine::ConnectionSettings EmbeddedLogin() {
    engine::ConnectionSettings settings;
    settings.userName = "SYSDBA";
    settings.password = "";
    settings.passwordGiven = true;
    return settings;
}

// Runs over siteList with the embedded login, checks that it visits `databases` listed databases
// and completes, and returns the name the connection was attached to at each advance of the gauge.
std::vector<std::string> RunToCompletion(engine::DatabaseObjects objects,
                                         const engine::SiteList& siteList, int databases) {
    const engine::ConnectionSettings login = EmbeddedLogin();
    RecordingWindow window;
    std::vector<std::string> attachedAtAdvance;
    window.OnSetProgress([&] { attachedAtAdvance.push_back(objects.database.DatabaseName()); });
    engine::UpgradeRun run(objects, window, siteList, login);

    run.Run();

    EXPECT_EQ(window.calls(), Concat(VisitCalls(databases), kCompletionCalls));
    return attachedAtAdvance;
}

// Runs the run and returns the UpgradeIncomplete it ends with; fails the test if it ends
// otherwise.
std::optional<engine::UpgradeIncomplete> RunExpectingIncomplete(engine::UpgradeRun& run) {
    try {
        run.Run();
        ADD_FAILURE() << "the run ended as if every stage had taken effect";
    } catch (const engine::UpgradeIncomplete& incomplete) {
        return incomplete;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "the run ended with another error: " << other.what();
    }
    return std::nullopt;
}

// Runs the run and returns the text of the db::DbError it ends with ("" when it ends otherwise,
// which fails the test).
std::string RunExpectingDbError(engine::UpgradeRun& run) {
    try {
        run.Run();
        ADD_FAILURE() << "the run ended without an error";
    } catch (const engine::UpgradeIncomplete& incomplete) {
        ADD_FAILURE() << "the run ended with UpgradeIncomplete: " << incomplete.what();
    } catch (const db::DbError& error) {
        return error.what();
    }
    return "";
}

// Runs the run on a worker thread while another user holds a lock that its reset meets. A reset
// that waited for the lock instead of failing at once would wait as long as the lock is held:
// after a minute the other user's transaction is rolled back so that the run can end. Returns
// whether the run ended within that minute; *outcome is how it ended either way.
bool RunsWithinAMinute(engine::UpgradeRun& run, Probe& otherUser, faulttest::RunOutcome* outcome) {
    faulttest::BackgroundRun background(run);
    const bool ended = background.WaitFor(std::chrono::minutes(1));
    if (!ended)
        otherUser.Rollback();
    *outcome = background.Join();
    return ended;
}

const char kWaitedForTheLock[] =
    "the reset waited for the other user's lock instead of failing at once";

// ---- Nothing listed ---------------------------------------------------------------------------

struct NothingListedCase {
    const char* label;
    std::optional<std::string> siteList;  // nullopt: no file at all
};

void PrintTo(const NothingListedCase& c, std::ostream* os) {
    *os << c.label;
}

class UpgradeRunNothingListed : public RunFixture,
                                public ::testing::WithParamInterface<NothingListedCase> {};

// Names that are not slots point at files that do not exist: reading one of them would end the
// run with "DB is not open" instead of the completion message.
INSTANTIATE_TEST_SUITE_P(
    Lists, UpgradeRunNothingListed,
    ::testing::Values(
        NothingListedCase{"missing file", std::nullopt}, NothingListedCase{"empty file", ""},
        NothingListedCase{"another section only", "[Other]\r\nData_Path_1=/nonexistent/a.fdb\r\n"},
        NothingListedCase{"all ten slots empty",
                          "[User]\r\nData_Path_1=\r\nData_Path_2=\r\nData_Path_3=   \r\n"
                          "Data_Path_4=\r\nData_Path_5=\r\nData_Path_6=\r\nData_Path_7=\r\n"
                          "Data_Path_8=\r\nData_Path_9=\r\nData_Path_10=\r\n"},
        NothingListedCase{"only keys that are not slots",
                          "[User]\r\nData_Path_0=/nonexistent/a.fdb\r\n"
                          "Data_Path_01=/nonexistent/b.fdb\r\nData_Path_11=/nonexistent/c.fdb\r\n"
                          "Ini_Path_1=/nonexistent/d.fdb\r\n"}),
    [](const auto& info) {
        std::string name;
        for (const char* c = info.param.label; *c != '\0'; ++c)
            name += *c == ' ' ? '_' : *c;
        return name;
    });

TEST_P(UpgradeRunNothingListed, ShowsTheCompletionMessageAtOnceWithoutTouchingTheGauge) {
    const std::string path =
        GetParam().siteList ? WriteSiteListText(*GetParam().siteList) : File("User.ini");
    const engine::SiteList siteList(path, "");
    const engine::ConnectionSettings login = EmbeddedLogin();
    RecordingWindow window;
    engine::UpgradeRun run(Objects(), window, siteList, login);

    run.Run();

    EXPECT_EQ(window.calls(), kCompletionCalls);
    EXPECT_EQ(window.gauge(), 0);
    EXPECT_FALSE(window.startEnabled());
    EXPECT_FALSE(IBDatabase1.Connected());
}

// ---- Which slots, in which order --------------------------------------------------------------

using UpgradeRunSlots = RunFixture;

TEST_F(UpgradeRunSlots, SlotsTwoAndNineOnlyAreUpgradedSlotTwoFirst) {
    const std::string second = CreateAppDb("second.fdb");
    const std::string ninth = CreateAppDb("ninth.fdb");
    const engine::SiteList siteList(WriteSiteList({{2, second}, {9, ninth}}), "");
    const engine::ConnectionSettings login = EmbeddedLogin();
    RecordingWindow window;
    // Which database the connection is attached to at each advance of the gauge.
    std::vector<std::string> attachedAtAdvance;
    window.OnSetProgress([&] {
        attachedAtAdvance.push_back(IBDatabase1.Connected() ? IBDatabase1.DatabaseName()
                                                            : "<not attached>");
    });
    engine::UpgradeRun run(Objects(), window, siteList, login);

    run.Run();

    EXPECT_EQ(window.calls(), Concat(VisitCalls(2), kCompletionCalls));
    EXPECT_EQ(window.gaugeAfterEachSet(), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(attachedAtAdvance, (std::vector<std::string>{second, second, ninth, ninth}));
    EXPECT_FALSE(window.startEnabled());
    // The run leaves the last database it reached, so that the application can open it.
    EXPECT_FALSE(IBDatabase1.Connected());
    EXPECT_EQ(IBDatabase1.DatabaseName(), ninth);
    for (const std::string& path : {second, ninth}) {
        Probe probe(path);
        EXPECT_EQ(Version4TablesAndSequences(probe),
                  (std::vector<std::string>{"BALJU", "BA_DETAIL", "GE_BALJU", "GE_BA_DETAIL"}))
            << path;
        ExpectEveryStateN(probe, {});
    }
}

TEST_F(UpgradeRunSlots, SameDatabaseInTwoSlotsIsLeftAloneByTheSecondSchemaStageButResetAgain) {
    const std::string path = CreateAppDb("twice.fdb");
    const engine::SiteList siteList(WriteSiteList({{1, path}, {2, path}}), "");
    const engine::ConnectionSettings login = EmbeddedLogin();
    RecordingWindow window;
    // After the first visit's reset, mark an estimate and take the schema as the first visit
    // left it; the second visit must reset the mark and leave the schema as it is.
    std::string schemaAfterFirstVisit;
    window.OnSetProgress([&] {
        if (window.gaugeAfterEachSet().size() != 2)
            return;
        Probe probe(path);
        probe.Execute("update estimate set es_state = 'Q' where es_no = 2");
        schemaAfterFirstVisit = SchemaSnapshot(probe);
    });
    engine::UpgradeRun run(Objects(), window, siteList, login);

    run.Run();

    EXPECT_EQ(window.calls(), Concat(VisitCalls(2), kCompletionCalls));
    Probe probe(path);
    ASSERT_FALSE(schemaAfterFirstVisit.empty());
    EXPECT_EQ(SchemaSnapshot(probe), schemaAfterFirstVisit);
    ExpectVersion4Schema(probe);
    ExpectEveryStateN(probe, {});
}

// ---- A fresh database ------------------------------------------------------------------------

struct FreshCase {
    const char* label;
    AppDbOptions options;
};

void PrintTo(const FreshCase& c, std::ostream* os) {
    *os << c.label;
}

class UpgradeRunFreshDatabase : public RunFixture, public ::testing::WithParamInterface<FreshCase> {
  protected:
    // Creates the database, lists it alone in slot 1 and runs; expects the completion message.
    std::string Upgrade() {
        const std::string path = CreateAppDb("app.fdb", GetParam().options);
        const engine::SiteList siteList(WriteSiteList({{1, path}}), "");
        const engine::ConnectionSettings login = EmbeddedLogin();
        RecordingWindow window;
        engine::UpgradeRun run(Objects(), window, siteList, login);
        run.Run();
        EXPECT_EQ(window.calls(), Concat(VisitCalls(1), kCompletionCalls));
        return path;
    }
};

INSTANTIATE_TEST_SUITE_P(Databases, UpgradeRunFreshDatabase,
                         ::testing::Values(FreshCase{"dialect3", {3, true, 3, 5}},
                                           FreshCase{"dialect3_without_rows", {3, true, 0, 0}},
                                           FreshCase{"dialect1", {1, true, 4, 9}}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_P(UpgradeRunFreshDatabase, BuildsTheVersion4SchemaAndSetsEveryStateToN) {
    const std::string path = Upgrade();
    Probe probe(path);
    ExpectVersion4Schema(probe);
    ExpectEveryStateN(probe, GetParam().options);
}

TEST_P(UpgradeRunFreshDatabase, OrdersAndLinesBehaveAsTheTriggersAndKeysSay) {
    const std::string path = Upgrade();
    Probe probe(path);

    // The trigger replaces any given number with the next value of the sequence.
    probe.Execute(
        "insert into balju (ba_no, ba_date, ba_susin) values (999, '2024-05-01', 'first')");
    EXPECT_EQ(Lines(probe, "select ba_no, ba_susin from balju"),
              (std::vector<std::string>{"1|first"}));
    probe.Execute(
        "insert into balju (ba_no, ba_date, ba_susin) values (999, '2024-05-02', 'second')");
    EXPECT_EQ(Lines(probe, "select ba_no, ba_susin from balju order by ba_no"),
              (std::vector<std::string>{"1|first", "2|second"}));

    for (const char* line :
         {"(0, '2024-05-01', 'a', 1)", "(0, '2024-05-01', 'b', 1)", "(0, '2024-05-02', 'c', 2)"}) {
        probe.Execute("insert into ba_detail (bad_no, bad_date, bad_pummyung, bad_dno) values " +
                      std::string(line));
    }
    EXPECT_EQ(Lines(probe, "select bad_no, bad_pummyung, bad_dno from ba_detail order by bad_no"),
              (std::vector<std::string>{"1|a|1", "2|b|1", "3|c|2"}));

    // The foreign key refuses a line of an order that does not exist.
    EXPECT_THROW(probe.Execute("insert into ba_detail (bad_no, bad_date, bad_pummyung, bad_dno) "
                               "values (0, '2024-05-03', 'orphan', 77)"),
                 fbtest::FbError);

    // Deleting a line leaves its order; deleting an order takes its lines with it.
    probe.Execute("delete from ba_detail where bad_no = 3");
    EXPECT_EQ(Lines(probe, "select ba_no from balju order by ba_no"),
              (std::vector<std::string>{"1", "2"}));
    probe.Execute("delete from balju where ba_no = 1");
    EXPECT_EQ(Lines(probe, "select ba_no from balju"), (std::vector<std::string>{"2"}));
    EXPECT_EQ(Lines(probe, "select count(*) from ba_detail"), (std::vector<std::string>{"0"}));
    probe.Execute("delete from balju where ba_no = 2");
    EXPECT_EQ(Lines(probe, "select count(*) from balju"), (std::vector<std::string>{"0"}));
}

// ---- A database upgraded before -------------------------------------------------------------

struct AlreadyUpgradedCase {
    const char* label;
    int dialect;  // of the database upgraded before
    // Whether a fresh dialect 1 database is listed before it, so that the run reaches it with
    // the connection's dialect already lowered to 1.
    bool afterDialect1;
};

void PrintTo(const AlreadyUpgradedCase& c, std::ostream* os) {
    *os << c.label;
}

class UpgradeRunAlreadyUpgraded : public RunFixture,
                                  public ::testing::WithParamInterface<AlreadyUpgradedCase> {};

INSTANTIATE_TEST_SUITE_P(Databases, UpgradeRunAlreadyUpgraded,
                         ::testing::Values(AlreadyUpgradedCase{"dialect3", 3, false},
                                           AlreadyUpgradedCase{"dialect1", 1, false},
                                           AlreadyUpgradedCase{"dialect3_after_dialect1", 3, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_P(UpgradeRunAlreadyUpgraded, KeepsItsSchemaResetsItsStatesAndCountsAsDone) {
    const AppDbOptions options{GetParam().dialect, true, 3, 5};
    const std::string path = CreateAppDb("old.fdb", options);
    std::string before;
    {
        // Upgraded by hand earlier, statement by statement; its states were never reset.
        Probe probe(path);
        for (const std::string& statement : engine::UpgradeScript())
            probe.Execute(statement);
        ExpectInitialStates(probe, options);
        before = SchemaSnapshot(probe);
    }
    std::map<int, std::string> slots = {{2, path}};
    if (GetParam().afterDialect1)
        slots[1] = CreateAppDb("fresh1.fdb", {1, true, 3, 5});
    const engine::SiteList siteList(WriteSiteList(slots), "");
    const engine::ConnectionSettings login = EmbeddedLogin();
    RecordingWindow window;
    engine::UpgradeRun run(Objects(), window, siteList, login);

    run.Run();

    EXPECT_EQ(window.calls(), Concat(VisitCalls(static_cast<int>(slots.size())), kCompletionCalls));
    Probe probe(path);
    EXPECT_EQ(SchemaSnapshot(probe), before);
    ExpectEveryStateN(probe, options);
}

// ---- A schema stage that fails ----------------------------------------------------------------

struct SchemaFailureCase {
    const char* label;
    AppDbOptions options;
    // Run on the database before the upgrade: what makes the schema stage fail.
    std::vector<std::string> preparation;
    // The server's message names the statement that failed, then the cause.
    const char* failedStatement;
    const char* cause;
    // The version 4.0 tables and sequences it holds before, and so after, the run.
    std::vector<std::string> version4Objects;
};

void PrintTo(const SchemaFailureCase& c, std::ostream* os) {
    *os << c.label;
}

class UpgradeRunSchemaFailure : public RunFixture,
                                public ::testing::WithParamInterface<SchemaFailureCase> {};

INSTANTIATE_TEST_SUITE_P(
    Causes, UpgradeRunSchemaFailure,
    ::testing::Values(
        // Statements 1 to 4 run; the fifth, the only ALTER TABLE BALJU, finds the name of its
        // index taken.
        SchemaFailureCase{"key_name_taken_fails_the_fifth_statement",
                          {},
                          {"create table other_orders (o_no integer not null, "
                           "constraint PK_BALJU primary key (o_no))"},
                          "ALTER TABLE BALJU failed",
                          "Index PK_BALJU already exists",
                          {}},
        SchemaFailureCase{"missing_dom_doupre_fails_the_first_statement",
                          {3, false, 3, 5},
                          {},
                          "CREATE TABLE BALJU failed",
                          "Specified domain or source column DOM_DOUPRE does not exist",
                          {}},
        // A database that holds balju but none of the rest is not at version 4.0.
        SchemaFailureCase{"half_upgraded_fails_the_first_statement",
                          {},
                          {engine::UpgradeScript().at(0)},
                          "CREATE TABLE BALJU failed",
                          "Table BALJU already exists",
                          {"BALJU"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_P(UpgradeRunSchemaFailure, UndoesTheStageStillResetsAndReportsItAfterTheOtherDatabases) {
    const SchemaFailureCase& c = GetParam();
    const std::string first = CreateAppDb("first.fdb");
    const std::string failing = CreateAppDb("failing.fdb", c.options);
    const std::string third = CreateAppDb("third.fdb");
    std::string before;
    {
        Probe probe(failing);
        for (const std::string& statement : c.preparation)
            probe.Execute(statement);
        before = SchemaSnapshot(probe);
    }
    const engine::SiteList siteList(WriteSiteList({{1, first}, {2, failing}, {3, third}}), "");
    const engine::ConnectionSettings login = EmbeddedLogin();
    RecordingWindow window;
    engine::UpgradeRun run(Objects(), window, siteList, login);

    const std::optional<engine::UpgradeIncomplete> incomplete = RunExpectingIncomplete(run);

    ASSERT_TRUE(incomplete);
    ASSERT_EQ(incomplete->failures().size(), 1u) << incomplete->what();
    const engine::StageFailure& failure = incomplete->failures()[0];
    EXPECT_EQ(failure.database, failing);
    EXPECT_EQ(failure.stage, Stage::Schema);
    EXPECT_EQ(FirstLine(failure.message), "unsuccessful metadata update") << failure.message;
    EXPECT_NE(failure.message.find(std::string("\r\n") + c.failedStatement + "\r\n"),
              std::string::npos)
        << failure.message;
    EXPECT_NE(failure.message.find(c.cause), std::string::npos) << failure.message;
    // The message the user is shown names the database and carries the server's words.
    const std::string shown = incomplete->what();
    EXPECT_NE(shown.find(failing), std::string::npos) << shown;
    EXPECT_NE(shown.find(FirstLine(failure.message)), std::string::npos) << shown;
    // Every slot was visited, and the run did not end as a completed one.
    EXPECT_EQ(window.calls(), VisitCalls(3));
    EXPECT_TRUE(window.startEnabled());

    Probe probe(failing);
    EXPECT_EQ(SchemaSnapshot(probe), before);
    EXPECT_EQ(Version4TablesAndSequences(probe), c.version4Objects);
    ExpectEveryStateN(probe, c.options);
    for (const std::string& path : {first, third}) {
        Probe good(path);
        ExpectVersion4Schema(good);
        ExpectEveryStateN(good, {});
    }
}

// ---- A database that cannot be reached --------------------------------------------------------

using UpgradeRunUnreachable = RunFixture;

TEST_F(UpgradeRunUnreachable, EndsTheRunAtThatSlotAndEndsItThereAgainWhenStartIsPressedAgain) {
    const std::string first = CreateAppDb("first.fdb");
    const std::string missing = File("missing.fdb");
    const std::string fifth = CreateAppDb("fifth.fdb");
    std::string fifthBefore;
    {
        Probe probe(fifth);
        fifthBefore = SchemaSnapshot(probe);
    }
    const engine::SiteList siteList(WriteSiteList({{1, first}, {3, missing}, {5, fifth}}), "");
    const engine::ConnectionSettings login = EmbeddedLogin();
    RecordingWindow window;
    engine::UpgradeRun run(Objects(), window, siteList, login);

    EXPECT_EQ(RunExpectingDbError(run), MissingFileError(missing));

    EXPECT_EQ(window.calls(), VisitCalls(1));
    EXPECT_TRUE(window.startEnabled());
    EXPECT_FALSE(IBDatabase1.Connected());
    std::string firstAfterUpgrade;
    {
        Probe probe(first);
        ExpectVersion4Schema(probe);
        ExpectEveryStateN(probe, {});
        firstAfterUpgrade = SchemaSnapshot(probe);
        // Marked, so that the second press shows whether slot 1's reset ran again.
        probe.Execute("update es_detail set ed_state = 'Q' where ed_no = 4");
    }
    {
        Probe probe(fifth);
        EXPECT_EQ(SchemaSnapshot(probe), fifthBefore);
        ExpectInitialStates(probe, {});
    }

    // Start pressed again, nothing fixed: the same objects, window and site list.
    EXPECT_EQ(RunExpectingDbError(run), MissingFileError(missing));

    EXPECT_EQ(window.calls(), Concat(VisitCalls(1), AdvanceCalls(false)));
    EXPECT_TRUE(window.startEnabled());
    {
        Probe probe(first);
        EXPECT_EQ(SchemaSnapshot(probe), firstAfterUpgrade);
        ExpectEveryStateN(probe, {});
    }
    Probe probe(fifth);
    EXPECT_EQ(SchemaSnapshot(probe), fifthBefore);
    ExpectInitialStates(probe, {});
}

// ---- Dialects ---------------------------------------------------------------------------------

using UpgradeRunDialects = RunFixture;

TEST_F(UpgradeRunDialects, Dialect1DatabaseBeforeADialect3OneUpgradesBoth) {
    const std::string old = CreateAppDb("dialect1.fdb", {1, true, 3, 5});
    const std::string current = CreateAppDb("dialect3.fdb", {3, true, 3, 5});
    const engine::SiteList siteList(WriteSiteList({{1, old}, {2, current}}), "");
    const engine::ConnectionSettings login = EmbeddedLogin();
    RecordingWindow window;
    engine::UpgradeRun run(Objects(), window, siteList, login);

    run.Run();

    EXPECT_EQ(window.calls(), Concat(VisitCalls(2), kCompletionCalls));
    // Lowered by the first database, never raised again.
    EXPECT_EQ(IBDatabase1.SQLDialect(), 1);
    EXPECT_EQ(IBDatabase1.DatabaseSQLDialect(), 3);

    // rdb$field_type of a column's domain: 12 is DATE, 35 TIMESTAMP (a dialect 1 "date").
    const std::string dateTypeOfBaDate =
        "select f.rdb$field_type from rdb$relation_fields rf join rdb$fields f "
        "on f.rdb$field_name = rf.rdb$field_source "
        "where rf.rdb$relation_name = 'BALJU' and rf.rdb$field_name = 'BA_DATE'";
    {
        Probe probe(old);
        ExpectVersion4Schema(probe);
        ExpectEveryStateN(probe, {});
        EXPECT_EQ(probe.Scalar(dateTypeOfBaDate), "35");
    }
    Probe probe(current);
    EXPECT_EQ(probe.Dialect(), 3);
    ExpectVersion4Schema(probe);
    ExpectEveryStateN(probe, {});
    EXPECT_EQ(probe.Scalar(dateTypeOfBaDate), "12");
    probe.Execute("insert into balju (ba_no, ba_date, ba_susin) values (0, '2024-05-01', 'x')");
    EXPECT_EQ(probe.Scalar("select ba_date from balju"), "2024-05-01");
    EXPECT_EQ(probe.Scalar("select ba_no from balju"), "1");
}

// ---- Estimates held by another user ---------------------------------------------------------

struct LockCase {
    const char* label;
    const char* update;  // run by another user in a transaction left open
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.label;
}

class UpgradeRunLockedEstimates : public RunFixture,
                                  public ::testing::WithParamInterface<LockCase> {};

// Held in estimate, the reset's first update fails; held in es_detail, its second fails after the
// first has changed every estimate, which the rollback must undo.
INSTANTIATE_TEST_SUITE_P(
    Rows, UpgradeRunLockedEstimates,
    ::testing::Values(LockCase{"estimate", "update estimate set es_state = 'Z' where es_no = 1"},
                      LockCase{"es_detail", "update es_detail set ed_state = 'Z' where ed_no = 3"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_P(UpgradeRunLockedEstimates, ResetFailsAtOnceIsUndoneReportedAndSucceedsAfterTheLockGoes) {
    const std::string path = CreateAppDb("app.fdb");
    const engine::SiteList siteList(WriteSiteList({{1, path}}), "");
    // Embedded attachments do not check the password; it must appear in no record or message.
    engine::ConnectionSettings login = EmbeddedLogin();
    login.password = "pw-that-must-not-be-recorded";
    Probe otherUser(path);
    otherUser.Begin();
    otherUser.ExecuteInOpen(GetParam().update);
    RecordingWindow window;
    MemoryRecord record;
    engine::UpgradeRun run(Objects(), window, siteList, login, {}, record);

    faulttest::RunOutcome outcome;
    ASSERT_TRUE(RunsWithinAMinute(run, otherUser, &outcome)) << kWaitedForTheLock;

    ASSERT_EQ(outcome.ending, faulttest::RunOutcome::Ending::Incomplete)
        << ::testing::PrintToString(outcome);
    ASSERT_EQ(outcome.failures.size(), 1u) << outcome.message;
    const engine::StageFailure& failure = outcome.failures[0];
    EXPECT_EQ(failure.database, path);
    EXPECT_EQ(failure.stage, Stage::EstimateStateReset);
    EXPECT_EQ(FirstLine(failure.message), "deadlock") << failure.message;
    EXPECT_NE(failure.message.find("update conflicts with concurrent update"), std::string::npos)
        << failure.message;
    const std::string editing =
        "견적서를 수정 중인 화면이 있습니다. 모든 컴퓨터에서 견적서 화면을 닫은 뒤 [시작]버튼을 "
        "다시 누르십시오.";
    EXPECT_EQ(failure.hint, editing);
    EXPECT_NE(outcome.message.find("\r\n    조치: " + editing + "\r\n"), std::string::npos)
        << outcome.message;
    // The record keeps the server's whole message, for whoever helps the shop.
    std::string serverWords = failure.message;
    for (std::size_t at; (at = serverWords.find("\r\n")) != std::string::npos;)
        serverWords.replace(at, 2, " / ");
    EXPECT_EQ(Words(record.lines),
              (std::vector<std::string>{
                  "upgrade run started: nerivo_update 4.0",
                  "site list: " + siteList.path(),
                  "login: user SYSDBA, password given",
                  "holder check at the start: 1 local database file, 1 watched, 0 held by other "
                  "processes; P processes looked at, 0 could not be read",
                  "slot 1: " + path,
                  NoNewOpener(1, "before the attach"),
                  NoNewOpener(1, "after the attach"),
                  NoNewOpener(1, "before the schema commit"),
                  "slot 1: schema stage committed (T)",
                  // The reset fails before its commit, so before the check made there.
                  "slot 1: estimate state reset failed and rolled back (T): " + serverWords,
                  "slot 1: detached",
                  "upgrade run incomplete: 1 stage failed (T)",
              }));
    for (const std::string& line : record.lines)
        EXPECT_EQ(line.find(login.password), std::string::npos) << line;
    EXPECT_EQ(outcome.message.find(login.password), std::string::npos) << outcome.message;
    EXPECT_EQ(window.calls(), VisitCalls(1));
    EXPECT_TRUE(window.startEnabled());
    // The failed reset was rolled back: the data transaction holds nothing open.
    EXPECT_FALSE(IBTransaction2.Active());
    {
        // The schema stage committed on its own; the reset left nothing behind.
        Probe probe(path);
        ExpectVersion4Schema(probe);
        ExpectInitialStates(probe, {});
    }

    otherUser.Commit();
    RecordingWindow secondWindow;
    engine::UpgradeRun second(Objects(), secondWindow, siteList, login);
    second.Run();

    EXPECT_EQ(secondWindow.calls(), Concat(VisitCalls(1), kCompletionCalls));
    Probe probe(path);
    ExpectVersion4Schema(probe);
    // The row the other user committed as 'Z' is reset like every other.
    ExpectEveryStateN(probe, {});
}

// ---- Several failures in one run ---------------------------------------------------------------

using UpgradeRunFailures = RunFixture;

TEST_F(UpgradeRunFailures, BothStagesOfOneDatabaseAreReportedInOrderAndTheNextSlotIsUpgraded) {
    const AppDbOptions noDoupre{3, false, 3, 5};
    const std::string broken = CreateAppDb("broken.fdb", noDoupre);
    const std::string good = CreateAppDb("good.fdb");
    const engine::SiteList siteList(WriteSiteList({{4, broken}, {10, good}}), "");
    const engine::ConnectionSettings login = EmbeddedLogin();
    Probe otherUser(broken);
    otherUser.Begin();
    otherUser.ExecuteInOpen("update es_detail set ed_state = 'Z' where ed_no = 5");
    RecordingWindow window;
    engine::UpgradeRun run(Objects(), window, siteList, login);

    faulttest::RunOutcome outcome;
    ASSERT_TRUE(RunsWithinAMinute(run, otherUser, &outcome)) << kWaitedForTheLock;
    otherUser.Rollback();

    ASSERT_EQ(outcome.ending, faulttest::RunOutcome::Ending::Incomplete)
        << ::testing::PrintToString(outcome);
    const std::vector<engine::StageFailure>& failures = outcome.failures;
    ASSERT_EQ(failures.size(), 2u) << outcome.message;
    EXPECT_EQ(failures[0].database, broken);
    EXPECT_EQ(failures[0].stage, Stage::Schema);
    EXPECT_NE(failures[0].message.find("DOM_DOUPRE"), std::string::npos) << failures[0].message;
    EXPECT_EQ(failures[1].database, broken);
    EXPECT_EQ(failures[1].stage, Stage::EstimateStateReset);
    EXPECT_EQ(FirstLine(failures[1].message), "deadlock");
    const std::string& shown = outcome.message;
    for (const engine::StageFailure& failure : failures) {
        EXPECT_NE(shown.find(FirstLine(failure.message)), std::string::npos) << shown;
    }
    EXPECT_NE(shown.find(broken), std::string::npos) << shown;
    EXPECT_EQ(shown.find(good), std::string::npos) << shown;
    EXPECT_EQ(window.calls(), VisitCalls(2));
    EXPECT_TRUE(window.startEnabled());
    {
        Probe probe(broken);
        EXPECT_EQ(Version4TablesAndSequences(probe), std::vector<std::string>{});
        ExpectInitialStates(probe, noDoupre);
    }
    Probe probe(good);
    ExpectVersion4Schema(probe);
    ExpectEveryStateN(probe, {});
}

TEST_F(UpgradeRunFailures, AnUnreachableDatabaseAfterARecordedFailureEndsTheRunWithBoth) {
    const AppDbOptions noDoupre{3, false, 3, 5};
    const std::string broken = CreateAppDb("broken.fdb", noDoupre);
    const std::string missing = File("missing.fdb");
    const std::string after = CreateAppDb("after.fdb");
    const engine::SiteList siteList(WriteSiteList({{1, broken}, {2, missing}, {3, after}}), "");
    const engine::ConnectionSettings login = EmbeddedLogin();
    RecordingWindow window;
    engine::UpgradeRun run(Objects(), window, siteList, login);

    const std::optional<engine::UpgradeIncomplete> incomplete = RunExpectingIncomplete(run);

    ASSERT_TRUE(incomplete);
    EXPECT_EQ(incomplete->stoppedBy(), MissingFileError(missing));
    ASSERT_EQ(incomplete->failures().size(), 1u) << incomplete->what();
    EXPECT_EQ(incomplete->failures()[0].database, broken);
    EXPECT_EQ(incomplete->failures()[0].stage, Stage::Schema);
    const std::string shown = incomplete->what();
    EXPECT_EQ(shown.rfind(MissingFileError(missing) + "\r\n\r\n", 0), 0u) << shown;
    EXPECT_NE(shown.find(broken), std::string::npos) << shown;
    EXPECT_EQ(window.calls(), VisitCalls(1));
    EXPECT_TRUE(window.startEnabled());
    Probe probe(after);
    EXPECT_EQ(Version4TablesAndSequences(probe), std::vector<std::string>{});
    ExpectInitialStates(probe, {});
}

// ---- A site list written by hand --------------------------------------------------------------

using UpgradeRunHandWrittenSiteList = RunFixture;

TEST_F(UpgradeRunHandWrittenSiteList, InTheWinePrefixUpgradesExactlyTheDatabasesItNames) {
    const std::string b = CreateAppDb("b.fdb");
    const std::string c = CreateAppDb("c.fdb");
    const std::string x = CreateAppDb("x.fdb");
    const std::string y = CreateAppDb("y.fdb");
    std::string xBefore, yBefore;
    {
        Probe px(x), py(y);
        xBefore = SchemaSnapshot(px);
        yBefore = SchemaSnapshot(py);
    }
    // The application's c:\zelmora\User.ini as Wine keeps it, typed by someone in a hurry.
    const std::string prefix = File("wine");
    std::filesystem::create_directories(prefix + "/drive_c/zelmora");
    const std::vector<std::string> lines = {
        "[user]",
        "  DATA_PATH_2 =  \"" + b + "\"  ",
        "data_path_7='" + c + "'",
        "Data_Path_01=" + x,
        "Data_Path_11=" + y,
    };
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    WriteFile(prefix + "/drive_c/zelmora/User.ini", text);
    const char* oldPrefix = std::getenv("WINEPREFIX");
    const std::optional<std::string> savedPrefix =
        oldPrefix ? std::optional<std::string>(oldPrefix) : std::nullopt;
    setenv("WINEPREFIX", prefix.c_str(), 1);
    const engine::SiteList siteList = engine::FindSiteListsOfThisWorkstation().found.at(0).Reader();
    if (savedPrefix) {
        setenv("WINEPREFIX", savedPrefix->c_str(), 1);
    } else {
        unsetenv("WINEPREFIX");
    }
    EXPECT_EQ(siteList.path(), prefix + "/drive_c/zelmora/User.ini");

    EXPECT_EQ(RunToCompletion(Objects(), siteList, 2), (std::vector<std::string>{b, b, c, c}));
    for (const std::string& path : {b, c}) {
        Probe probe(path);
        ExpectVersion4Schema(probe);
        ExpectEveryStateN(probe, {});
    }
    Probe px(x), py(y);
    EXPECT_EQ(SchemaSnapshot(px), xBefore);
    EXPECT_EQ(SchemaSnapshot(py), yBefore);
    ExpectInitialStates(px, {});
    ExpectInitialStates(py, {});
}

// ---- A site list as the Windows application writes it ------------------------------------------

// The test's folder is the Wine prefix; without a dosdevices folder its C: is drive_c.
class UpgradeRunWindowsNames : public RunFixture {
  protected:
    void SetUp() override {
        RunFixture::SetUp();
        ASSERT_TRUE(kUtf8Locale) << "the locale C.UTF-8 is missing";
        std::filesystem::create_directories(File("drive_c/zelmora/DATA/부산지점"));
    }
    std::string Prefix() const { return File(""); }
};

TEST_F(UpgradeRunWindowsNames, Cp949SiteListWithDrivePathsUpgradesEveryDatabaseItNames) {
    const std::string head = CreateAppDb("drive_c/zelmora/DATA/nerivo.fdb");
    const std::string busan = CreateAppDb("drive_c/zelmora/DATA/부산지점/Busan.fdb");
    // CP949, CR LF, another letter case and both separators, as the application may write it.
    const std::string text =
        "[User]\r\n"
        "Data_Path_1=C:\\ZELMORA\\DATA\\NERIVO.FDB\r\n"
        "Data_Path_2=c:/zelmora/Data\\\xBA\xCE\xBB\xEA\xC1\xF6\xC1\xA1\\busan.fdb\r\n";
    const engine::SiteList siteList(WriteSiteListText(text), Prefix());

    EXPECT_EQ(RunToCompletion(Objects(), siteList, 2),
              (std::vector<std::string>{head, head, busan, busan}));
    for (const std::string& path : {head, busan}) {
        Probe probe(path);
        ExpectVersion4Schema(probe);
        ExpectEveryStateN(probe, {});
    }
}

struct UnattachableNameCase {
    const char* label;
    std::string value;  // as written into the site list
    std::string shown;  // the error box text after the first line
};

void PrintTo(const UnattachableNameCase& c, std::ostream* os) {
    *os << c.label;
}

class UpgradeRunUnattachableName : public UpgradeRunWindowsNames,
                                   public ::testing::WithParamInterface<UnattachableNameCase> {};

INSTANTIATE_TEST_SUITE_P(
    Names, UpgradeRunUnattachableName,
    ::testing::Values(
        // {prefix} stands for the test's folder.
        UnattachableNameCase{
            "missing_drive_path", "C:\\zelmora\\DATA\\\xBA\xCE\xBB\xEA\\NoSuch.FDB",
            "\r\n\r\n데이터베이스: C:\\zelmora\\DATA\\부산\\NoSuch.FDB"
            "\r\n연결한 경로: {prefix}drive_c/zelmora/DATA/부산/NoSuch.FDB"
            "\r\n원인: I/O error during \"open\" operation for file "
            "\"{prefix}drive_c/zelmora/DATA/부산/NoSuch.FDB\"\r\n    Error while trying to open "
            "file\r\n    No such file or directory"
            "\r\n조치: 데이터베이스 파일이 없습니다. User.ini에 적힌 데이터베이스 경로가 맞는지 "
            "확인하십시오."},
        UnattachableNameCase{"unc", "\\\\server\\share\\NERIVO.FDB",
                             "\r\n\r\n데이터베이스: \\\\server\\share\\NERIVO.FDB"
                             "\r\n원인: \\\\서버\\공유 형식의 네트워크 경로는 Windows에서만 "
                             "쓸 수 있습니다"},
        UnattachableNameCase{"xnet", "xnet://NERIVO.FDB",
                             "\r\n\r\n데이터베이스: xnet://NERIVO.FDB"
                             "\r\n원인: xnet:// 연결은 Windows에서만 쓸 수 있습니다"}),
    [](const auto& info) { return std::string(info.param.label); });

// The run ends at that slot as for any unattachable database: the slot before is upgraded, the
// slot after is not visited, and the error names the database and why.
TEST_P(UpgradeRunUnattachableName, EndsTheRunNamingTheDatabaseAndTheReason) {
    const std::string before = CreateAppDb("drive_c/zelmora/DATA/before.fdb");
    const std::string after = CreateAppDb("drive_c/zelmora/DATA/after.fdb");
    const engine::SiteList siteList(WriteSiteList({{1, "C:\\zelmora\\DATA\\before.fdb"},
                                                   {2, GetParam().value},
                                                   {3, "C:\\zelmora\\DATA\\after.fdb"}}),
                                    Prefix());
    const engine::ConnectionSettings login = EmbeddedLogin();
    RecordingWindow window;
    engine::UpgradeRun run(Objects(), window, siteList, login);

    std::string expected = std::string(kNotOpen) + GetParam().shown;
    for (std::size_t at; (at = expected.find("{prefix}")) != std::string::npos;)
        expected.replace(at, 8, Prefix());
    EXPECT_EQ(RunExpectingDbError(run), expected);

    EXPECT_EQ(window.calls(), VisitCalls(1));
    EXPECT_TRUE(window.startEnabled());
    {
        Probe probe(before);
        ExpectVersion4Schema(probe);
    }
    Probe probe(after);
    EXPECT_EQ(Version4TablesAndSequences(probe), std::vector<std::string>{});
    ExpectInitialStates(probe, {});
}

// ---- The run's record -------------------------------------------------------------------------

using UpgradeRunRecord = UpgradeRunWindowsNames;

TEST_F(UpgradeRunRecord, NamesEachDatabaseAndEachStageOutcomeAndNeverThePassword) {
    const std::string fresh = CreateAppDb("drive_c/zelmora/DATA/fresh.fdb");
    const std::string upgraded = CreateAppDb("upgraded.fdb");
    const std::string broken = CreateAppDb("broken.fdb", AppDbOptions{3, false, 3, 5});
    {
        const engine::SiteList once(WriteSiteList({{1, upgraded}}), Prefix());
        const engine::ConnectionSettings login = EmbeddedLogin();
        RecordingWindow window;
        MemoryRecord ignored;
        engine::UpgradeRun(Objects(), window, once, login, {}, ignored).Run();
    }
    const engine::SiteList siteList(
        WriteSiteList({{1, "C:\\ZELMORA\\DATA\\FRESH.FDB"}, {2, upgraded}, {4, broken}}), Prefix());
    // Embedded attachments do not check the password, so any will do; it must not be recorded.
    engine::ConnectionSettings login = EmbeddedLogin();
    login.password = "pw-that-must-not-be-recorded";
    RecordingWindow window;
    MemoryRecord record;
    engine::UpgradeRun run(Objects(), window, siteList, login, {}, record);

    ASSERT_TRUE(RunExpectingIncomplete(run));

    const std::vector<std::string> words = Words(record.lines);
    ASSERT_EQ(words.size(), 25u) << ::testing::PrintToString(words);
    // Every listed database is a local file: each is checked for other holders before and after
    // the attach and before each commit.
    const std::vector<std::string> expectedStart = {
        "upgrade run started: nerivo_update 4.0",
        "site list: " + siteList.path(),
        "login: user SYSDBA, password given",
        "holder check at the start: 3 local database files, 3 watched, 0 held by other "
        "processes; P processes looked at, 0 could not be read",
        "slot 1: C:\\ZELMORA\\DATA\\FRESH.FDB (opened as " + fresh + ")",
        NoNewOpener(1, "before the attach"),
        NoNewOpener(1, "after the attach"),
        NoNewOpener(1, "before the schema commit"),
        "slot 1: schema stage committed (T)",
        NoNewOpener(1, "before the estimate state reset commit"),
        "slot 1: estimate state reset committed (T)",
        "slot 2: " + upgraded,
        NoNewOpener(2, "before the attach"),
        NoNewOpener(2, "after the attach"),
        "slot 2: schema stage rolled back, database already at version 4.0 (T)",
        NoNewOpener(2, "before the estimate state reset commit"),
        "slot 2: estimate state reset committed (T)",
        "slot 4: " + broken,
        NoNewOpener(4, "before the attach"),
        NoNewOpener(4, "after the attach"),
    };
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 20), expectedStart);
    // The server's message, its lines joined on the one line.
    const std::string failed = "slot 4: schema stage failed and rolled back (T): ";
    EXPECT_EQ(words[20].substr(0, failed.size()), failed);
    EXPECT_NE(words[20].find(" / "), std::string::npos) << words[20];
    EXPECT_NE(words[20].find("DOM_DOUPRE"), std::string::npos) << words[20];
    EXPECT_EQ(words[21], NoNewOpener(4, "before the estimate state reset commit"));
    EXPECT_EQ(words[22], "slot 4: estimate state reset committed (T)");
    EXPECT_EQ(words[23], "slot 4: detached");
    EXPECT_EQ(words[24], "upgrade run incomplete: 1 stage failed (T)");
    for (const std::string& line : record.lines)
        EXPECT_EQ(line.find(login.password), std::string::npos) << line;
}

TEST_F(UpgradeRunRecord, AnUnattachableDatabaseIsRecordedWithItsReasonAndEndsTheRecord) {
    const std::string first = CreateAppDb("first.fdb");
    const engine::SiteList siteList(WriteSiteList({{1, first}, {3, "\\\\server\\share\\X.FDB"}}),
                                    Prefix());
    const engine::ConnectionSettings login = EmbeddedLogin();
    RecordingWindow window;
    MemoryRecord record;
    engine::UpgradeRun run(Objects(), window, siteList, login, {}, record);

    RunExpectingDbError(run);

    EXPECT_EQ(Words(record.lines),
              (std::vector<std::string>{
                  "upgrade run started: nerivo_update 4.0",
                  "site list: " + siteList.path(),
                  "login: user SYSDBA, password given",
                  "holder check at the start: 1 local database file, 1 watched, 0 held by other "
                  "processes; P processes looked at, 0 could not be read",
                  "slot 1: " + first,
                  NoNewOpener(1, "before the attach"),
                  NoNewOpener(1, "after the attach"),
                  NoNewOpener(1, "before the schema commit"),
                  "slot 1: schema stage committed (T)",
                  NoNewOpener(1, "before the estimate state reset commit"),
                  "slot 1: estimate state reset committed (T)",
                  "slot 3: \\\\server\\share\\X.FDB",
                  "slot 3: not attached: \\\\서버\\공유 형식의 네트워크 경로는 Windows에서만 "
                  "쓸 수 있습니다",
                  "upgrade run stopped at slot 3 (T): Cannot perform operation -- DB is not open",
              }));
}

// The record says where the password came from, and never what it is.
TEST_F(UpgradeRunRecord, SaysWhereThePasswordCameFrom) {
    using Source = engine::ConnectionSettings::PasswordSource;
    const struct {
        Source source;
        bool given;
        const char* words;
    } rows[] = {
        {Source::Environment, true, "login: user SYSDBA, password from ISC_PASSWORD"},
        {Source::Prompt, true, "login: user SYSDBA, password asked at the prompt"},
        {Source::NotNeeded, false,
         "login: user SYSDBA, password not asked: every listed database is a local file"},
        {Source::None, false, "login: user SYSDBA, no password"},
    };
    const std::string path = CreateAppDb("app.fdb");
    const engine::SiteList siteList(WriteSiteList({{1, path}}), "");
    for (const auto& row : rows) {
        engine::ConnectionSettings login = EmbeddedLogin();
        login.passwordSource = row.source;
        login.passwordGiven = row.given;
        login.password = row.given ? "pw-that-must-not-be-recorded" : "";
        RecordingWindow window;
        MemoryRecord record;
        engine::UpgradeRun(Objects(), window, siteList, login, {}, record).Run();

        const std::vector<std::string> words = Words(record.lines);
        ASSERT_GE(words.size(), 3u) << row.words;
        EXPECT_EQ(words[2], row.words);
        // Every database here is embedded, which checks no password: the run completes.
        EXPECT_EQ(words.back(), "upgrade run completed (T)") << row.words;
        if (row.given) {
            for (const std::string& line : record.lines)
                EXPECT_EQ(line.find(login.password), std::string::npos) << line;
        }
    }
}

TEST(RunRecordLines, EveryEventIsOneLine) {
    MemoryRecord record;
    record.Event("a\r\nb\nc\rd");
    ASSERT_EQ(record.lines.size(), 1u);
    EXPECT_EQ(Words(record.lines), std::vector<std::string>{"a / b / c / d"});
}

}  // namespace
}  // namespace enginetest
