// The database layer against embedded Firebird 3 databases in this process: attaching, the
// layer's own checks, what commit, rollback, disconnect and destruction leave in the database,
// dialect lowering, the trigger text, the estimate state update and a lock conflict.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>

#include "RealDatabaseFixture.h"
#include "db/OnDiskStructure.h"
#include "db/Utf8Names.h"

namespace {

using fbtest::Probe;
using fbtest::Row;
using std::nullopt;

// The trigger text as the test hands it to SetSQL. Two details must survive the trip: the CR LF
// line breaks, and the blank between the colon and the variable name in ": bano", which must not
// be taken for a query parameter. The text ends at "end" with no line break of its own, and both
// tables it names must exist before it runs.
const char kTrigger[] =
    "CREATE or ALTER TRIGGER TRI_BALJU_BD0 for BALJU\r\n"
    "  ACTIVE BEFORE DELETE POSITION 0\r\n"
    "  as\r\n"
    "  declare variable bano integer;\r\n"
    "begin\r\n"
    "  bano = old.ba_no;\r\n"
    "  delete from ba_detail where bad_dno = : bano;\r\n"
    "end";

// What Firebird keeps in rdb$trigger_source for kTrigger: the text from "as" on, with its CR LF
// line breaks, but without the CR LF that follows the last line when it is sent.
const char kStoredTriggerSource[] =
    "as\r\n"
    "  declare variable bano integer;\r\n"
    "begin\r\n"
    "  bano = old.ba_no;\r\n"
    "  delete from ba_detail where bad_dno = : bano;\r\n"
    "end";

// The Firebird client converts a database name from the character set of the process's locale
// to UTF-8, and reads that locale once, at its first attach. The tests make it UTF-8 before
// anything attaches, as the tool's start-up does, since in the "C" locale a Hangul name is
// refused ("Cannot transliterate character between character sets").
const bool kUtf8Locale = db::UseUtf8ForDatabaseNames() == "UTF-8";

// Reads as a string literal in dialect 1 and as a column name in dialect 3.
const char kDialectProbe[] = "select char_length(\"abc\") from rdb$database";

// --- Attaching and detaching ----------------------------------------------------------------

using RealDatabaseAttach = RealDatabaseFixture;

// The probe is a second attachment to the same file, opened first so that it can count the
// connection under test from outside. Its counts of 1 and 0 show what the server sees,
// independently of what Connected() claims. The expected 3 is the number of estimate rows in a
// database created with the default options.
TEST_F(RealDatabaseAttach, AttachesRunsStatementsAndDetaches) {
    const std::string name = File("app.fdb");
    fbtest::CreateApplicationDatabase(name);
    Probe probe(name);
    Objects objects(client_);
    EXPECT_FALSE(objects.database.Connected());

    Attach(objects.database, name);
    EXPECT_TRUE(objects.database.Connected());
    EXPECT_EQ(objects.database.DatabaseSQLDialect(), 3);
    EXPECT_EQ(OtherAttachments(probe), "1");
    objects.schema.StartTransaction();
    objects.sql.SetSQL("select count(*) from estimate");
    EXPECT_EQ(objects.sql.ExecQueryForInteger(), 3);

    // Close is called with the schema transaction still active, so it has to end that transaction
    // as well as detach. The next lines check both on the objects and then the detach on the
    // server.
    objects.database.Close();
    EXPECT_FALSE(objects.database.Connected());
    EXPECT_FALSE(objects.schema.Active());
    EXPECT_EQ(OtherAttachments(probe), "0");

    // The same objects attach again, and the statement is prepared anew on the new attachment.
    objects.database.SetConnected(true);
    EXPECT_TRUE(objects.database.Connected());
    objects.schema.StartTransaction();
    // The text set before the Close is used again without another SetSQL. The statement object
    // therefore keeps its text across a disconnect, while its transaction has to be started again.
    EXPECT_EQ(objects.sql.ExecQueryForInteger(), 3);
    objects.database.SetConnected(false);
    EXPECT_FALSE(objects.database.Connected());
    EXPECT_EQ(OtherAttachments(probe), "0");
}

// Closing is idempotent, both on a connection that was never opened and on one already closed.
// Cleanup code may therefore call Close or SetConnected(false) without asking Connected() first.
TEST_F(RealDatabaseAttach, CloseWhenNotAttachedDoesNothing) {
    Objects objects(client_);
    EXPECT_NO_THROW(objects.database.Close());
    EXPECT_NO_THROW(objects.database.SetConnected(false));
    EXPECT_FALSE(objects.database.Connected());

    // Also after a connection has been attached and closed once.
    const std::string name = File("app.fdb");
    fbtest::CreateApplicationDatabase(name);
    Attach(objects.database, name);
    objects.database.Close();
    EXPECT_NO_THROW(objects.database.Close());
    EXPECT_FALSE(objects.database.Connected());
}

// A failed Open has to leave the object as if it had never been tried: not connected, and closable
// without an exception. The last check guards against an attach that would create the file it was
// asked to find.
TEST_F(RealDatabaseAttach, MissingFileGivesTheClientsTextAndLeavesItDetached) {
    const std::string missing = File("missing.fdb");
    Objects objects(client_);
    const std::optional<db::ClientError> error =
        ClientErrorOf([&] { Attach(objects.database, missing); });
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()), MissingFileText(missing));
    EXPECT_EQ(error->sqlCode(), -902);
    // This is an ASSERT because the next line calls front(), which is undefined on an empty list.
    // The first code is the primary error, and here it has to be the I/O error.
    ASSERT_FALSE(error->gdsCodes().empty());
    EXPECT_EQ(error->gdsCodes().front(), kIoError);
    EXPECT_FALSE(objects.database.Connected());
    EXPECT_NO_THROW(objects.database.Close());
    EXPECT_FALSE(std::filesystem::exists(missing)) << "attaching must not create the file";
}

struct GarbageCase {
    // Becomes the last part of the test's name through the name function of the instantiation, so
    // it may hold only letters, digits and underscores and must be unique within the suite.
    const char* label;
    std::size_t size;      // bytes of random data written in place of a database
    // The path differs for each test's temporary folder, so the table can hold only a placeholder.
    // The test replaces the first "<path>", so each message must contain it exactly once.
    const char* expected;  // the message, with <path> for the file's path
    long sqlCode;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of GarbageCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const GarbageCase& c, std::ostream* os) {
    *os << c.label;
}

class RealDatabaseGarbage : public RealDatabaseFixture,
                            public ::testing::WithParamInterface<GarbageCase> {};

// Writes the file, tries to attach to it, compares message and SQL code, and then attaches the
// same objects to a good database. The second half matters because a failed attach that kept a
// handle or an open state would only show on the next use.
TEST_P(RealDatabaseGarbage, GivesTheServersErrorAndTheConnectionStaysUsable) {
    const GarbageCase& c = GetParam();
    const std::string garbage = File("garbage.fdb");
    {
        // The inner block closes the stream before the attach. Without that, buffered bytes might
        // not be in the file yet and the client would see a shorter one.
        std::ofstream out(garbage, std::ios::binary);
        // The seed is fixed, and the standard defines the sequence of mt19937, so the file has the
        // same bytes on each run and a failure can be repeated. With a size of 0 the loop does not
        // run and the opened file stays empty.
        std::mt19937 random(20240101);
        for (std::size_t i = 0; i < c.size; ++i)
            out.put(static_cast<char>(random()));
    }
    Objects objects(client_);
    const std::optional<db::ClientError> error =
        ClientErrorOf([&] { Attach(objects.database, garbage); });
    ASSERT_TRUE(error);
    std::string expected = c.expected;
    // The 6 is the length of "<path>". If the placeholder were missing, find would return npos and
    // replace would throw std::out_of_range, which fails the test.
    expected.replace(expected.find("<path>"), 6, garbage);
    EXPECT_EQ(std::string(error->what()), expected);
    EXPECT_EQ(error->sqlCode(), c.sqlCode);
    EXPECT_FALSE(objects.database.Connected());

    // The failed attach leaves nothing behind: the same objects reach a real database.
    const std::string name = File("app.fdb");
    fbtest::CreateApplicationDatabase(name);
    Attach(objects.database, name);
    objects.schema.StartTransaction();
    objects.sql.SetSQL("select count(*) from estimate");
    EXPECT_EQ(objects.sql.ExecQueryForInteger(), 3);
}

// The two files fail at different points and so carry different codes. 65536 random bytes can be
// read but are not a database, which gives -922. The empty file already fails while it is being
// read, which gives the I/O code -902.
INSTANTIATE_TEST_SUITE_P(
    Files, RealDatabaseGarbage,
    ::testing::Values(GarbageCase{"RandomBytes", 65536, "file <path> is not a valid database",
                                  -922},
                      GarbageCase{"EmptyFile", 0,
                                  "I/O error during \"read\" operation for file \"<path>\"\r\n"
                                  "File size is less than expected",
                                  -902}),
    [](const ::testing::TestParamInfo<GarbageCase>& info) { return info.param.label; });

// Probes both sides of the 255-byte limit for each of the two parameters. The outcome string
// separates three results: the layer refused, the server refused with its own text, or the attach
// succeeded.
TEST_F(RealDatabaseAttach, OverLongUserNameOrPasswordIsRefusedBeforeAnythingIsSent) {
    const std::string name = File("app.fdb");
    fbtest::CreateApplicationDatabase(name);
    struct Case {
        const char* parameter;
        std::size_t length;
        const char* outcome;  // "refused", "attached" or the server's message
    };
    // 255 bytes still fit the parameter block: they reach the server, which judges them. One
    // byte more is refused by the layer itself, which a client error would not be. The engine
    // that opens the file judges: Firebird 3's (on-disk structure 12) allows names of 31 bytes,
    // Firebird 4's (13) of 63 characters of up to 4 bytes.
    const std::string tooLong = "Login name too long (255 characters, maximum allowed " +
                                std::string(db::OnDiskStructureMajor(name) >= 13 ? "252" : "31") +
                                ")";
    // The third entry points into tooLong, so that string has to be declared before this table and
    // outlive it.
    const Case cases[] = {
        {"user_name", 256, "refused"},
        {"password", 256, "refused"},
        {"user_name", 255, tooLong.c_str()},
        {"password", 255, "attached"},  // embedded attachments do not check passwords
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parameter) + " of " + std::to_string(c.length) + " bytes");
        // Only the parameter under test is replaced by a run of "u"; the other keeps the default
        // of Login. The conditional expression yields a reference to one of the two members, which
        // is what makes the assignment through it possible.
        fbtest::Login login;
        (c.parameter == std::string("user_name") ? login.user : login.password) =
            std::string(c.length, 'u');
        Objects objects(client_);
        // ClientError is caught ahead of DbError so that a message from the server is returned as
        // it is and only the layer's own error ends as "refused". That own error must also name
        // the offending parameter, so a refusal of the wrong one fails here.
        const std::string outcome = [&]() -> std::string {
            try {
                Attach(objects.database, name, login);
            } catch (const db::ClientError& error) {
                return error.what();
            } catch (const db::DbError& error) {
                EXPECT_EQ(std::string(error.what()), "The database parameter " +
                                                         std::string(c.parameter) +
                                                         " is longer than 255 bytes");
                return "refused";
            }
            return "attached";
        }();
        EXPECT_EQ(outcome, c.outcome);
        // Ties the connection's state to the outcome: both kinds of refusal must leave it
        // detached.
        EXPECT_EQ(objects.database.Connected(), outcome == "attached");
    }
}

// Puts Hangul and a blank into the folder name and Hangul into the file name, then writes through
// the layer and reads back through a separate probe. DatabaseName() has to return the same bytes
// that were given, not a converted form.
TEST_F(RealDatabaseAttach, HangulPathWorks) {
    // The constant is set while the program's globals are initialised, before a test can attach.
    // It is checked here so that a missing locale is reported as such rather than as a puzzling
    // transliteration error from the client.
    ASSERT_TRUE(kUtf8Locale) << "the locale C.UTF-8 is missing";
    const std::string folder = File("판매재고 데이터");
    std::filesystem::create_directory(folder);
    const std::string name = folder + "/재고관리.fdb";
    fbtest::CreateApplicationDatabase(name);
    ASSERT_TRUE(std::filesystem::exists(name));

    Objects objects(client_);
    Attach(objects.database, name);
    EXPECT_EQ(objects.database.DatabaseName(), name);
    objects.data.StartTransaction();
    SetQuery(objects.query, {"update estimate", "set es_state = :state"}, "N");
    objects.query.ExecSQL();
    objects.data.Commit();
    objects.database.Close();

    Probe probe(name);
    EXPECT_EQ(EstimateStates(probe), (std::vector<Row>{{"N"}, {"N"}, {"N"}}));
}

// Only the character classification is made UTF-8: numbers, times, messages, sorting and money
// keep what the environment set, in each mix of "C" and "C.UTF-8" (the locales every Debian
// has), as an LC_ALL switch would not. The environment's locale is applied as QApplication
// applies it, then restored with the process's own.
TEST(Utf8DatabaseNames, OnlyTheCharacterClassificationChanges) {
    // Maps each category to the name used as key in the before and after maps, so that a mismatch
    // prints readable names. LC_ALL is left out, since a query for it returns a combined string
    // that would hide which category changed.
    const std::map<int, const char*> kCategories = {
        {LC_CTYPE, "LC_CTYPE"},       {LC_NUMERIC, "LC_NUMERIC"}, {LC_TIME, "LC_TIME"},
        {LC_MESSAGES, "LC_MESSAGES"}, {LC_COLLATE, "LC_COLLATE"}, {LC_MONETARY, "LC_MONETARY"},
    };
    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;  // the rest of LANG and LC_* unset
        std::string ctype;  // LC_CTYPE afterwards; every other category stays as it was
    };
    // A category takes its value from LC_ALL, then from its own variable, then from LANG. In the
    // second case LC_COLLATE is not listed, so it falls back to LANG and is "C", while LC_NUMERIC
    // and LC_MESSAGES are "C.UTF-8". In the third case LC_CTYPE is UTF-8 from the start and
    // nothing may change.
    const Case cases[] = {
        {"every category C", {{"LANG", "C"}}, "C.UTF-8"},
        {"LC_CTYPE POSIX among categories of both",
         {{"LANG", "C"},
          {"LC_CTYPE", "POSIX"},
          {"LC_NUMERIC", "C.UTF-8"},
          {"LC_TIME", "C"},
          {"LC_MESSAGES", "C.UTF-8"},
          {"LC_MONETARY", "POSIX"}},
         "C.UTF-8"},
        {"LC_CTYPE already UTF-8", {{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}}, "C.UTF-8"},
    };
    // The variables that are saved, cleared for each case and restored. LC_ALL has to be among
    // them: if the machine running the tests sets it, it would override the individual values of
    // each case.
    const char* const variables[] = {"LC_ALL",  "LANG",        "LC_CTYPE",   "LC_NUMERIC",
                                     "LC_TIME", "LC_MESSAGES", "LC_COLLATE", "LC_MONETARY"};
    // An empty optional records that a variable was not set, which differs from being set to an
    // empty value. The values are copied because the pointers from getenv need not survive the
    // later setenv and unsetenv calls.
    std::map<std::string, std::optional<std::string>> savedEnvironment;
    for (const char* name : variables) {
        const char* value = std::getenv(name);
        savedEnvironment[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    // Copied into a string because a later setlocale call may overwrite the buffer this pointer
    // refers to. The text describes the categories together, even when they differ, and setlocale
    // accepts it back at the end.
    const std::string savedLocale = std::setlocale(LC_ALL, nullptr);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : variables)
            ::unsetenv(name);
        for (const auto& [name, value] : c.environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
        // The names are read back from setlocale rather than taken from the case's environment, so
        // the comparison does not depend on how the C library spells an alias such as POSIX.
        std::map<std::string, std::string> before;
        for (const auto& [category, name] : kCategories)
            before[name] = std::setlocale(category, nullptr);

        EXPECT_EQ(db::UseUtf8ForDatabaseNames(), "UTF-8");

        // The expectation is the earlier state with a single entry replaced. Comparing whole maps
        // makes a change to one of the other five categories fail as surely as a wrong LC_CTYPE.
        std::map<std::string, std::string> expected = before;
        expected["LC_CTYPE"] = c.ctype;
        std::map<std::string, std::string> after;
        for (const auto& [category, name] : kCategories)
            after[name] = std::setlocale(category, nullptr);
        EXPECT_EQ(after, expected);
    }

    // The environment and the locale belong to the whole process, so tests that run later would
    // otherwise inherit the last case's settings.
    for (const auto& [name, value] : savedEnvironment) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::setlocale(LC_ALL, savedLocale.c_str());
}

// --- The layer's own checks and their order ---------------------------------------------------

// One refused operation: the state the objects are put in first, the operation, and the fixed
// text it must raise. A refused operation changes nothing, which every case checks as well.
struct CheckCase {
    const char* label;
    // The two transaction flags below can be true only together with this one, because starting a
    // transaction on a detached connection is itself refused, as StartWhenDetached checks.
    bool attached;
    bool schemaActive;
    bool dataActive;
    std::function<void(RealDatabaseFixture::Objects&)> action;
    const char* expected;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.label;
}

class RealDatabaseCheck : public RealDatabaseFixture,
                          public ::testing::WithParamInterface<CheckCase> {};

// Brings the objects into the case's state, runs the one refused operation, and then compares the
// state, the name, the parameters and the rows in the file with what they were.
TEST_P(RealDatabaseCheck, RaisesItsFixedTextAndChangesNothing) {
    const CheckCase& c = GetParam();
    const std::string name = File("app.fdb");
    fbtest::CreateApplicationDatabase(name);
    Objects objects(client_);
    // Both statements get their text before the operation, so a refusal can come only from the
    // connection or transaction check and not from an empty statement. Each would write a value,
    // 'S' or 'N', that the new database does not contain, which is what the final count looks for.
    objects.sql.SetSQL("update estimate set es_state = 'S'");
    SetQuery(objects.query, {"update estimate", "set es_state = :state"}, "N");
    if (c.attached) {
        Attach(objects.database, name);
    } else {
        // Sets by hand what Attach sets, but without opening, so the checks on the name and on the
        // two parameter names below hold for detached cases too.
        objects.database.SetDatabaseName(name);
        objects.database.AddParam("user_name", "SYSDBA");
        objects.database.AddParam("password", "");
    }
    if (c.schemaActive)
        objects.schema.StartTransaction();
    if (c.dataActive)
        objects.data.StartTransaction();

    // OwnErrorOf puts "(client error)" before anything the client library reports, so the
    // comparison also fails if the operation got past the layer's checks and was refused by the
    // server.
    EXPECT_EQ(OwnErrorOf([&] { c.action(objects); }), c.expected);

    EXPECT_EQ(objects.database.Connected(), c.attached);
    EXPECT_EQ(objects.schema.Active(), c.schemaActive);
    EXPECT_EQ(objects.data.Active(), c.dataActive);
    EXPECT_EQ(objects.database.DatabaseName(), name);
    EXPECT_EQ(objects.database.ParamNames(), (std::vector<std::string>{"user_name", "password"}));
    // Closing commits active transactions, so a statement that had wrongly run would now be saved
    // and become visible to the probe. Rolling back here instead would hide exactly that mistake.
    objects.database.Close();
    Probe probe(name);
    EXPECT_EQ(probe.Scalar("select count(*) from estimate where es_state in ('S', 'N')"), "0")
        << "a refused statement reached the database";
}

using Objs = RealDatabaseFixture::Objects;
// Named values so that the first flag of each case below can be told apart from the two
// transaction flags after it.
constexpr bool kAttached = true;
constexpr bool kDetached = false;

// Several cases break two rules at once and so fix the order of the checks. Executing while
// detached reports the closed database, although the transaction is inactive too; Commit and
// Rollback while detached report the inactive transaction instead. The two "Only..." cases show
// that a statement depends on its own transaction: sql on schema and query on data, whatever state
// the other is in.
INSTANTIATE_TEST_SUITE_P(
    Operations, RealDatabaseCheck,
    ::testing::Values(
        CheckCase{"StartWhenActive", kAttached, true, false,
                  [](Objs& o) { o.schema.StartTransaction(); }, db::messages::kTransactionActive},
        CheckCase{"StartDataWhenActive", kAttached, false, true,
                  [](Objs& o) { o.data.StartTransaction(); }, db::messages::kTransactionActive},
        CheckCase{"StartWithNoDatabaseWhileDetached", kDetached, false, false,
                  [](Objs&) { db::IBTransaction(nullptr).StartTransaction(); },
                  db::messages::kNoDatabasesInTransaction},
        CheckCase{"StartWithNoDatabaseWhileAttached", kAttached, false, false,
                  [](Objs&) { db::IBTransaction(nullptr).StartTransaction(); },
                  db::messages::kNoDatabasesInTransaction},
        CheckCase{"StartWhenDetached", kDetached, false, false,
                  [](Objs& o) { o.schema.StartTransaction(); }, db::messages::kDatabaseClosed},
        CheckCase{"SetActiveWhenDetached", kDetached, false, false,
                  [](Objs& o) { o.data.SetActive(true); }, db::messages::kDatabaseClosed},
        CheckCase{"ExecQueryWhenDetached", kDetached, false, false,
                  [](Objs& o) { o.sql.ExecQuery(); }, db::messages::kDatabaseClosed},
        CheckCase{"ExecSQLWhenDetached", kDetached, false, false,
                  [](Objs& o) { o.query.ExecSQL(); }, db::messages::kDatabaseClosed},
        CheckCase{"ExecQueryWhenInactive", kAttached, false, false,
                  [](Objs& o) { o.sql.ExecQuery(); }, db::messages::kTransactionNotActive},
        CheckCase{"ExecQueryWhenOnlyTheDataTransactionIsActive", kAttached, false, true,
                  [](Objs& o) { o.sql.ExecQuery(); }, db::messages::kTransactionNotActive},
        CheckCase{"ExecSQLWhenInactive", kAttached, false, false,
                  [](Objs& o) { o.query.ExecSQL(); }, db::messages::kTransactionNotActive},
        CheckCase{"ExecSQLWhenOnlyTheSchemaTransactionIsActive", kAttached, true, false,
                  [](Objs& o) { o.query.ExecSQL(); }, db::messages::kTransactionNotActive},
        CheckCase{"CommitWhenInactive", kAttached, false, false, [](Objs& o) { o.schema.Commit(); },
                  db::messages::kTransactionNotActive},
        CheckCase{"RollbackWhenInactive", kAttached, false, false,
                  [](Objs& o) { o.data.Rollback(); }, db::messages::kTransactionNotActive},
        CheckCase{"CommitWhenDetached", kDetached, false, false, [](Objs& o) { o.data.Commit(); },
                  db::messages::kTransactionNotActive},
        CheckCase{"RollbackWhenDetached", kDetached, false, false,
                  [](Objs& o) { o.schema.Rollback(); }, db::messages::kTransactionNotActive},
        CheckCase{"SetDatabaseNameWhileAttached", kAttached, false, false,
                  [](Objs& o) { o.database.SetDatabaseName("/elsewhere.fdb"); },
                  db::messages::kDatabaseOpen},
        CheckCase{"AddParamWhileAttached", kAttached, true, false,
                  [](Objs& o) { o.database.AddParam("password", "other"); },
                  db::messages::kDatabaseOpen},
        CheckCase{"ClearParamsWhileAttached", kAttached, false, true,
                  [](Objs& o) { o.database.ClearParams(); }, db::messages::kDatabaseOpen}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.label; });

// --- What commit, rollback, disconnect and destruction leave behind --------------------------

using RealDatabaseOutcome = RealDatabaseFixture;

// Each step is checked through the probe on a second attachment, so only committed work counts as
// done. The schema and data transactions are exercised in turn, with each object starting a second
// transaction after its first has ended.
TEST_F(RealDatabaseOutcome, CommittedWorkIsVisibleAndRolledBackWorkIsNot) {
    const std::string name = File("app.fdb");
    fbtest::CreateApplicationDatabase(name);
    Probe probe(name);
    Objects objects(client_);
    Attach(objects.database, name);
    // The names are in capitals because Firebird stores unquoted identifiers that way, so "create
    // table kept" appears as KEPT. The column is padded with blanks, hence the trim in the later
    // query.
    const std::string tables =
        "select count(*) from rdb$relations where rdb$relation_name in ('KEPT', 'DROPPED')";

    // DDL in the schema transaction.
    objects.schema.StartTransaction();
    objects.sql.SetSQL("create table kept (a integer)");
    objects.sql.ExecQuery();
    EXPECT_EQ(probe.Scalar(tables), "0") << "visible before the commit";
    objects.schema.Commit();
    EXPECT_FALSE(objects.schema.Active());
    EXPECT_EQ(probe.Scalar(tables), "1");
    objects.schema.StartTransaction();
    objects.sql.SetSQL("create table dropped (a integer)");
    objects.sql.ExecQuery();
    objects.schema.Rollback();
    EXPECT_FALSE(objects.schema.Active());
    EXPECT_EQ(probe.Scalar("select trim(rdb$relation_name) from rdb$relations "
                           "where rdb$relation_name in ('KEPT', 'DROPPED')"),
              "KEPT");

    // DML in the data transaction; SetActive(false) rolls back as Rollback does.
    objects.data.StartTransaction();
    SetQuery(objects.query, {"update estimate", "set es_state = :state", "where es_no = 1"}, "N");
    objects.query.ExecSQL();
    EXPECT_EQ(EstimateStates(probe), (std::vector<Row>{{"Y"}, {nullopt}, {" "}}))
        << "visible before the commit";
    objects.data.Commit();
    EXPECT_EQ(EstimateStates(probe), (std::vector<Row>{{"N"}, {nullopt}, {" "}}));

    objects.data.SetActive(true);
    EXPECT_TRUE(objects.data.Active());
    // Row 2 starts as NULL. Had SetActive(false) committed, the state below would read "R" in that
    // row; the expected NULL shows the rollback, while the "N" committed earlier in row 1 stays.
    SetQuery(objects.query, {"update estimate", "set es_state = :state", "where es_no = 2"}, "R");
    objects.query.ExecSQL();
    objects.data.SetActive(false);
    EXPECT_FALSE(objects.data.Active());
    EXPECT_EQ(EstimateStates(probe), (std::vector<Row>{{"N"}, {nullopt}, {" "}}));
    EXPECT_NO_THROW(objects.data.SetActive(false)) << "deactivating an inactive transaction";
}

struct FailureCase {
    const char* label;
    bool viaQuery;         // the parameterised query in the data transaction, else IBSQL
    const char* failing;   // a statement that fails at prepare or at execute
    // Used only when viaQuery is true; the plain statement has no parameters and ignores it.
    const char* value;     // the query's "state" value
    const char* expected;  // the server's message as the layer reports it
    long sqlCode;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

class RealDatabaseFailure : public RealDatabaseFixture,
                            public ::testing::WithParamInterface<FailureCase> {};

// Makes one good update, then a failing statement, then another good update, all in the same
// transaction, and rolls back. This fixes the contract that an error neither ends the transaction
// nor detaches: the caller decides what happens to the earlier work.
TEST_P(RealDatabaseFailure, LeavesTheTransactionActiveAndRollbackUndoesItsEarlierWork) {
    const FailureCase& c = GetParam();
    const std::string name = File("app.fdb");
    fbtest::CreateApplicationDatabase(name);
    Objects objects(client_);
    Attach(objects.database, name);
    db::IBTransaction& transaction = c.viaQuery ? objects.data : objects.schema;
    transaction.StartTransaction();
    // Runs text through the case's statement object; the query's "state" is set to value.
    auto run = [&](const std::string& text, const std::string& value) {
        // The order matters: the parameter "state" exists only once the text naming it has been
        // added, so ParamByName comes after AddSQL. For the same reason each query text in the
        // table below must contain :state.
        if (c.viaQuery) {
            objects.query.ClearSQL();
            objects.query.AddSQL(text);
            objects.query.ParamByName("state").SetAsString(value);
            objects.query.ExecSQL();
        } else {
            objects.sql.SetSQL(text);
            objects.sql.ExecQuery();
        }
    };
    // Left open at the end so that the row number can be appended: row 1 before the failure and
    // row 3 after it.
    const char* const update = c.viaQuery ? "update estimate set es_state = :state where es_no = "
                                          : "update estimate set es_state = 'Z' where es_no = ";
    run(update + std::string("1"), "Z");

    const std::optional<db::ClientError> error = ClientErrorOf([&] { run(c.failing, c.value); });
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()), c.expected);
    EXPECT_EQ(error->sqlCode(), c.sqlCode);
    EXPECT_TRUE(transaction.Active());
    EXPECT_TRUE(objects.database.Connected());

    // The same objects go on working in that transaction, and a rollback undoes all of it.
    run(update + std::string("3"), "Z");
    // Rows 1 and 3 were both set to "Z" by now. A commit would leave "Z", NULL, "Z"; the states
    // checked below are the original ones. The transaction has ended before Close, so Close has
    // nothing left to commit.
    transaction.Rollback();
    EXPECT_FALSE(transaction.Active());
    objects.database.Close();
    Probe probe(name);
    EXPECT_EQ(EstimateStates(probe), (std::vector<Row>{{"Y"}, {nullopt}, {" "}}));
}

// Crosses the two statement objects with the two moments of failure. The columns in the messages
// point at the table name: "insert into " is 12 characters long, so the name starts at column 13,
// and "update " is 7, which gives column 8. In QueryExecute the value "too long" has 8 characters
// for a column of length 1.
INSTANTIATE_TEST_SUITE_P(
    Statements, RealDatabaseFailure,
    ::testing::Values(
        FailureCase{"PlainPrepare", false, "insert into no_such_table values (1)", "",
                    "Dynamic SQL Error\r\n"
                    "SQL error code = -204\r\n"
                    "Table unknown\r\n"
                    "NO_SUCH_TABLE\r\n"
                    "At line 1, column 13",
                    -204},
        FailureCase{"PlainExecute", false, "update estimate set es_no = es_no / 0", "",
                    "arithmetic exception, numeric overflow, or string truncation\r\n"
                    "Integer divide by zero.  The code attempted to divide an integer value by "
                    "an integer divisor of zero",
                    -802},
        FailureCase{"QueryPrepare", true, "update no_such_table set x = :state", "Z",
                    "Dynamic SQL Error\r\n"
                    "SQL error code = -204\r\n"
                    "Table unknown\r\n"
                    "NO_SUCH_TABLE\r\n"
                    "At line 1, column 8",
                    -204},
        FailureCase{"QueryExecute", true, "update estimate set es_state = :state", "too long",
                    "Dynamic SQL Error\r\n"
                    "SQL error code = -303\r\n"
                    "arithmetic exception, numeric overflow, or string truncation\r\n"
                    "string right truncation\r\n"
                    "expected length 1, actual 8",
                    -303}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

// Both transactions are active with uncommitted work, a new table in one and a changed row in the
// other, when Close is called. Close commits rather than discards them, so a caller that wants the
// work gone must roll back before closing.
TEST_F(RealDatabaseOutcome, CloseCommitsActiveTransactions) {
    const std::string name = File("app.fdb");
    fbtest::CreateApplicationDatabase(name);
    Probe probe(name);
    Objects objects(client_);
    Attach(objects.database, name);
    objects.schema.StartTransaction();
    objects.sql.SetSQL("create table closed_with_schema (a integer)");
    objects.sql.ExecQuery();
    objects.data.StartTransaction();
    SetQuery(objects.query, {"update estimate", "set es_state = :state", "where es_no = 2"}, "N");
    objects.query.ExecSQL();

    objects.database.Close();
    EXPECT_FALSE(objects.database.Connected());
    EXPECT_FALSE(objects.schema.Active());
    EXPECT_FALSE(objects.data.Active());
    EXPECT_EQ(probe.Scalar("select count(*) from rdb$relations "
                           "where rdb$relation_name = 'CLOSED_WITH_SCHEMA'"),
              "1");
    EXPECT_EQ(EstimateStates(probe), (std::vector<Row>{{"Y"}, {"N"}, {" "}}));
    EXPECT_EQ(OtherAttachments(probe), "0");
}

// Firebird builds an index as its transaction commits, so a unique index over duplicate values
// (es_detail rows 1 and 5 both hold "Y") makes the commit itself fail.
const char kIndexOverDuplicates[] = "create unique index ux_ed_state on es_detail (ed_state)";

// Counts rather than selects, so the query returns a row, "0" or "1", whether or not the index
// exists.
const char kIndexCount[] = "select count(*) from rdb$indices where rdb$index_name = 'UX_ED_STATE'";

// Shows that a failed Commit is not the end of the transaction: it stays active, still holding its
// work, until the caller rolls it back.
TEST_F(RealDatabaseOutcome, FailedCommitLeavesTheTransactionActiveForARollback) {
    const std::string name = File("app.fdb");
    fbtest::CreateApplicationDatabase(name);
    Probe probe(name);
    Objects objects(client_);
    Attach(objects.database, name);
    objects.schema.StartTransaction();
    // An ordinary change made ahead of the index, so that the rollback has something besides the
    // index to undo. Row 1 must read "Y" again afterwards.
    objects.sql.SetSQL("update estimate set es_state = 'Z' where es_no = 1");
    objects.sql.ExecQuery();
    objects.sql.SetSQL(kIndexOverDuplicates);
    // Succeeds, because the duplicates are found only at commit. That is how the test gets an
    // error out of Commit itself and not out of the statement.
    objects.sql.ExecQuery();

    const std::optional<db::ClientError> error = ClientErrorOf([&] { objects.schema.Commit(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()),
              "attempt to store duplicate value (visible to active transactions) in unique index "
              "\"UX_ED_STATE\"\r\n"
              "Problematic key value is (\"ED_STATE\" = 'Y')");
    EXPECT_EQ(error->sqlCode(), -803);
    EXPECT_TRUE(objects.schema.Active());

    objects.schema.Rollback();
    EXPECT_FALSE(objects.schema.Active());
    EXPECT_EQ(EstimateStates(probe), (std::vector<Row>{{"Y"}, {nullopt}, {" "}}));
    EXPECT_EQ(probe.Scalar(kIndexCount), "0");
}

// Runs the same doomed transaction twice, ended once by Close and once by the destructors. Neither
// has a caller that could handle the commit error, so the work is rolled back, no exception
// escapes, and the attachment is released all the same.
TEST_F(RealDatabaseOutcome, CloseAndDestructionRollBackWhenTheCommitFails) {
    const std::string name = File("app.fdb");
    fbtest::CreateApplicationDatabase(name);
    Probe probe(name);
    const std::function<void(Objects&)> ends[] = {
        [](Objects& objects) {
            EXPECT_NO_THROW(objects.database.Close());
            EXPECT_FALSE(objects.database.Connected());
            EXPECT_FALSE(objects.schema.Active());
        },
        [](Objects&) {},  // the objects are destroyed right afterwards
    };
    for (const auto& end : ends) {
        {
            // The inner block sets the moment of destruction: the objects are gone before the
            // checks below run. The two rounds share one database file, which works because each
            // leaves the rows and the indices as it found them.
            Objects objects(client_);
            Attach(objects.database, name);
            objects.schema.StartTransaction();
            objects.sql.SetSQL("update estimate set es_state = 'Z' where es_no = 1");
            objects.sql.ExecQuery();
            objects.sql.SetSQL(kIndexOverDuplicates);
            objects.sql.ExecQuery();
            end(objects);
        }
        EXPECT_EQ(EstimateStates(probe), (std::vector<Row>{{"Y"}, {nullopt}, {" "}}));
        EXPECT_EQ(probe.Scalar(kIndexCount), "0");
        EXPECT_EQ(OtherAttachments(probe), "0");
    }
}

// The five objects on the heap, so that a test can destroy them in either order.
struct HeapObjects {
    // Declared first so that it is destroyed last if a test ends early. The transactions hold a
    // plain pointer to it, and the statements hold plain pointers to their transactions.
    std::unique_ptr<db::IBDatabase> database;
    std::unique_ptr<db::IBTransaction> schema;
    std::unique_ptr<db::IBTransaction> data;
    std::unique_ptr<db::IBSQL> sql;
    std::unique_ptr<db::IBQuery> query;
};

class RealDatabaseDestroy : public RealDatabaseFixture,
                            public ::testing::WithParamInterface<bool> {};

// Leaves work pending in both transactions and then destroys the objects without Commit or Close.
// In either order the outcome must be the same: both changes are committed and the attachment is
// gone.
TEST_P(RealDatabaseDestroy, CommitsActiveTransactionsAndDetaches) {
    const bool connectionFirst = GetParam();
    const std::string name = File("app.fdb");
    fbtest::CreateApplicationDatabase(name);
    Probe probe(name);

    HeapObjects objects;
    objects.database = std::make_unique<db::IBDatabase>(client_);
    objects.schema = std::make_unique<db::IBTransaction>(objects.database.get());
    // This transaction is given its options explicitly. "nowait" makes it fail at once on a row
    // held by another transaction, and "read_committed" with "rec_version" lets it read the last
    // committed version of a row that is being changed.
    objects.data = std::make_unique<db::IBTransaction>(
        objects.database.get(),
        std::vector<std::string>{"read_committed", "rec_version", "nowait"});
    objects.sql = std::make_unique<db::IBSQL>(objects.schema.get());
    objects.query = std::make_unique<db::IBQuery>(objects.data.get());
    Attach(*objects.database, name);
    objects.schema->StartTransaction();
    objects.sql->SetSQL("update estimate set es_state = 'S' where es_no = 1");
    objects.sql->ExecQuery();
    objects.data->StartTransaction();
    SetQuery(*objects.query, {"update estimate", "set es_state = :state", "where es_no = 3"}, "N");
    objects.query->ExecSQL();
    EXPECT_EQ(OtherAttachments(probe), "1");

    // In this order the connection goes while both transactions are active, so its destructor has
    // to commit them, and the four objects destroyed next must cope with a connection that no
    // longer exists. The second reset of the database then finds an empty pointer and does
    // nothing.
    if (connectionFirst)
        objects.database.reset();
    objects.query.reset();
    objects.sql.reset();
    objects.data.reset();
    objects.schema.reset();
    objects.database.reset();

    // "S" in row 1 comes from the schema transaction and "N" in row 3 from the data transaction,
    // so a commit missing from either one shows up as its own wrong value. Row 2 was not touched
    // and stays NULL.
    EXPECT_EQ(EstimateStates(probe), (std::vector<Row>{{"S"}, {nullopt}, {"N"}}));
    EXPECT_EQ(OtherAttachments(probe), "0");
}

INSTANTIATE_TEST_SUITE_P(Orders, RealDatabaseDestroy, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ConnectionFirst" : "ConnectionLast";
                         });

// --- Dialect ------------------------------------------------------------------------------------

using RealDatabaseDialect = RealDatabaseFixture;

// Two dialects are involved: DatabaseSQLDialect() is that of the attached file, and SQLDialect()
// is the one the connection prepares statements in. The second starts at 3, drops to 1 on meeting
// a dialect 1 file, and stays there for that object.
TEST_F(RealDatabaseDialect, Dialect1DatabaseLowersTheConnectionForTheRestOfItsLife) {
    const std::string old = File("dialect1.fdb");
    const std::string current = File("dialect3.fdb");
    fbtest::CreateApplicationDatabase(old, {1});
    fbtest::CreateApplicationDatabase(current, {3});

    Objects objects(client_);
    EXPECT_EQ(objects.database.SQLDialect(), 3);
    Attach(objects.database, old);
    EXPECT_EQ(objects.database.DatabaseSQLDialect(), 1);
    EXPECT_EQ(objects.database.SQLDialect(), 1);
    objects.schema.StartTransaction();
    objects.sql.SetSQL(kDialectProbe);
    // In dialect 1 the double quotes make "abc" a string, so its length is 3. In dialect 3 the
    // same text names a column that does not exist and the statement fails, so a result at all
    // proves which dialect was used.
    EXPECT_EQ(objects.sql.ExecQueryForInteger(), 3) << "not prepared in dialect 1";
    objects.database.Close();

    // A dialect 3 database later on does not raise it again; statements still run there.
    Attach(objects.database, current);
    EXPECT_EQ(objects.database.DatabaseSQLDialect(), 3);
    EXPECT_EQ(objects.database.SQLDialect(), 1);
    objects.schema.StartTransaction();
    // The text set for the first database is still in place and is prepared again on the new
    // attachment. That it gives 3 on a dialect 3 file shows that the connection's dialect decides
    // how it is read, not the file's.
    EXPECT_EQ(objects.sql.ExecQueryForInteger(), 3) << "not prepared in dialect 1";
    objects.sql.SetSQL("update es_detail set ed_state = 'N'");
    objects.sql.ExecQuery();
    objects.schema.Commit();
    objects.data.StartTransaction();
    SetQuery(objects.query, {"update estimate", "set es_state = :state"}, "N");
    objects.query.ExecSQL();
    objects.data.Commit();
    objects.database.Close();
    {
        Probe probe(current);
        EXPECT_EQ(EstimateStates(probe), (std::vector<Row>{{"N"}, {"N"}, {"N"}}));
        EXPECT_EQ(probe.Scalar("select count(*) from es_detail where ed_state = 'N'"), "5");
    }

    // A connection of its own on the dialect 3 database keeps dialect 3.
    Objects fresh(client_);
    Attach(fresh.database, current);
    EXPECT_EQ(fresh.database.DatabaseSQLDialect(), 3);
    EXPECT_EQ(fresh.database.SQLDialect(), 3);
    fresh.schema.StartTransaction();
    fresh.sql.SetSQL(kDialectProbe);
    const std::optional<db::ClientError> error =
        ClientErrorOf([&] { fresh.sql.ExecQueryForInteger(); });
    ASSERT_TRUE(error) << "prepared in dialect 1";
    EXPECT_EQ(error->sqlCode(), -206) << error->what();  // "abc" is an unknown column
}

// --- The statements of the upgrade ------------------------------------------------------------

using RealDatabaseStatement = RealDatabaseFixture;

// Checks the trigger in three ways: the source the server stored, the text the layer says it sent,
// and what the trigger does when a row is deleted. The probe creates both tables first because the
// trigger is defined on one and deletes from the other.
TEST_F(RealDatabaseStatement, TriggerWithColonAndBlankIsStoredAsSentAndFires) {
    const std::string name = File("app.fdb");
    fbtest::CreateApplicationDatabase(name);
    Probe probe(name);
    probe.Execute("create table balju (ba_no integer)");
    probe.Execute("create table ba_detail (bad_dno integer)");

    Objects objects(client_);
    Attach(objects.database, name);
    objects.schema.StartTransaction();
    objects.sql.SetSQL(kTrigger);
    objects.sql.ExecQuery();
    objects.schema.Commit();

    const std::string stored = probe.Scalar(
        "select rdb$trigger_source from rdb$triggers where rdb$trigger_name = 'TRI_BALJU_BD0'");
    EXPECT_EQ(stored, kStoredTriggerSource);
    const std::string sent = objects.sql.SentText();
    // Finds the line "  as" and skips its two blanks, because the stored source begins at the word
    // itself. The rest has one CR LF more than the stored text: kTrigger does not end in a line
    // break, so the layer added it when sending.
    EXPECT_EQ(sent.substr(sent.find("  as\r\n") + 2), stored + "\r\n");

    // The trigger's ": bano" reads the variable: deleting order 1 deletes its lines only.
    probe.Execute("insert into balju (ba_no) values (1)");
    probe.Execute("insert into balju (ba_no) values (2)");
    probe.Execute("insert into ba_detail (bad_dno) values (1)");
    probe.Execute("insert into ba_detail (bad_dno) values (1)");
    probe.Execute("insert into ba_detail (bad_dno) values (2)");
    probe.Execute("delete from balju where ba_no = 1");
    // Only the line of order 2 is left. Had the trigger not fired, the two lines of order 1 would
    // still be there; had ": bano" not been read as the variable, the delete could not have picked
    // them out.
    EXPECT_EQ(probe.Query("select bad_dno from ba_detail"), (std::vector<Row>{{"2"}}));
}

struct StateCase {
    const char* label;
    std::optional<std::string> value;  // nullopt: the parameter is left unset
};

void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.label;
}

class RealDatabaseStateUpdate : public RealDatabaseFixture,
                                public ::testing::WithParamInterface<StateCase> {};

// Runs the two updates one after the other through the same query object in one transaction, as a
// text without a "where" that must reach each row of its table.
TEST_P(RealDatabaseStateUpdate, SetsEveryEstimateAndLine) {
    const StateCase& c = GetParam();
    const std::string name = File("app.fdb");
    // The 3 is the dialect, and the 4 and 6 are the numbers of estimate and es_detail rows, which
    // the two checks at the end repeat. They differ from the default 3 and 5 and from each other.
    fbtest::CreateApplicationDatabase(name, {3, true, 4, 6});

    Objects objects(client_);
    Attach(objects.database, name);
    objects.data.StartTransaction();
    SetQuery(objects.query, {"update estimate", "set es_state = :state"}, c.value);
    objects.query.ExecSQL();
    // The parameter is written in capitals here, while SetQuery looks it up as "state", so this
    // line also checks that parameter names are matched without regard to case.
    SetQuery(objects.query, {"update es_detail", "set ed_state = :STATE"}, c.value);
    objects.query.ExecSQL();
    objects.data.Commit();
    objects.database.Close();

    Probe probe(name);
    // For the unset case Row{c.value} holds nullopt, so the rows must read NULL: a parameter that
    // was not given a value is sent as NULL and does not keep the value of an earlier statement.
    EXPECT_EQ(EstimateStates(probe), std::vector<Row>(4, Row{c.value}));
    EXPECT_EQ(probe.Query("select ed_state from es_detail order by ed_no"),
              std::vector<Row>(6, Row{c.value}));
}

INSTANTIATE_TEST_SUITE_P(Values, RealDatabaseStateUpdate,
                         ::testing::Values(StateCase{"N", "N"}, StateCase{"Unset", nullopt}),
                         [](const ::testing::TestParamInfo<StateCase>& info) {
                             return info.param.label;
                         });

// The body lives in the fixture so that the embedded and the server tests make the same checks.
// Here the name is a plain file path and the login is the default one. The database must have its
// default three estimate rows, since the helper holds row 2 and finally expects three times "N".
TEST_F(RealDatabaseStatement, NoWaitUpdateOfAHeldRowFailsAtOnce) {
    const std::string name = File("app.fdb");
    fbtest::CreateApplicationDatabase(name);
    ExpectHeldRowStopsNoWaitUpdate(name, {});
}

}  // namespace
