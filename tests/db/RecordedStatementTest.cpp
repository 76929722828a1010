// Recorded calls of the plain statement executor and the parameterised query: the text sent,
// the order of the calls, the bound parameters and the outcome of failures.
#include <ibase.h>

#include <functional>

#include "RecordedClientFixture.h"

namespace {

// Eight lines with no break after the last. The colon in ": bano" belongs to the trigger's own
// language and has to reach the server as it is.
const char kTrigger[] =
    "CREATE or ALTER TRIGGER TRI_BALJU_BD0 for BALJU\r\n"
    "  ACTIVE BEFORE DELETE POSITION 0\r\n"
    "  as\r\n"
    "  declare variable bano integer;\r\n"
    "begin\r\n"
    "  bano = old.ba_no;\r\n"
    "  delete from ba_detail where bad_dno = : bano;\r\n"
    "end";

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

// --- The plain statement executor ---------------------------------------------------------

using RecordedPlainStatement = RecordedClientFixture;

TEST_F(RecordedPlainStatement, TriggerIsSentWithCrLfAfterEveryLineAndItsColonUntouched) {
    Objects objects(client_);
    Attach(objects.database);
    objects.schema.StartTransaction();  // 2
    fake.clearLog();

    objects.sql.SetSQL(kTrigger);
    objects.sql.ExecQuery();

    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"alloc_statement2", "prepare", "sql_info", "execute"}));
    const std::vector<std::string> log = Log();
    // The entries are indexed below, so a shorter log must stop the test here.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "alloc_statement2 db=1 -> 3");
    // The raw string shows each CR and LF as a backslash and a letter, but length counts the bytes
    // really sent: 204 of trigger text plus 2 for the CR LF added after "end" make 206.
    EXPECT_EQ(
        log[1],
        R"(prepare stmt=3 tr=2 dialect=3 length=206 text=CREATE or ALTER TRIGGER TRI_BALJU_BD0 for BALJU\r\n  ACTIVE BEFORE DELETE POSITION 0\r\n  as\r\n  declare variable bano integer;\r\nbegin\r\n  bano = old.ba_no;\r\n  delete from ba_detail where bad_dno = : bano;\r\nend\r\n)");
    // Only the beginning is compared, which leaves the rest of this entry open.
    EXPECT_TRUE(StartsWith(log[2], "sql_info stmt=3 items=15")) << log[2];
    EXPECT_EQ(log[3], "execute stmt=3 tr=2 dialect=3 in=(none)");
}

// The text is taken apart at its breaks and sent with CR LF after each line. "create table t (\na
// integer\n)" therefore goes out as three lines with three CR LF, while a text that already ends
// in CR LF gains no empty line.
TEST_F(RecordedPlainStatement, LinesAreSentEachFollowedByCrLf) {
    const struct {
        const char* label;
        const char* text;
        const char* sent;  // as recorded: CR and LF shown as \r and \n
    } cases[] = {
        {"one line", "create table t (a integer)", R"(create table t (a integer)\r\n)"},
        {"LF breaks", "create table t (\na integer\n)",
         R"(create table t (\r\na integer\r\n)\r\n)"},
        {"CR LF breaks and a final one", "create table t (\r\na integer)\r\n",
         R"(create table t (\r\na integer)\r\n)"},
        {"lone CR breaks", "create table t (\ra integer)", R"(create table t (\r\na integer)\r\n)"},
        {"empty line kept", "create table t (\r\n\r\na integer)",
         R"(create table t (\r\n\r\na integer)\r\n)"},
        {"named parameter left alone", "update estimate set es_state = :state",
         R"(update estimate set es_state = :state\r\n)"},
        {"Hangul bytes", "comment on table t is '\xED\x8C\x90\xEB\xA7\xA4'",
         R"(comment on table t is '\xed\x8c\x90\xeb\xa7\xa4'\r\n)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The reset restarts the handle numbers, which is why the execute entry below can name
        // statement 3 and transaction 2 in every case.
        fake.reset();
        Objects objects(client_);
        Attach(objects.database);
        objects.schema.StartTransaction();

        objects.sql.SetSQL(c.text);
        objects.sql.ExecQuery();

        const std::vector<std::string> prepares = LinesOf("prepare");
        ASSERT_EQ(prepares.size(), 1u);
        EXPECT_EQ(TextOf(prepares[0]), c.sent);
        EXPECT_EQ(LinesOf("execute"),
                  std::vector<std::string>{"execute stmt=3 tr=2 dialect=3 in=(none)"});
    }
}

// A prepared statement is kept between executions and belongs to its text. Setting another text
// frees it at once, not at the next execution, so no statement is open in between.
TEST_F(RecordedPlainStatement, ReplacingTheTextReleasesThePreparedStatement) {
    Objects objects(client_);
    Attach(objects.database);
    objects.schema.StartTransaction();  // 2
    objects.sql.SetSQL("create table a (x integer)");
    objects.sql.ExecQuery();  // statement 3
    fake.clearLog();

    // Executing the same text again needs no new statement.
    objects.sql.ExecQuery();
    EXPECT_EQ(Log(), std::vector<std::string>{"execute stmt=3 tr=2 dialect=3 in=(none)"});

    fake.clearLog();
    objects.sql.SetSQL("create table b (x integer)");
    // Option 2 drops the statement altogether, unlike option 1, which only closes its cursor and
    // leaves it prepared.
    EXPECT_EQ(Log(), std::vector<std::string>{"free stmt=3 option=2"});
    EXPECT_EQ(fake.countOpen("statement"), 0);

    objects.sql.ExecQuery();
    // The new statement gets number 4, since a freed handle number is not given out again.
    EXPECT_EQ(LinesOf("alloc_statement2"), std::vector<std::string>{"alloc_statement2 db=1 -> 4"});
    ASSERT_EQ(LinesOf("prepare").size(), 1u);
    EXPECT_EQ(TextOf(LinesOf("prepare")[0]), R"(create table b (x integer)\r\n)");
    EXPECT_EQ(fake.countOpen("statement"), 1);
}

// Close must send its call only when the execution opened a cursor, and the statement type
// reported by the server decides that. So "select a from t" reported as a procedure call has
// nothing to close, while a procedure reported as a select has.
TEST_F(RecordedPlainStatement, CloseOnlyClosesAnOpenCursor) {
    const struct {
        const char* text;
        int reportedType;  // what the server says the statement is; 0: judged by its text
        // The calls expected from Close alone; an empty list means it must send nothing.
        std::vector<std::string> sentByClose;
    } cases[] = {
        {"create table t (a integer)", 0, {}},
        {"update t set a = 1", 0, {}},
        {"select a from t", 0, {"free stmt=3 option=1"}},
        // Whether rows come back is the server's word, not the text's.
        {"execute procedure list_balju", isc_info_sql_stmt_select, {"free stmt=3 option=1"}},
        {"select a from t", isc_info_sql_stmt_exec_procedure, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fake.reset();
        // The type has to be set before ExecQuery, because the executor asks for it while
        // preparing.
        fake.setStatementType(c.reportedType);
        Objects objects(client_);
        Attach(objects.database);
        objects.schema.StartTransaction();
        objects.sql.SetSQL(c.text);
        objects.sql.ExecQuery();
        fake.clearLog();

        objects.sql.Close();
        EXPECT_EQ(Log(), c.sentByClose);
        // The statement can run again: the server refuses to reopen a cursor left open.
        EXPECT_NO_THROW(objects.sql.ExecQuery());
    }
}

// The value comes back in a single execute2 call with an output area, so there is no cursor, fetch
// or close. A null column raises an error instead of passing for 0.
TEST_F(RecordedPlainStatement, ExecQueryForIntegerReturnsTheSingleColumn) {
    const struct {
        // 5000000000 does not fit in 32 bits, so this case fails if the result is narrowed on its
        // way.
        long long value;
        bool isNull;
    } cases[] = {{42, false}, {-7, false}, {5000000000LL, false}, {0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + (c.isNull ? " null" : ""));
        fake.reset();
        fake.setIntegerResult(c.value, c.isNull ? 1 : 0);
        Objects objects(client_);
        Attach(objects.database);
        objects.schema.StartTransaction();  // 2
        fake.clearLog();
        objects.sql.SetSQL("select count(*) from rdb$relations where rdb$relation_name = 'BALJU'");

        if (c.isNull) {
            // The wording of the null error is left open. The two placeholder texts are ruled out
            // instead, so an error of the layer must have been raised.
            const std::string message =
                MessageOf<db::DbError>([&] { objects.sql.ExecQueryForInteger(); });
            EXPECT_NE(message, "(nothing thrown)");
            EXPECT_FALSE(StartsWith(message, "(other error)")) << message;
        } else {
            EXPECT_EQ(objects.sql.ExecQueryForInteger(), c.value);
        }
        // The calls are the same for a null and a value, since null is known only once the row has
        // come back. The output column is described before execute2 so that there is an area to
        // receive it.
        EXPECT_EQ(Calls(), (std::vector<std::string>{"alloc_statement2", "prepare", "sql_info",
                                                     "describe", "execute2"}));
        ASSERT_EQ(LinesOf("execute2").size(), 1u);
        EXPECT_TRUE(
            StartsWith(LinesOf("execute2")[0], "execute2 stmt=3 tr=2 dialect=3 in=(none) out=["))
            << LinesOf("execute2")[0];
        // Neither outcome ends the transaction, not even the error for null.
        EXPECT_TRUE(objects.schema.Active());
    }
}

// --- What both kinds of statement share ---------------------------------------------------

using RecordedStatement = RecordedClientFixture;

namespace {

// One way to run a statement: the plain executor on the schema transaction, or the query on
// the data transaction.
struct StatementKind {
    const char* label;
    // Sets the text and any parameter values on the objects without calling the server, so it may
    // run before the database is attached.
    std::function<void(RecordedClientFixture::Objects&)> prepareText;
    std::function<void(RecordedClientFixture::Objects&)> execute;
    // Returns the transaction this kind runs on, by reference, so that its state can be read after
    // the execution.
    std::function<db::IBTransaction&(RecordedClientFixture::Objects&)> transaction;
};

// The tests below run over this table, so a rule stated there holds for both kinds. The two use
// different transactions, and a test that lets either kind run must start both.
const StatementKind kKinds[] = {
    {"plain executor",
     [](RecordedClientFixture::Objects& o) { o.sql.SetSQL("update estimate set es_state = 'N'"); },
     [](RecordedClientFixture::Objects& o) { o.sql.ExecQuery(); },
     [](RecordedClientFixture::Objects& o) -> db::IBTransaction& { return o.schema; }},
    {"parameterised query",
     [](RecordedClientFixture::Objects& o) {
         // AddSQL appends, so the text is cleared first; otherwise preparing the same object twice
         // would double the statement.
         o.query.ClearSQL();
         o.query.AddSQL("update estimate");
         o.query.AddSQL("set es_state = :state");
         o.query.ParamByName("state").SetAsString("N");
     },
     [](RecordedClientFixture::Objects& o) { o.query.ExecSQL(); },
     [](RecordedClientFixture::Objects& o) -> db::IBTransaction& { return o.data; }},
};

}  // namespace

// With no attachment both conditions fail, and the message names the database, so that check comes
// first. Once attached, the missing transaction is reported. Both refusals happen before any
// client call, as the empty log shows.
TEST_F(RecordedStatement, ExecuteIsRefusedInOrderWithoutSendingAnything) {
    for (const StatementKind& kind : kKinds) {
        SCOPED_TRACE(kind.label);
        fake.reset();
        Objects objects(client_);
        // The text is set while detached, which shows that only the execution needs a connection.
        kind.prepareText(objects);

        // Both hold: not attached, hence no transaction either.
        EXPECT_EQ(MessageOf<db::DbError>([&] { kind.execute(objects); }),
                  "Cannot perform operation -- DB is not open");
        Attach(objects.database);
        fake.clearLog();
        EXPECT_EQ(MessageOf<db::DbError>([&] { kind.execute(objects); }),
                  "Transaction is not active");
        EXPECT_TRUE(Log().empty()) << fake.log();
    }
}

// A failed call leaves the choice between commit and rollback to the caller: the transaction stays
// active and neither is sent. The object stays usable too, so the same statement can be executed
// again without setting its text anew.
TEST_F(RecordedStatement, FailedPrepareOrExecuteLeavesTheTransactionActive) {
    const char* const entries[] = {"prepare", "describe_bind", "execute"};
    for (const StatementKind& kind : kKinds) {
        for (const char* entry : entries) {
            // The plain executor has no parameters and never calls describe_bind. A failure set
            // for that call would not occur, so the pair is skipped.
            const bool isQuery = std::string(kind.label) == "parameterised query";
            if (std::string(entry) == "describe_bind" && !isQuery)
                continue;
            SCOPED_TRACE(std::string(kind.label) + ", failing " + entry);
            fake.reset();
            Objects objects(client_);
            Attach(objects.database);
            objects.schema.StartTransaction();
            objects.data.StartTransaction();
            kind.prepareText(objects);
            fake.clearLog();
            // The failure applies to the first call of this entry only, which lets the second
            // execution below go through.
            Fail(entry, 1,
                 "Dynamic SQL Error|SQL error code = -204|Table unknown|ESTIMATE|At line 1, "
                 "column 8",
                 -204);

            // A placeholder with code 0 and an empty text, overwritten by the error raised.
            // Copying it out lets the checks run after the handler, and if nothing was thrown they
            // fail as well.
            db::ClientError caught("", 0, {});
            try {
                kind.execute(objects);
                ADD_FAILURE() << "nothing thrown";
            } catch (const db::ClientError& error) {
                caught = error;
            }
            EXPECT_STREQ(caught.what(),
                         "Dynamic SQL Error\r\nSQL error code = -204\r\nTable unknown\r\n"
                         "ESTIMATE\r\nAt line 1, column 8");
            EXPECT_EQ(caught.sqlCode(), -204);
            EXPECT_TRUE(kind.transaction(objects).Active());
            EXPECT_TRUE(LinesOf("commit").empty());
            EXPECT_TRUE(LinesOf("rollback").empty());
            // Checked for prepare alone; whether a statement stays open after the other two
            // failures is not laid down here.
            if (std::string(entry) == "prepare") {
                // The statement that could not be prepared is not kept.
                EXPECT_EQ(fake.countOpen("statement"), 0);
            }

            // The same statement runs once the server accepts it.
            fake.clearLog();
            EXPECT_NO_THROW(kind.execute(objects));
            ASSERT_FALSE(Log().empty());
            // The blank after "execute" keeps an execute2 entry from matching. As the last call it
            // also shows that the retry got through the step that had failed.
            EXPECT_TRUE(StartsWith(Log().back(), "execute ")) << Log().back();
            EXPECT_EQ(Log().back().find("-> error"), std::string::npos) << Log().back();
        }
    }
}

// --- The parameterised query --------------------------------------------------------------

using RecordedQuery = RecordedClientFixture;

// The value is set under "STATE" although the text says ":state". The query runs on the data
// transaction, so with handles 1 to 3 taken the calls name transaction 3 and statement 4.
TEST_F(RecordedQuery, EstimateStateUpdateIsSentWithMarkerAndOneTextParameter) {
    Objects objects(client_);
    Attach(objects.database);
    objects.schema.StartTransaction();  // 2
    objects.data.StartTransaction();    // 3
    fake.clearLog();

    objects.query.ClearSQL();
    objects.query.AddSQL("update estimate");
    objects.query.AddSQL("set es_state = :state");
    objects.query.ParamByName("STATE").SetAsString("N");
    objects.query.ExecSQL();

    EXPECT_EQ(Calls(), (std::vector<std::string>{"alloc_statement2", "prepare", "sql_info",
                                                 "describe_bind", "execute"}));
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "alloc_statement2 db=1 -> 4");
    // The length is that of the rewritten text: 15 + 2 bytes for "update estimate" and 16 + 2 for
    // "set es_state = ?" make 35.
    EXPECT_EQ(
        log[1],
        R"(prepare stmt=4 tr=3 dialect=3 length=35 text=update estimate\r\nset es_state = ?\r\n)");
    EXPECT_TRUE(StartsWith(log[3], "describe_bind stmt=4 dialect=3 ")) << log[3];
    // A bound value is logged as type, length, null indicator and content. The "|1" after the type
    // is the bit that marks it nullable.
    EXPECT_EQ(log[4], "execute stmt=4 tr=3 dialect=3 in=[SQL_TEXT|1/1/0/N]");
}

// The lines are treated as one text, so a block comment opened in the first still shields ":y" in
// the second. A query without parameters passes an empty list, logged as "[]", where the plain
// executor passes none at all.
TEST_F(RecordedQuery, NamedParametersOutsideQuotesAndCommentsBecomeMarkers) {
    const struct {
        const char* label;
        std::vector<std::string> lines;
        const char* sent;  // as recorded
        // Counts distinct names, not markers: ":a" and ":A" are one parameter with two markers,
        // and its value is bound twice.
        std::size_t params;
        const char* bound;
    } cases[] = {
        {"two lines",
         {"update estimate", "set es_state = :state"},
         R"(update estimate\r\nset es_state = ?\r\n)",
         1,
         "[SQL_TEXT|1/1/0/v]"},
        {"colon in a string",
         {"update t set a = 'x:y', b = :b"},
         R"(update t set a = 'x:y', b = ?\r\n)",
         1,
         "[SQL_TEXT|1/1/0/v]"},
        {"colon in a doubled-quote string",
         {"update t set a = 'it''s :x', b = :b"},
         R"(update t set a = 'it''s :x', b = ?\r\n)",
         1,
         "[SQL_TEXT|1/1/0/v]"},
        {"colon in a quoted name",
         {"update t set \"A:B\" = :c"},
         R"(update t set "A:B" = ?\r\n)",
         1,
         "[SQL_TEXT|1/1/0/v]"},
        {"line comment",
         {"update t set a = :a -- keep :note", "where b = :b"},
         R"(update t set a = ? -- keep :note\r\nwhere b = ?\r\n)",
         2,
         "[SQL_TEXT|1/1/0/v,SQL_TEXT|1/1/0/v]"},
        {"block comment over lines",
         {"update t /* :x", ":y */ set a = :a"},
         R"(update t /* :x\r\n:y */ set a = ?\r\n)",
         1,
         "[SQL_TEXT|1/1/0/v]"},
        {"colon and a blank",
         {"update t set a = : bano"},
         R"(update t set a = : bano\r\n)",
         0,
         "[]"},
        {"same name in two cases",
         {"update t set a = :a, b = :A"},
         R"(update t set a = ?, b = ?\r\n)",
         1,
         "[SQL_TEXT|1/1/0/v,SQL_TEXT|1/1/0/v]"},
        {"name with digits, _ and $",
         {"update t set a = :new_a1$"},
         R"(update t set a = ?\r\n)",
         1,
         "[SQL_TEXT|1/1/0/v]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.reset();
        Objects objects(client_);
        Attach(objects.database);
        objects.data.StartTransaction();  // 2
        for (const std::string& line : c.lines)
            objects.query.AddSQL(line);
        // The parameters exist as soon as the lines are added, before anything is prepared.
        EXPECT_EQ(objects.query.Params().size(), c.params);
        for (const db::QueryParam& param : objects.query.Params()) {
            objects.query.ParamByName(param.Name()).SetAsString("v");
        }

        objects.query.ExecSQL();

        ASSERT_EQ(LinesOf("prepare").size(), 1u);
        EXPECT_EQ(TextOf(LinesOf("prepare")[0]), c.sent);
        EXPECT_EQ(LinesOf("execute"), std::vector<std::string>{"execute stmt=3 tr=2 dialect=3 in=" +
                                                               std::string(c.bound)});
    }
}

// Addresses are compared, not values, so each spelling must lead to the very same parameter and
// not to an equal copy. No connection is needed for this.
TEST_F(RecordedQuery, ParamByNameIgnoresCase) {
    Objects objects(client_);
    objects.query.AddSQL("update estimate");
    objects.query.AddSQL("set es_state = :state");
    ASSERT_EQ(objects.query.Params().size(), 1u);
    const db::QueryParam* expected = &objects.query.Params()[0];
    for (const char* name : {"state", "STATE", "State", "sTaTe"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(&objects.query.ParamByName(name), expected);
    }
    // "es_state" is the column in the text, not a parameter. The message repeats the name asked
    // for.
    EXPECT_EQ(MessageOf<db::DbError>([&] { objects.query.ParamByName("es_state"); }),
              "Field \"es_state\" not found");
}

// The length is the number of bytes, not of characters: the Hangul sample takes 6 bytes in one
// encoding and 4 in the other, and both go out unconverted. Empty text has length 0 and indicator
// 0, whereas an unset parameter has indicator -1.
TEST_F(RecordedQuery, TextValuesAreBoundWithTheirByteLength) {
    const struct {
        const char* label;
        const char* value;  // null: never set
        bool describedNullable;
        const char* bound;
    } cases[] = {
        {"N", "N", true, "SQL_TEXT|1/1/0/N"},
        {"Hangul in UTF-8", "\xED\x8C\x90\xEB\xA7\xA4", true,
         R"(SQL_TEXT|1/6/0/\xed\x8c\x90\xeb\xa7\xa4)"},
        {"Hangul in CP949", "\xC6\xC7\xB8\xC5", true, R"(SQL_TEXT|1/4/0/\xc6\xc7\xb8\xc5)"},
        {"empty text is not null", "", true, "SQL_TEXT|1/0/0/"},
        {"column described NOT NULL", "N", false, "SQL_TEXT/1/0/N"},
        {"never set: null", nullptr, true, "SQL_TEXT|1/0/-1/(null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.reset();
        fake.setBindNullable(c.describedNullable ? 1 : 0);
        Objects objects(client_);
        Attach(objects.database);
        objects.data.StartTransaction();  // 2
        objects.query.AddSQL("update estimate");
        objects.query.AddSQL("set es_state = :state");
        // With a null entry the setter is not called at all, so the parameter goes out in its
        // initial state, which is null.
        if (c.value != nullptr)
            objects.query.ParamByName("state").SetAsString(c.value);

        objects.query.ExecSQL();

        EXPECT_EQ(LinesOf("execute"),
                  std::vector<std::string>{"execute stmt=3 tr=2 dialect=3 in=[" +
                                           std::string(c.bound) + "]"});
    }
}

// Clearing the text frees the statement immediately and drops its parameters.
TEST_F(RecordedQuery, ChangingTheTextReleasesTheStatementAndRenewsTheParameters) {
    Objects objects(client_);
    Attach(objects.database);
    objects.data.StartTransaction();  // 2
    objects.query.AddSQL("update estimate");
    objects.query.AddSQL("set es_state = :state");
    objects.query.ParamByName("state").SetAsString("N");
    objects.query.ExecSQL();  // statement 3
    fake.clearLog();

    objects.query.ClearSQL();
    EXPECT_EQ(Log(), std::vector<std::string>{"free stmt=3 option=2"});
    EXPECT_TRUE(objects.query.Params().empty());

    objects.query.AddSQL("update es_detail");
    objects.query.AddSQL("set ed_state = :state");
    ASSERT_EQ(objects.query.Params().size(), 1u);
    // The new parameter has the old one's name but must not take over its "N"; a value has to be
    // set again before the execution, or null would be sent.
    EXPECT_TRUE(objects.query.Params()[0].IsNull());
    objects.query.ParamByName("state").SetAsString("N");
    objects.query.ExecSQL();
    ASSERT_EQ(LinesOf("prepare").size(), 1u);
    EXPECT_EQ(TextOf(LinesOf("prepare")[0]), R"(update es_detail\r\nset ed_state = ?\r\n)");
    EXPECT_EQ(LinesOf("execute"),
              std::vector<std::string>{"execute stmt=4 tr=2 dialect=3 in=[SQL_TEXT|1/1/0/N]"});
}
