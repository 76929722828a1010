// Proves the test support itself: the probe reads what Firebird holds, the application
// database is built as described, and the loopback server fixture really serves.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "db/ErrorCodes.h"
#include "support/FbProbe.h"
#include "support/TestDatabases.h"
#include "support/TestServer.h"

namespace fbtest {
namespace {

using std::nullopt;

using db::gds::kIoError;
using db::gds::kNoMetaUpdate;
using db::gds::kLogin;
using db::gds::kDeadlock;
using db::gds::kUpdateConflict;
using db::gds::kNetworkError;
using db::gds::kNetRead;
using db::gds::kConnectReject;

// Expected as the first status line for each login tried in RefusesWrongLogins: a wrong password,
// an empty one and an unknown user all get the same words.
const char kLoginRefused[] =
    "Your user name and password are not defined. Ask your database administrator to set up "
    "a Firebird login.";

// FbError joins its status lines with "\n", so this cuts out the main message. Without a newline
// find() gives npos, and substr then returns the whole text, so a one-line message works too.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Each test gets its own folder for database files.
class TempDirTest : public ::testing::Test {
  protected:
    // In a parameterised test the name handed to MakeTempDir contains a slash, for example
    // "HasDomainsTablesAndRows/Dialect3".
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = MakeTempDir(info->name());
    }
    // GoogleTest calls this after the test body has returned, even when an ASSERT ended it early.
    // The Probe locals of the body are destroyed by then and have detached, so no attachment of
    // theirs holds a file in the folder being removed.
    void TearDown() override { RemoveTree(dir_); }
    // Builds the path only and creates nothing; the test for a missing database relies on that.
    std::string File(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

// --- Embedded -------------------------------------------------------------------------------

struct AppDbCase {
    // Becomes the last part of the test's name through the generator lambda below, so it must be
    // unique in the suite and hold only letters, digits and underscores.
    const char* label;
    // Filled by position in the cases below: dialect, withDoupre, estimateRows, detailRows. {3,
    // false, 0, 5} thus means dialect 3, no DOM_DOUPRE, no estimates and five detail rows.
    AppDbOptions options;
    const char* dateType;       // rdb$field_type of dom_date: 12 DATE, 35 TIMESTAMP
    // In es_no order, because the query compared with it sorts that way and vector equality
    // depends on the order.
    std::vector<Row> estimate;  // es_no, es_date, es_name, es_gum, es_state
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AppDbCase. Without it a failing case would be printed as a dump of the object's bytes.
void PrintTo(const AppDbCase& c, std::ostream* os) {
    *os << c.label;
}

// WithParamInterface adds GetParam() without a second ::testing::Test base, which TempDirTest
// already brings in.
class EmbeddedProbeAppDb : public TempDirTest, public ::testing::WithParamInterface<AppDbCase> {};

// Builds the database with the options of the case, then checks it from a fresh attachment, first
// through Firebird's system tables and then through the rows themselves.
TEST_P(EmbeddedProbeAppDb, HasDomainsTablesAndRows) {
    const AppDbCase& c = GetParam();
    const std::string name = File("app.fdb");
    CreateApplicationDatabase(name, c.options);

    Probe db(name);
    EXPECT_EQ(db.Dialect(), c.options.dialect);

    // Kept in alphabetical order to match the "order by 1" of the query below; a new domain must
    // be inserted at its sorted place, and the index used in the erase adjusted with it.
    std::vector<Row> domains = {{"DOM_CHAR_1"}, {"DOM_CODE"}, {"DOM_DATE"}, {"DOM_DOUPRE"},
                                {"DOM_INT"},    {"DOM_NAME"}, {"DOM_TEL"}};
    if (!c.options.withDoupre) {
        // Index 3 is DOM_DOUPRE; the remaining names stay sorted.
        domains.erase(domains.begin() + 3);
    }
    // System names are stored in blank-padded CHAR columns and Query keeps that padding, hence the
    // trim.
    EXPECT_EQ(db.Query("select trim(rdb$field_name) from rdb$fields "
                       "where rdb$field_name starting with 'DOM_' order by 1"),
              domains);
    EXPECT_EQ(db.Scalar("select rdb$field_type from rdb$fields where rdb$field_name = 'DOM_DATE'"),
              c.dateType);

    // es_gum and ed_su are doubles either way; through dom_doupre only when it exists.
    const std::string source = c.options.withDoupre ? "DOM_DOUPRE" : "RDB$";
    // Every column points to a row of rdb$fields through rdb$field_source. A column declared with
    // a plain type gets an automatic domain there, whose name starts with "RDB$" and ends in a
    // number that is not predictable, so only the start of the name is compared.
    for (const char* column : {"ES_GUM", "ED_SU"}) {
        const std::vector<Row> rows = db.Query(
            "select trim(rf.rdb$field_source), f.rdb$field_type from rdb$relation_fields rf "
            "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
            "where rf.rdb$field_name = '" +
            std::string(column) + "'");
        // Fatal, because rows[0] is read next. It also requires that just one relation has a
        // column of this name.
        ASSERT_EQ(rows.size(), 1u) << column;
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(rows[0][0]->rfind(source, 0), 0u) << column << " comes from " << *rows[0][0];
        // 27 is the rdb$field_type of DOUBLE PRECISION.
        EXPECT_EQ(rows[0][1], "27") << column;
    }

    EXPECT_EQ(db.Query("select es_no, es_date, es_name, es_gum, es_state from estimate "
                       "order by es_no"),
              c.estimate);
    EXPECT_EQ(db.Scalar("select count(*) from es_detail"), std::to_string(c.options.detailRows));
    // Detail row 2 belongs to estimate 2 when there are estimates and has a NULL ed_es_no when
    // there are none, as in NoDoupreNoEstimates. The empty optional is spelled out because the two
    // branches of ?: need a common type, which "2" and nullopt do not have.
    EXPECT_EQ(
        db.Query("select ed_no, ed_es_no, ed_pummyung, ed_su, ed_state from es_detail "
                 "where ed_no = 2"),
        (std::vector<Row>{{"2", c.options.estimateRows > 0 ? "2" : std::optional<std::string>(),
                           "item 2", "2", nullopt}}));
    EXPECT_EQ(db.Scalar("select count(*) from rdb$relation_constraints "
                        "where rdb$constraint_type = 'PRIMARY KEY' "
                        "and rdb$relation_name in ('ESTIMATE', 'ES_DETAIL')"),
              "2");
}

// The expected rows follow a pattern: for estimate n the date is 1 January 2024 plus n days and
// es_gum is n times 1000.5, so n = 2 gives 2024-01-03 and "2001". The states run Y, NULL, blank,
// X; the Dialect1 case has four estimates and so reaches X.
INSTANTIATE_TEST_SUITE_P(
    Shapes, EmbeddedProbeAppDb,
    ::testing::Values(AppDbCase{"Dialect3",
                                {3, true, 3, 5},
                                "12",
                                {{"1", "2024-01-02", "estimate 1", "1000.5", "Y"},
                                 {"2", "2024-01-03", "estimate 2", "2001", nullopt},
                                 {"3", "2024-01-04", "estimate 3", "3001.5", " "}}},
                      AppDbCase{"Dialect1",
                                {1, true, 4, 5},
                                "35",  // in dialect 1 DATE is a timestamp
                                {{"1", "2024-01-02 00:00:00", "estimate 1", "1000.5", "Y"},
                                 {"2", "2024-01-03 00:00:00", "estimate 2", "2001", nullopt},
                                 {"3", "2024-01-04 00:00:00", "estimate 3", "3001.5", " "},
                                 {"4", "2024-01-05 00:00:00", "estimate 4", "4002", "X"}}},
                      AppDbCase{"NoDoupreNoEstimates", {3, false, 0, 5}, "12", {}}),
    [](const ::testing::TestParamInfo<AppDbCase>& info) { return info.param.label; });

using EmbeddedProbe = TempDirTest;

// Uses counts that show the distribution: 20000 rows over four states give 5000 each, while the
// estimate numbers must cover 1 to 7 with no gap.
TEST_F(EmbeddedProbe, ManyDetailRowsCycleThroughStatesAndEstimates) {
    const std::string name = File("big.fdb");
    CreateApplicationDatabase(name, {3, true, 7, 20000});
    Probe db(name);
    EXPECT_EQ(db.Query("select count(*), min(ed_no), max(ed_no), count(distinct ed_es_no), "
                       "min(ed_es_no), max(ed_es_no) from es_detail"),
              (std::vector<Row>{{"20000", "1", "20000", "7", "1", "7"}}));
    // Firebird sorts NULL first in ascending order, so the NULL group precedes the blank, X and Y.
    EXPECT_EQ(db.Query("select ed_state, count(*) from es_detail group by ed_state order by 1"),
              (std::vector<Row>{{nullopt, "5000"}, {" ", "5000"}, {"X", "5000"}, {"Y", "5000"}}));
    // InitialState tells other suites what each row holds; it must match the database.
    for (const Row& row : db.Query("select ed_no, ed_state from es_detail where ed_no <= 8")) {
        // Eight rows are two full rounds of the four states, so a cycle that starts at the wrong
        // place or has the wrong length shows up here.
        EXPECT_EQ(row[1], InitialState(std::stoi(*row[0]))) << "ed_no " << *row[0];
    }
}

TEST_F(EmbeddedProbe, ShowsEveryColumnTypeAsText) {
    const std::string name = File("types.fdb");
    Probe::CreateDatabase(name);
    Probe db(name);
    // The smallest bigint is cast from a string because SQL reads the minus sign apart from the
    // digits, and 9223372036854775808 alone is one more than a bigint holds. The numerics cover
    // the awkward scales: -0.05 has a sign but a zero whole part, and 7 as numeric(4,1) must keep
    // its decimal, "7.0". The last column has a NUL byte in front and a byte above 127 at the end.
    const std::vector<Row> rows = db.Query(
        "select cast(-32768 as smallint), 2147483647, cast('-9223372036854775808' as bigint),"
        " cast(-0.05 as numeric(9,2)), cast(12345.678 as numeric(18,3)), cast(7 as numeric(4,1)),"
        " cast(0.1 as double precision), cast(1.5 as float), cast(1e300 as double precision),"
        " date '2024-02-29', time '13:45:07.1234', time '08:00:00',"
        " timestamp '2024-02-29 23:59:59', cast('ab' as char(4)), cast('x' as varchar(10)),"
        " cast(null as integer), null, true, ascii_char(0) || 'a' || ascii_char(255)"
        " from rdb$database");
    // The last value is given with its length 3, since a plain C string would end at the leading
    // NUL and compare as empty.
    const Row expected = {"-32768",
                          "2147483647",
                          "-9223372036854775808",
                          "-0.05",
                          "12345.678",
                          "7.0",
                          "0.1",
                          "1.5",
                          "1e+300",
                          "2024-02-29",
                          "13:45:07.1234",
                          "08:00:00",
                          "2024-02-29 23:59:59",
                          "ab  ",
                          "x",
                          nullopt,
                          nullopt,
                          "true",
                          std::string("\0a\xff", 3)};
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], expected);
}

TEST_F(EmbeddedProbe, ReadsBlobsByteForByte) {
    const std::string name = File("blob.fdb");
    Probe::CreateDatabase(name);
    Probe db(name);
    db.Execute("create table t (a integer, b blob sub_type 0)");
    // The CR LF line ends must come back unchanged from the text blob that stores the trigger
    // source; a conversion to bare newlines would fail the comparison below.
    db.Execute("create trigger t_bi for t before insert as\r\nbegin\r\n  new.a = 1;\r\nend");
    EXPECT_EQ(db.Scalar("select rdb$trigger_source from rdb$triggers "
                        "where rdb$trigger_name = 'T_BI'"),
              "as\r\nbegin\r\n  new.a = 1;\r\nend");

    // 400 copies of the bytes 0..255: several segments, NUL bytes included.
    db.Execute(
        "execute block as\n"
        "  declare s varchar(256) character set octets = '';\n"
        "  declare b blob sub_type 0 = '';\n"
        "  declare i integer = 0;\n"
        "begin\n"
        "  while (i < 256) do begin s = s || ascii_char(i); i = i + 1; end\n"
        "  i = 0;\n"
        "  while (i < 400) do begin b = b || s; i = i + 1; end\n"
        "  insert into t (b) values (:b);\n"
        "end");
    std::string pattern;
    for (int i = 0; i < 256; ++i) {
        // Values from 128 up do not fit a signed char, but the cast keeps the byte, which is what
        // the comparison needs.
        pattern += static_cast<char>(i);
    }
    std::string expected;
    for (int i = 0; i < 400; ++i) {
        expected += pattern;
    }
    const std::string blob = db.Scalar("select b from t");
    // 256 bytes times 400 is 102400. The size is checked apart from the content so that a failure
    // prints two numbers.
    EXPECT_EQ(blob.size(), expected.size());
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing both blobs in
    // full.
    EXPECT_TRUE(blob == expected) << "the blob's bytes differ";

    // One segment longer than the probe's read buffer arrives in parts.
    const std::string big = db.Scalar(
        "select cast(lpad('', 32765, 'x') || lpad('', 32765, 'y') as blob sub_type 0) "
        "from rdb$database");
    // Twice 32765. The halves use different letters, so parts that are lost, repeated or joined in
    // the wrong order change the content.
    EXPECT_EQ(big.size(), 65530u);
    EXPECT_TRUE(big == std::string(32765, 'x') + std::string(32765, 'y'))
        << "the long segment's bytes differ";
}

TEST_F(EmbeddedProbe, ErrorsCarryFirebirdTextAndCodes) {
    const std::string missing = File("missing.fdb");
    try {
        Probe db(missing);
        // FAIL leaves the test function at once, so a missing error cannot reach the checks in the
        // handler.
        FAIL() << "attached to a missing file";
    } catch (const FbError& e) {
        EXPECT_EQ(FirstLine(e.what()),
                  "I/O error during \"open\" operation for file \"" + missing + "\"");
        EXPECT_EQ(e.gdscodes().front(), kIoError);
        EXPECT_EQ(e.sqlcode(), -902);
    }

    const std::string name = File("app.fdb");
    CreateApplicationDatabase(name);
    // Creating over an existing file must fail and leave it as it was: the attachment opened next
    // still finds the ESTIMATE table in it.
    EXPECT_THROW(Probe::CreateDatabase(name), FbError);
    Probe db(name);
    try {
        db.Execute("create table estimate (x integer)");
        FAIL() << "created a table twice";
    } catch (const FbError& e) {
        // Compares the whole text, not only its first line, and so also proves the order and the
        // "\n" joining of the status lines.
        EXPECT_EQ(std::string(e.what()),
                  "unsuccessful metadata update\n"
                  "CREATE TABLE ESTIMATE failed\n"
                  "Table ESTIMATE already exists");
        EXPECT_EQ(e.gdscodes().front(), kNoMetaUpdate);
        EXPECT_EQ(e.sqlcode(), -607);
    }
    // A failed Execute rolls its transaction back and leaves the probe usable.
    EXPECT_THROW(db.Execute("update estimate set es_state = 'N' where 1 / 0 = 1"), FbError);
    EXPECT_EQ(db.Scalar("select count(*) from estimate where es_state = 'N'"), "0");
    // The default database has three estimates, so this query returns too many rows; the next one
    // returns a single row whose state is NULL. Scalar must refuse both.
    EXPECT_THROW(db.Scalar("select es_no from estimate"), std::runtime_error);
    EXPECT_THROW(db.Scalar("select es_state from estimate where es_no = 2"), std::runtime_error);
}

// Two attachments show which work is visible to whom: changes made after Begin stay hidden from
// the reader until Commit and vanish on Rollback.
TEST_F(EmbeddedProbe, OpenTransactionIsSeparateFromOwnTransactions) {
    const std::string name = File("app.fdb");
    CreateApplicationDatabase(name);
    Probe writer(name);
    Probe reader(name);  // a second attachment in the same process
    writer.Begin();
    EXPECT_TRUE(writer.InTransaction());
    writer.ExecuteInOpen("update estimate set es_state = 'N'");
    // The refused second Begin must not disturb the transaction already open: the Commit below
    // still makes all three updates visible.
    EXPECT_THROW(writer.Begin(), std::logic_error);
    // Another attachment reads the last committed versions and does not wait for the writer, so it
    // sees none of the updated rows.
    EXPECT_EQ(reader.Scalar("select count(*) from estimate where es_state = 'N'"), "0");
    writer.Commit();
    EXPECT_FALSE(writer.InTransaction());
    EXPECT_EQ(reader.Scalar("select count(*) from estimate where es_state = 'N'"), "3");

    writer.Begin(TxMode::ReadCommitted);
    writer.ExecuteInOpen("delete from estimate");
    writer.Rollback();
    EXPECT_EQ(reader.Scalar("select count(*) from estimate"), "3");
    // Rollback has already closed the transaction, so there is nothing left to commit.
    EXPECT_THROW(writer.Commit(), std::logic_error);

    writer.Detach();
    EXPECT_THROW(writer.Query("select 1 from rdb$database"), std::logic_error);
    writer.Detach();  // idempotent
}

// --- Through the loopback server --------------------------------------------------------------

using ServerProbe = TempDirTest;

TEST_F(ServerProbe, AttachesOverLoopbackWithTheServersPassword) {
    const ServerInfo server = RequireServer();
    // Path turns the local file name into one that goes through the server, so creation and
    // attachment both need the server's login.
    const std::string name = server.Path(File("app.fdb"));
    CreateApplicationDatabase(name, {}, server.Sysdba());
    Probe db(name, server.Sysdba());
    const std::vector<Row> me = db.Query(
        "select mon$remote_protocol, mon$remote_address from mon$attachments "
        "where mon$attachment_id = current_connection");
    ASSERT_EQ(me.size(), 1u);
    // The monitoring table names the protocol of this very connection, which proves the probe did
    // not open the file embedded.
    EXPECT_EQ(me[0][0], "TCPv4");
    // Must hold a value before it is dereferenced on the next line. That line compares only the
    // start, as the client's port follows the slash and changes from one connection to the next.
    ASSERT_TRUE(me[0][1]);
    EXPECT_EQ(me[0][1]->rfind("127.0.0.1/", 0), 0u) << *me[0][1];
    EXPECT_EQ(db.Scalar("select count(*) from estimate"), "3");
}

TEST_F(ServerProbe, RefusesWrongLogins) {
    const ServerInfo server = RequireServer();
    const std::string name = server.Path(File("app.fdb"));
    CreateApplicationDatabase(name, {}, server.Sysdba());
    const Login wrong[] = {
        {"SYSDBA", server.password + "x"},
        {"SYSDBA", ""},
        {"NOBODY", server.password},
    };
    for (const Login& login : wrong) {
        try {
            Probe db(name, login);
            // ADD_FAILURE does not leave the function, so the remaining logins are still tried.
            ADD_FAILURE() << "attached as " << login.user << " with a wrong password";
        } catch (const FbError& e) {
            EXPECT_EQ(FirstLine(e.what()), kLoginRefused) << login.user;
            EXPECT_TRUE(e.Has(kLogin)) << login.user;
            EXPECT_EQ(e.sqlcode(), -902) << login.user;
        }
    }
}

// The holder locks only row 2, while the other transaction updates the whole table and so runs
// into that row. With a waiting mode the statement would block, and the holder, driven by this
// same thread, could never release the lock.
TEST_F(ServerProbe, HeldUpdateMakesNoWaitUpdateFailAtOnce) {
    const ServerInfo server = RequireServer();
    const std::string name = server.Path(File("app.fdb"));
    CreateApplicationDatabase(name, {}, server.Sysdba());
    Probe holder(name, server.Sysdba());
    Probe other(name, server.Sysdba());

    holder.Begin();
    holder.ExecuteInOpen("update estimate set es_state = 'Q' where es_no = 2");
    other.Begin(TxMode::ReadCommittedNoWait);
    try {
        other.ExecuteInOpen("update estimate set es_state = 'N'");
        ADD_FAILURE() << "updated a row another transaction holds";
    } catch (const FbError& e) {
        // The deadlock code must come first, as the main error; the update conflict may stand
        // anywhere in the vector.
        EXPECT_EQ(e.gdscodes().at(0), kDeadlock) << e.what();
        EXPECT_TRUE(e.Has(kUpdateConflict)) << e.what();
        EXPECT_EQ(e.sqlcode(), -913);
        EXPECT_EQ(FirstLine(e.what()), "deadlock");
    }
    // A failed ExecuteInOpen does not end the transaction, so the test has to roll it back itself.
    EXPECT_TRUE(other.InTransaction());
    other.Rollback();
    // Frees row 2 before the next update. Otherwise Execute would wait for the lock until its 10 s
    // limit and then throw.
    holder.Rollback();

    other.Execute("update estimate set es_state = 'N'");
    EXPECT_EQ(holder.Scalar("select count(*) from estimate where es_state = 'N'"), "3");
}

// Kills the shared server: runs alone (RUN_SERIAL).
using ServerCrashProbe = TempDirTest;

// Leaves an update uncommitted, kills the server, and checks in turn the old attachment, a new
// one, and the database after the restart.
TEST_F(ServerCrashProbe, KillLosesOpenWorkAndRestartKeepsPortAndPassword) {
    const ServerInfo before = RequireServer();
    const std::string name = before.Path(File("app.fdb"));
    CreateApplicationDatabase(name, {}, before.Sysdba());
    Probe db(name, before.Sysdba());
    db.Begin();
    db.ExecuteInOpen("update estimate set es_state = 'N'");

    KillServer();
    try {
        // The attachment still exists on the client's side, so the failure shows up only when the
        // statement is sent or its answer is read; either network code is accepted.
        db.Query("select count(*) from estimate");
        ADD_FAILURE() << "queried a killed server";
    } catch (const FbError& e) {
        EXPECT_TRUE(e.Has(kNetRead) || e.Has(kNetworkError)) << e.what();
    }
    try {
        Probe refused(name, before.Sysdba());
        ADD_FAILURE() << "attached to a killed server";
    } catch (const FbError& e) {
        // Nothing listens any more: the connection is refused. Right after the kill the kernel
        // may still complete the connection and then reset it (the server's log shows "read
        // errno = 104" for that attach), which the client reports as a rejected connection.
        EXPECT_TRUE(e.Has(kNetworkError) || e.Has(kConnectReject)) << e.what();
    }
    try {
        // Whether or not this throws, the probe forgets the attachment, so its destructor has no
        // dead connection to deal with later.
        db.Detach();  // the server is gone: this frees the client's side only
    } catch (const FbError&) {
    }

    RestartServer();
    const ServerInfo after = RequireServer();
    // `name` was built from the old server's port and is used again below, so the restarted server
    // must listen on the same one.
    EXPECT_EQ(after.port, before.port);
    EXPECT_EQ(after.password, before.password);
    Probe again(name, after.Sysdba());
    // The update was never committed, so after the restart no row may show it.
    EXPECT_EQ(again.Scalar("select count(*) from estimate where es_state = 'N'"), "0");
}

}  // namespace
}  // namespace fbtest
