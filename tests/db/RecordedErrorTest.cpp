// How a failed call's status vector becomes the error the layer raises: the client's message
// lines joined by CR LF, a final "." removed, and the SQL code.
#include <string>

#include "RecordedClientFixture.h"

using RecordedError = RecordedClientFixture;

// Each case makes the first commit fail with scripted lines and a code, then compares the error
// raised. The dot goes once, after joining: "first.|second." keeps the dot of "first.", and "ends
// with two dots.." keeps one of its two. A line already ending in LF gets no further break.
TEST_F(RecordedError, MessageLinesAreJoinedAndTheFinalDotRemoved) {
    const struct {
        const char* label;
        const char* lines;  // as handed out by fb_interpret, separated by '|'
        long sqlcode;
        const char* message;
    } cases[] = {
        {"one line", "lock time-out on wait transaction", -901,
         "lock time-out on wait transaction"},
        {"several lines", "Dynamic SQL Error|SQL error code = -204|Table unknown|BALJU", -204,
         "Dynamic SQL Error\r\nSQL error code = -204\r\nTable unknown\r\nBALJU"},
        {"final dot removed",
         "deadlock|update conflicts with concurrent update|concurrent "
         "transaction number is 57.",
         -913,
         "deadlock\r\nupdate conflicts with concurrent update\r\nconcurrent transaction number "
         "is 57"},
        {"only the last line's dot", "first.|second.", -902, "first.\r\nsecond"},
        {"only one dot", "ends with two dots..", -104, "ends with two dots."},
        {"no CR LF after a line ending in LF", "first\n|second", -902, "first\nsecond"},
        {"line ending in CR LF", "first\r\n|second.", -902, "first\r\nsecond"},
        {"LF lines only, final dot", "a\n|b\n|c.", -607, "a\nb\nc"},
        {"dot inside the text stays", "file C:\\DATA\\SALES.FDB is in use", -902,
         "file C:\\DATA\\SALES.FDB is in use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.reset();
        db::IBDatabase database(client_);
        db::IBTransaction transaction(&database);
        Attach(database);
        transaction.StartTransaction();
        Fail("commit", 1, c.lines, c.sqlcode);

        // The expectations on text and code sit inside the handler, so a commit that raised
        // nothing would skip them. This flag turns that into a failure.
        bool thrown = false;
        try {
            transaction.Commit();
        } catch (const db::ClientError& error) {
            thrown = true;
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error.sqlCode(), c.sqlcode);
        }
        EXPECT_TRUE(thrown);
    }
}

// The buffer size is not fixed here. The first line may be cut anywhere between 1 and 4999
// characters, but what remains must be its beginning, and the second line must still follow whole.
TEST_F(RecordedError, LineLongerThanTheLayersBufferIsCutNotOverrun) {
    const std::string longLine(5000, 'x');
    db::IBDatabase database(client_);
    db::IBTransaction transaction(&database);
    Attach(database);
    transaction.StartTransaction();
    Fail("commit", 1, (longLine + "|second line").c_str(), -901);

    const std::string message = MessageOf<db::ClientError>([&] { transaction.Commit(); });
    const std::size_t cut = message.find("\r\n");
    // This has to stop the test: with no break found, cut would be npos and the substr(cut) below
    // would throw out_of_range. The failure output shows only 80 characters of the long text.
    ASSERT_NE(cut, std::string::npos) << message.substr(0, 80);
    EXPECT_GT(cut, 0u);
    EXPECT_LT(cut, longLine.size());
    EXPECT_EQ(message.substr(0, cut), longLine.substr(0, cut));
    EXPECT_EQ(message.substr(cut), "\r\nsecond line");
}
