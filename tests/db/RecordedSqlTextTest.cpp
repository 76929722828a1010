// The pure text functions behind the statements: splitting into lines, joining with CR LF and
// rewriting named parameters as positional markers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/SqlText.h"

// A break ends a line and does not open a new one: "a\r\nb\r\n" gives two lines, "\r\n" one empty
// line and "" none. CR LF counts as a single break.
TEST(RecordedSqlText, SplitLinesBreaksAtCrLfLfAndCr) {
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\n\r", {"a", ""}},  // LF then CR is two breaks, not one
        {"  bano = old.ba_no;", {"  bano = old.ba_no;"}},
    };
    for (const auto& c : cases) {
        // PrintToString escapes CR and LF, so cases that differ only in their breaks can be told
        // apart in the trace.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(db::SplitLines(c.text), c.lines);
    }
}

// CR LF closes each line, the last included, so {"a", ""} becomes "a\r\n\r\n" while an empty list
// stays an empty text.
TEST(RecordedSqlText, JoinLinesEndsEveryLineWithCrLf) {
    const struct {
        std::vector<std::string> lines;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{"a"}, "a\r\n"},
        {{"a", "b"}, "a\r\nb\r\n"},
        {{"a", ""}, "a\r\n\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::JoinLines(c.lines), c.text);
    }
}

// A colon counts only when a name follows it directly, so ": bano" and a trailing colon stay.
// String literals, quoted names and both comment forms are copied unchanged, and an unterminated
// literal shields everything up to the end.
TEST(RecordedSqlText, ToPositionalReplacesNamedParametersOnly) {
    const struct {
        const char* sql;
        const char* text;
        // The names stand in the order of their markers, without the colon and in the case
        // written: ":a,:B" gives "a", "B".
        std::vector<std::string> names;
    } cases[] = {
        {"set es_state = :state", "set es_state = ?", {"state"}},
        {":a,:B", "?,?", {"a", "B"}},
        {"a = 'x:y' and b = :b", "a = 'x:y' and b = ?", {"b"}},
        {"a = 'it''s :x' and b = :b", "a = 'it''s :x' and b = ?", {"b"}},
        {"\"A:B\" = :c", "\"A:B\" = ?", {"c"}},
        {"a = :a -- :x\r\nb = :b", "a = ? -- :x\r\nb = ?", {"a", "b"}},
        {"/* :x\r\n:y */ :z", "/* :x\r\n:y */ ?", {"z"}},
        {"where bad_dno = : bano;", "where bad_dno = : bano;", {}},
        {"'unterminated :x", "'unterminated :x", {}},
        {"a = :new_a1$ + 1", "a = ? + 1", {"new_a1$"}},
        {"trailing colon :", "trailing colon :", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const db::PositionalSql result = db::ToPositional(c.sql);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.names, c.names);
    }
}
