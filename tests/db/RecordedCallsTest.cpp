// Recorded calls of the loader and the connection: loading, attach parameter blocks, the SQL
// dialect, disconnecting and destroying the objects.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <functional>
#include <type_traits>

#include "RecordedClientFixture.h"

namespace {

// The attach parameter block for SYSDBA / masterkey: version 1, user name, password.
const std::string kSysdbaDpb = "011c065359534442411d096d61737465726b6579";

// Drops the lines whose first word is verb and keeps the rest in order. The blank after the verb
// is part of the match, so "free" does not also remove a longer word that starts with it. The list
// is taken by value, so the caller's log stays whole.
std::vector<std::string> Without(std::vector<std::string> lines, const std::string& verb) {
    // remove_if only moves the kept lines to the front and returns where they end; without the
    // erase, leftover lines would stay at the tail and break the comparisons.
    lines.erase(
        std::remove_if(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(verb + " ", 0) == 0; }),
        lines.end());
    return lines;
}

// Builds expected hex text: Repeat("75", 255) gives 510 characters, which stand for 255 bytes. A
// count of zero or less gives an empty string.
std::string Repeat(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

}  // namespace

// --- Loading the client library ------------------------------------------------------------

TEST(RecordedLoader, MissingFileGivesTheInstallMessage) {
    // One name has a slash, so dlopen opens exactly that path; the other is a bare name that goes
    // through the library search path. Both must end in the same message, with the name as it was
    // given.
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"/nonexistent/libfbclient.so.2",
         "InterBase library /nonexistent/libfbclient.so.2 not found in the path. Please install "
         "InterBase to use this functionality"},
        {"libno_such_fbclient.so.9",
         "InterBase library libno_such_fbclient.so.9 not found in the path. Please install "
         "InterBase to use this functionality"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Stays in place when Load does not throw, so that case fails the comparison below with a
        // readable text.
        std::string message = "(nothing thrown)";
        std::string loaderReason;
        try {
            db::ClientLibrary::Load(c.file);
        } catch (const db::ClientLibraryError& error) {
            // The texts are copied because the error object is gone once the handler ends.
            message = error.what();
            loaderReason = error.loaderReason();
        }
        EXPECT_EQ(message, c.message);
        // The loader's own words travel alongside, for the record.
        EXPECT_EQ(loaderReason, std::string(c.file) +
                                    ": cannot open shared object file: No such file or directory");
    }
}

// First shows with plain dlopen and dlsym that the variant loads and lacks the one symbol, then
// runs the real loader on it. Without the first half, a variant that could not be opened would
// also make Load throw, for a different reason.
TEST(RecordedLoader, LibraryLackingAnEntryPointNamesIt) {
    // The variant lacks exactly that entry point, so the error can only come from resolving it.
    void* variant = ::dlopen(FAKE_CLIENT_NO_DESCRIBE_BIND_PATH, RTLD_NOW | RTLD_LOCAL);
    // Has to stop the test here: on glibc a null handle means the default search scope, so the
    // dlsym checks would look at the whole program instead of the variant.
    ASSERT_NE(variant, nullptr) << ::dlerror();
    EXPECT_EQ(::dlsym(variant, "isc_dsql_describe_bind"), nullptr);
    // The name of this entry point is the beginning of the missing one. Its presence shows that
    // the variant lacks the longer name alone of the two.
    EXPECT_NE(::dlsym(variant, "isc_dsql_describe"), nullptr);
    EXPECT_NE(::dlsym(variant, "isc_dsql_execute"), nullptr);
    ::dlclose(variant);

    std::string message = "(nothing thrown)";
    std::string loaderReason;
    try {
        db::ClientLibrary::Load(FAKE_CLIENT_NO_DESCRIBE_BIND_PATH);
    } catch (const db::ClientLibraryError& error) {
        message = error.what();
        loaderReason = error.loaderReason();
    }
    // The full name is searched for, so a message that named only isc_dsql_describe would not
    // pass.
    EXPECT_NE(message.find("isc_dsql_describe_bind"), std::string::npos) << message;
    // "undefined symbol:" is the dynamic linker's own wording, so this part must come from
    // loaderReason and not from the text written for the user.
    EXPECT_NE(loaderReason.find("undefined symbol: isc_dsql_describe_bind"), std::string::npos)
        << loaderReason;
    EXPECT_NE(message.find(FAKE_CLIENT_NO_DESCRIBE_BIND_PATH), std::string::npos) << message;
}

TEST(RecordedLoader, CompleteStandInLoadsAndTheRealClientNeverDoes) {
    EXPECT_NO_THROW(db::ClientLibrary::Load(FAKE_CLIENT_PATH));
    // Neither this program nor anything it loaded brought in the real client library.
    std::vector<std::string> loaded;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* names) {
            // The callback is a plain C function pointer, so the lambda cannot capture anything;
            // the vector reaches it through the void pointer. The main program is usually listed
            // with an empty name, which does no harm in either search.
            static_cast<std::vector<std::string>*>(names)->push_back(info->dlpi_name);
            // Zero continues the walk; any other value would end it after the first library.
            return 0;
        },
        &loaded);
    EXPECT_TRUE(std::any_of(loaded.begin(), loaded.end(), [](const std::string& name) {
        return name.find("fake_fbclient") != std::string::npos;
    }));
    for (const std::string& name : loaded) {
        EXPECT_EQ(name.find("libfbclient"), std::string::npos) << name;
    }
}

// --- Attaching ----------------------------------------------------------------------------

using RecordedAttach = RecordedClientFixture;

// Compares the whole recorded block, so an added item such as a dialect would make the hex longer
// and fail. Here 06 is the length of SYSDBA and 09 that of masterkey.
TEST_F(RecordedAttach, ParameterBlockHoldsUserNameThenPasswordAndNoDialect) {
    Objects objects(client_);
    Attach(objects.database);

    EXPECT_TRUE(objects.database.Connected());
    const std::vector<std::string> log = Log();
    // Fatal on purpose, because the next lines index the log.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "attach name=/data/sales.fdb dpb=" + kSysdbaDpb + " -> 1");
    // The dialect is asked for afterwards, on the new attachment.
    EXPECT_EQ(log[1].rfind("database_info db=1 items=3e", 0), 0u) << log[1];
}

TEST_F(RecordedAttach, DatabaseNameIsPassedByteForByte) {
    // The third column is the name as it appears in the log: bytes outside ASCII as \x and two hex
    // digits, and a backslash doubled. The raw strings keep those escapes as plain characters.
    const struct {
        const char* label;
        std::string name;
        std::string recorded;
    } cases[] = {
        {"plain path", "/data/sales.fdb", "/data/sales.fdb"},
        {"server and port", "localhost/3050:/data/sales.fdb", "localhost/3050:/data/sales.fdb"},
        {"Hangul in UTF-8", "/data/\xED\x8C\x90\xEB\xA7\xA4.fdb",
         R"(/data/\xed\x8c\x90\xeb\xa7\xa4.fdb)"},
        {"Hangul in CP949", "C:\\\xC6\xC7\xB8\xC5\\sales.fdb",
         R"(C:\\\xc6\xc7\xb8\xc5\\sales.fdb)"},
        {"blank inside", "/data/my sales.fdb", "/data/my sales.fdb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts the numbering again in each round, since every expected line ends in "-> 1". The
        // database of the round before was destroyed at the end of its loop body.
        fake.reset();
        db::IBDatabase database(client_);
        Attach(database, c.name);
        // The object must hand back the original bytes, not the escaped form seen in the log.
        EXPECT_EQ(database.DatabaseName(), c.name);
        const std::vector<std::string> attaches = LinesOf("attach");
        ASSERT_EQ(attaches.size(), 1u);
        EXPECT_EQ(attaches[0], "attach name=" + c.recorded + " dpb=" + kSysdbaDpb + " -> 1");
    }
}

// Each value follows a single length byte, which can hold at most 255. A length of 256 would wrap
// to 0 there, so it has to be refused and not cut short.
TEST_F(RecordedAttach, ValuesUpTo255BytesAreSentLongerOnesRefusedBeforeSending) {
    const struct {
        const char* param;
        std::size_t length;
        bool accepted;
    } cases[] = {
        {"user_name", 255, true}, {"password", 255, true},   {"user_name", 256, false},
        {"password", 256, false}, {"password", 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.param) + " of " + std::to_string(c.length) + " bytes");
        fake.reset();
        db::IBDatabase database(client_);
        database.SetDatabaseName("/data/sales.fdb");
        // Parentheses matter: they ask for c.length copies of the letter, while braces would
        // select the constructor that takes a list of characters.
        const std::string value(c.length, 'u');
        const bool isUser = std::string(c.param) == "user_name";
        // Only the value under test is long; the other one keeps its usual text, so a refusal can
        // be put down to one parameter.
        database.AddParam("user_name", isUser ? value : "SYSDBA");
        database.AddParam("password", isUser ? "masterkey" : value);

        // Wraps Open alone, so the refusal has to come from there. An exception in AddParam would
        // escape and fail the test.
        const std::string message = MessageOf<db::DbError>([&] { database.Open(); });
        if (c.accepted) {
            EXPECT_EQ(message, "(nothing thrown)");
            EXPECT_TRUE(database.Connected());
            // 75 is "u"; ff is the length byte 255.
            const std::string dpb = isUser ? "011cff" + Repeat("75", 255) + "1d096d61737465726b6579"
                                           : "011c065359534442411dff" + Repeat("75", 255);
            ASSERT_FALSE(LinesOf("attach").empty());
            EXPECT_EQ(LinesOf("attach")[0], "attach name=/data/sales.fdb dpb=" + dpb + " -> 1");
        } else {
            // The message has to name both the offending parameter and the limit, so the user can
            // tell which entry to shorten.
            EXPECT_NE(message.find(c.param), std::string::npos) << message;
            EXPECT_NE(message.find("255"), std::string::npos) << message;
            EXPECT_FALSE(database.Connected());
            // An empty log shows that the check runs before the first client call, so no
            // attachment can be left behind.
            EXPECT_TRUE(Log().empty()) << fake.log();
        }
    }
}

TEST_F(RecordedAttach, FailedAttachStaysDetachedAndRaisesTheServersText) {
    // The bar separates the lines of the simulated server message; they come back joined by a
    // carriage return and line feed, as the expected text below shows.
    Fail("attach", 1,
         "I/O error during \"open\" operation for file \"/data/missing.fdb\"|Error while trying "
         "to open file|No such file or directory",
         -902);
    Objects objects(client_);
    // Declared outside the try so the text, the code and the state can be checked after the
    // handler. If nothing is thrown it keeps its empty text and the comparisons fail too.
    db::ClientError caught("", 0, {});
    try {
        Attach(objects.database, "/data/missing.fdb");
        ADD_FAILURE() << "the attach did not fail";
    } catch (const db::ClientError& error) {
        caught = error;
    }
    EXPECT_STREQ(
        caught.what(),
        "I/O error during \"open\" operation for file \"/data/missing.fdb\"\r\nError while "
        "trying to open file\r\nNo such file or directory");
    EXPECT_EQ(caught.sqlCode(), -902);
    EXPECT_FALSE(objects.database.Connected());
    // Comparing the complete log also rules out a dialect query or a detach after the failed
    // attach, as there is no handle to use for either.
    EXPECT_EQ(Log(), std::vector<std::string>{"attach name=/data/missing.fdb dpb=" + kSysdbaDpb +
                                              " -> error"});

    // Nothing of the failed attempt is left over: the next attach starts from a clean handle.
    fake.clearLog();
    // Only the first attach was set to fail, so this one goes through. Its "-> 1" shows that the
    // failed attempt used up no handle number.
    Attach(objects.database, "/data/sales.fdb");
    EXPECT_TRUE(objects.database.Connected());
    EXPECT_EQ(LinesOf("attach"),
              std::vector<std::string>{"attach name=/data/sales.fdb dpb=" + kSysdbaDpb + " -> 1"});
}

// The attach itself succeeds and the error comes one step later, while attachment 1 is already
// open. Open has to give that attachment back before the error reaches the caller, or the file
// would stay held by an object that reports itself as not connected.
TEST_F(RecordedAttach, FailedDialectQueryDetachesAgain) {
    Fail("database_info", 1, "connection lost to database", -902);
    db::IBDatabase database(client_);
    EXPECT_EQ(MessageOf<db::ClientError>([&] { Attach(database); }), "connection lost to database");
    EXPECT_FALSE(database.Connected());
    EXPECT_EQ(Calls(), (std::vector<std::string>{"attach", "database_info", "detach"}));
    EXPECT_EQ(LinesOf("detach"), std::vector<std::string>{"detach db=1"});
    EXPECT_EQ(fake.countOpen("attachment"), 0);
}

// When the detach after the failed dialect query fails too, the file is still held: the
// connection says so, and a later Close detaches it.
TEST_F(RecordedAttach, AFailedDetachAfterTheDialectQueryKeepsTheConnectionAttached) {
    Fail("database_info", 1, "connection lost to database", -902);
    Fail("detach", 1, "connection refused the detach", -902);
    db::IBDatabase database(client_);
    // The first error is the one reported; the failed detach must not replace it.
    EXPECT_EQ(MessageOf<db::ClientError>([&] { Attach(database); }), "connection lost to database");
    EXPECT_TRUE(database.Connected());
    EXPECT_EQ(fake.countOpen("attachment"), 1);
    database.Close();
    EXPECT_FALSE(database.Connected());
    // Both lines carry db=1, so the handle was kept after the refused detach and Close used it
    // again.
    EXPECT_EQ(LinesOf("detach"), (std::vector<std::string>{"detach db=1 -> error", "detach db=1"}));
    EXPECT_EQ(fake.countOpen("attachment"), 0);
}

TEST_F(RecordedAttach, NameAndParametersCannotChangeWhileAttached) {
    const struct {
        const char* label;
        // std::function gives the lambdas one common type, since each lambda has a type of its own
        // and an array needs a single one.
        std::function<void(db::IBDatabase&)> change;
    } cases[] = {
        {"set the name", [](db::IBDatabase& d) { d.SetDatabaseName("/data/other.fdb"); }},
        {"clear the parameters", [](db::IBDatabase& d) { d.ClearParams(); }},
        {"add a user name", [](db::IBDatabase& d) { d.AddParam("user_name", "OTHER"); }},
        {"add a password", [](db::IBDatabase& d) { d.AddParam("password", "other"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.reset();
        db::IBDatabase database(client_);
        Attach(database);
        // Removes the lines of the attach, so the empty log further down speaks for the refused
        // change alone.
        fake.clearLog();

        EXPECT_EQ(MessageOf<db::DbError>([&] { c.change(database); }),
                  "Cannot perform operation -- DB is currently open");
        EXPECT_EQ(database.DatabaseName(), "/data/sales.fdb");
        // Makes sure the refusal comes before any change: the list is neither emptied nor given a
        // second user name.
        EXPECT_EQ(database.ParamNames(), (std::vector<std::string>{"user_name", "password"}));
        EXPECT_TRUE(database.Connected());
        EXPECT_TRUE(Log().empty()) << fake.log();

        database.Close();
        // The same change succeeds after Close, so the refusal depends on being attached and does
        // not last.
        EXPECT_EQ(MessageOf<db::DbError>([&] { c.change(database); }), "(nothing thrown)");
    }
}

TEST_F(RecordedAttach, ConnectingWhenAttachedSendsNothing) {
    db::IBDatabase database(client_);
    Attach(database);
    fake.clearLog();
    // Both ways of connecting are tried on an open connection; neither may attach a second time or
    // ask for the dialect again.
    database.SetConnected(true);
    database.Open();
    EXPECT_TRUE(database.Connected());
    EXPECT_TRUE(Log().empty()) << fake.log();
}

// --- The SQL dialect ----------------------------------------------------------------------

using RecordedDialect = RecordedClientFixture;

// Runs a schema statement and a parameterised update for each reply and reads the dialect out of
// the recorded calls. A reply of 2 must appear as 2 in prepare, describe_bind and execute, and a
// reply without the item counts as dialect 1.
TEST_F(RecordedDialect, DatabaseDialectSetsTheDialectOfPrepareAndExecute) {
    const struct {
        int reply;  // 0: the reply lacks the dialect item
        int expected;
    } cases[] = {{3, 3}, {2, 2}, {1, 1}, {0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("database reports " + std::to_string(c.reply));
        fake.reset();
        // Has to come before Attach, because the dialect is queried while the connection opens.
        fake.setDialect(c.reply);
        Objects objects(client_);
        Attach(objects.database);
        EXPECT_EQ(objects.database.SQLDialect(), c.expected);

        objects.schema.StartTransaction();
        objects.data.StartTransaction();
        objects.sql.SetSQL("create table t (a integer)");
        objects.sql.ExecQuery();
        objects.query.AddSQL("update t set a = :a");
        objects.query.ParamByName("a").SetAsString("1");
        objects.query.ExecSQL();

        const std::string dialect = std::to_string(c.expected);
        for (const char* verb : {"prepare", "describe_bind", "execute"}) {
            SCOPED_TRACE(verb);
            // Without this, a call that was never made would pass, as the loop below would have no
            // lines to check.
            ASSERT_FALSE(LinesOf(verb).empty());
            for (const std::string& line : LinesOf(verb))
                EXPECT_EQ(Field(line, "dialect"), dialect);
        }
        // One prepare and one execute for each of the two statements: neither is skipped or sent
        // twice.
        EXPECT_EQ(LinesOf("prepare").size(), 2u);
        EXPECT_EQ(LinesOf("execute").size(), 2u);
    }
}

// The object's own dialect can go down on connecting but does not come back up. After a database
// with dialect 1, the next one reports 3, yet SQLDialect stays 1 and the statements are sent with
// 1.
TEST_F(RecordedDialect, OnceLoweredItStaysLowForLaterDatabases) {
    Objects objects(client_);
    fake.setDialect(1);
    Attach(objects.database, "/data/old.fdb");
    EXPECT_EQ(objects.database.SQLDialect(), 1);
    objects.database.Close();

    fake.setDialect(3);
    Attach(objects.database, "/data/new.fdb");
    // The dialect of the database is read afresh on each attach, which is why the two getters
    // differ here.
    EXPECT_EQ(objects.database.DatabaseSQLDialect(), 3);
    EXPECT_EQ(objects.database.SQLDialect(), 1);

    fake.clearLog();
    objects.schema.StartTransaction();
    objects.data.StartTransaction();
    objects.sql.SetSQL("create table t (a integer)");
    objects.sql.ExecQuery();
    objects.query.AddSQL("update t set a = :a");
    objects.query.ParamByName("a").SetAsString("1");
    objects.query.ExecSQL();
    for (const char* verb : {"prepare", "describe_bind", "execute"}) {
        SCOPED_TRACE(verb);
        ASSERT_FALSE(LinesOf(verb).empty());
        for (const std::string& line : LinesOf(verb))
            EXPECT_EQ(Field(line, "dialect"), "1");
    }
}

// --- Disconnecting ------------------------------------------------------------------------

using RecordedDisconnect = RecordedClientFixture;

TEST_F(RecordedDisconnect, NotAttachedDoesNothing) {
    db::IBDatabase database(client_);
    // Close may be called without a connection: it neither throws nor reaches the client.
    EXPECT_NO_THROW(database.Close());
    EXPECT_NO_THROW(database.SetConnected(false));
    EXPECT_FALSE(database.Connected());
    EXPECT_TRUE(Log().empty()) << fake.log();
}

TEST_F(RecordedDisconnect, ActiveTransactionsAreCommittedThenTheDatabaseDetached) {
    Objects objects(client_);
    Attach(objects.database);
    objects.schema.StartTransaction();  // 2
    objects.data.StartTransaction();    // 3
    objects.sql.SetSQL("create table t (a integer)");
    objects.sql.ExecQuery();
    fake.clearLog();

    objects.database.SetConnected(false);

    EXPECT_FALSE(objects.database.Connected());
    EXPECT_FALSE(objects.schema.Active());
    EXPECT_FALSE(objects.data.Active());
    // Releasing the prepared statement may happen anywhere before the detach.
    EXPECT_EQ(Without(Log(), "free"),
              (std::vector<std::string>{"commit tr=2", "commit tr=3", "detach db=1"}));
    // Checked on the unfiltered log, because the comparison above would not notice a statement
    // released after the detach.
    EXPECT_EQ(Log().back(), "detach db=1");
    EXPECT_EQ(fake.countOpen("attachment"), 0);
    EXPECT_EQ(fake.countOpen("transaction"), 0);
    EXPECT_EQ(fake.countOpen("statement"), 0);
}

// A failed commit must not keep the connection open: the transaction is rolled back, the detach
// follows, and the caller gets no error.
TEST_F(RecordedDisconnect, FailedCommitIsRolledBackWithoutReport) {
    Objects objects(client_);
    Attach(objects.database);
    objects.schema.StartTransaction();  // 2
    fake.clearLog();
    Fail("commit", 1, "deadlock|update conflicts with concurrent update", -913);

    EXPECT_NO_THROW(objects.database.Close());

    EXPECT_FALSE(objects.database.Connected());
    EXPECT_FALSE(objects.schema.Active());
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"commit tr=2 -> error", "rollback tr=2", "detach db=1"}));
}

// Unlike a failed commit, a failed detach is reported. By then the transaction has already been
// committed, so the object is left connected but without an active transaction.
TEST_F(RecordedDisconnect, FailedDetachRaisesAndStaysAttached) {
    Objects objects(client_);
    Attach(objects.database);
    objects.schema.StartTransaction();  // 2
    fake.clearLog();
    Fail("detach", 1, "Error writing data to the connection.|send_packet/send", -902);

    EXPECT_EQ(MessageOf<db::ClientError>([&] { objects.database.Close(); }),
              "Error writing data to the connection.\r\nsend_packet/send");
    EXPECT_TRUE(objects.database.Connected());
    EXPECT_FALSE(objects.schema.Active());
    EXPECT_EQ(Log(), (std::vector<std::string>{"commit tr=2", "detach db=1 -> error"}));

    // Still attached, so a second disconnect detaches the same attachment.
    fake.clearLog();
    objects.database.Close();
    EXPECT_FALSE(objects.database.Connected());
    // No second commit appears, since the first attempt already ended the transaction.
    EXPECT_EQ(Log(), std::vector<std::string>{"detach db=1"});
}

// --- Destroying the objects ---------------------------------------------------------------

using RecordedDestruction = RecordedClientFixture;

namespace {

// The objects declared so that the statements go first and the connection last.
struct ConnectionDestroyedLast {
    // Members are destroyed in reverse order of declaration: query, sql, data, schema, database.
    // Each pointer passed here leads to a member declared earlier, so it stays valid until its
    // user is gone.
    explicit ConnectionDestroyedLast(std::shared_ptr<const db::ClientLibrary> client)
        : database(std::move(client)),
          schema(&database),
          data(&database, {"read_committed", "rec_version", "nowait"}),
          sql(&schema),
          query(&data) {}
    db::IBDatabase database;
    db::IBTransaction schema;
    db::IBTransaction data;
    db::IBSQL sql;
    db::IBQuery query;
};

// The objects declared so that the connection goes first; the transactions are bound to it
// once it exists.
struct ConnectionDestroyedFirst {
    // The transactions start without a database because that member is constructed last, whatever
    // the order of this list.
    explicit ConnectionDestroyedFirst(std::shared_ptr<const db::ClientLibrary> client)
        : schema(nullptr),
          data(nullptr, {"read_committed", "rec_version", "nowait"}),
          sql(&schema),
          query(&data),
          database(std::move(client)) {
        // Binding waits for the constructor body, where the database is fully built.
        schema.SetDefaultDatabase(&database);
        data.SetDefaultDatabase(&database);
    }
    db::IBTransaction schema;
    db::IBTransaction data;
    db::IBSQL sql;
    db::IBQuery query;
    // Declared last and so destroyed first, while the transactions and statements still exist and
    // may be active. Moving this line would change what the test covers.
    db::IBDatabase database;
};

}  // namespace

TEST_F(RecordedDestruction, ActiveTransactionsAreCommittedAndFailuresIgnored) {
    // Builds the objects, starts both transactions with a statement prepared on each, then
    // destroys everything; returns what was sent from the destruction on.
    auto destroy = [&](auto* holderType, bool failing) {
        using Holder = std::remove_pointer_t<decltype(holderType)>;
        // Brings back the numbers 1, 2 and 3 and drops the log of the round before, so the four
        // runs can be compared with fixed texts.
        fake.reset();
        {
            // Lives in an inner block so that its destructors have run before the log is read.
            Holder o(client_);
            Attach(o.database);
            o.schema.StartTransaction();  // 2
            o.data.StartTransaction();    // 3
            o.sql.SetSQL("create table t (a integer)");
            o.sql.ExecQuery();
            o.query.AddSQL("update t set a = :a");
            o.query.ParamByName("a").SetAsString("1");
            o.query.ExecSQL();
            fake.clearLog();
            // The failures are set last, after the setup has succeeded, so they strike during
            // destruction.
            if (failing) {
                Fail("commit", 1, "lock time-out on wait transaction", -901);
                Fail("detach", 1, "Error reading data from the connection.", -902);
            }
        }
        // Releases of statements are left out, as their place depends on the order of destruction.
        return Without(Log(), "free");
    };
    // These null pointers only carry a type to the generic lambda and are never dereferenced.
    auto* last = static_cast<ConnectionDestroyedLast*>(nullptr);
    auto* first = static_cast<ConnectionDestroyedFirst*>(nullptr);

    // Each transaction commits in its own destructor here, and data is destroyed before schema,
    // hence 3 before 2.
    EXPECT_EQ(destroy(last, false),
              (std::vector<std::string>{"commit tr=3", "commit tr=2", "detach db=1"}));
    EXPECT_EQ(fake.countOpen("attachment"), 0);
    EXPECT_EQ(fake.countOpen("transaction"), 0);
    EXPECT_EQ(fake.countOpen("statement"), 0);

    // Here the connection goes first and commits its transactions itself, in the order 2, 3. The
    // transactions destroyed afterwards must not send anything more.
    EXPECT_EQ(destroy(first, false),
              (std::vector<std::string>{"commit tr=2", "commit tr=3", "detach db=1"}));
    EXPECT_EQ(fake.countOpen("attachment"), 0);
    EXPECT_EQ(fake.countOpen("transaction"), 0);
    EXPECT_EQ(fake.countOpen("statement"), 0);

    // A failed commit is followed by a rollback, a failed detach is dropped: nothing escapes.
    EXPECT_EQ(destroy(last, true),
              (std::vector<std::string>{"commit tr=3 -> error", "rollback tr=3", "commit tr=2",
                                        "detach db=1 -> error"}));
    // Only the first commit fails, which is transaction 2 in this order. It is rolled back, and
    // transaction 3 is still committed before the detach is tried.
    EXPECT_EQ(destroy(first, true),
              (std::vector<std::string>{"commit tr=2 -> error", "rollback tr=2", "commit tr=3",
                                        "detach db=1 -> error"}));
}
