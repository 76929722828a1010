// The version 4.0 statements, checked line by line against the layout rules they follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/SqlText.h"
#include "engine/UpgradeStatements.h"

namespace {

struct Column {
    const char* name;
    const char* type;
    bool notNull;
};

// The column line: the name padded with blanks to the given width, the type, the not-null
// clause where marked, then "," (")" after the last column).
std::vector<std::string> TableLines(const std::string& head, const std::vector<Column>& columns,
                                    std::size_t width, const std::string& notNull) {
    std::vector<std::string> lines{head};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        std::string line = columns[i].name;
        line.resize(width, ' ');
        line += columns[i].type;
        if (columns[i].notNull)
            line += notNull;
        line += i + 1 == columns.size() ? ")" : ",";
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Lines(const std::string& statement) {
    return db::SplitLines(statement);
}

TEST(UpgradeScript, CreatesBaljuWithItsColumnsPaddedToFourteen) {
    const std::vector<Column> balju = {
        {"ba_no", "dom_int", true},
        {"ba_date", "dom_date", true},
        {"ba_cu_no", "dom_int", false},
        {"ba_susin", "dom_name", true},
        {"ba_reference", "varchar(40)", false},
        {"ba_enddate", "varchar(60)", false},
        {"ba_condition", "varchar(60)", false},
        {"ba_da_no", "dom_int", false},
        {"ba_damdang", "dom_name", false},
        {"ba_mail", "varchar(40)", false},
        {"ba_handphon", "dom_tel", false},
        {"ba_gum", "dom_doupre", false},
        {"ba_msg1", "varchar(100)", false},
        {"ba_msg2", "varchar(100)", false},
        {"ba_msg3", "varchar(100)", false},
        {"ba_msg4", "varchar(100)", false},
        {"ba_delivery", "dom_date", false},
        {"ba_cucode", "dom_code", false},
        {"ba_dacode", "dom_code", false},
        {"ba_state", "dom_char_1", false},
    };
    const std::string& statement = engine::UpgradeScript().at(0);
    EXPECT_EQ(Lines(statement), TableLines("create table balju ( ", balju, 14, " not null"));
    EXPECT_EQ(Lines(statement).at(1), "ba_no         dom_int not null,");
    EXPECT_EQ(Lines(statement).back(), "ba_state      dom_char_1)");
}

TEST(UpgradeScript, CreatesBaDetailInUpperCaseWithColumnsPaddedToEighteen) {
    const std::vector<Column> baDetail = {
        {"BAD_NO", "DOM_INT", true},
        {"BAD_DATE", "DOM_DATE", true},
        {"BAD_PR_NO", "DOM_INT", false},
        {"BAD_PRCODE", "DOM_CODE", false},
        {"BAD_PUMMYUNG", "VARCHAR(40)", true},
        {"BAD_GUKUK", "VARCHAR(30)", false},
        {"BAD_DANWI", "VARCHAR(30)", false},
        {"BAD_SU", "DOM_DOUPRE", false},
        {"BAD_DAN", "DOM_DOUPRE", false},
        {"BAD_SALEGUM", "DOM_DOUPRE", false},
        {"BAD_SALEVAT", "DOM_DOUPRE", false},
        {"BAD_SALESUM", "DOM_DOUPRE", false},
        {"BAD_MESSAGE", "VARCHAR(100)", false},
        {"BAD_VAT", "DOM_CHAR_1", false},
        {"BAD_DNO", "DOM_INT", true},
        {"BAD_NAB_DATE", "DOM_DATE", false},
        {"BAD_STATE", "DOM_CHAR_1", false},
    };
    const std::string& statement = engine::UpgradeScript().at(1);
    EXPECT_EQ(Lines(statement), TableLines("CREATE TABLE BA_DETAIL (", baDetail, 18, " NOT NULL"));
    EXPECT_EQ(Lines(statement).at(5), "BAD_PUMMYUNG      VARCHAR(40) NOT NULL,");
    EXPECT_EQ(Lines(statement).back(), "BAD_STATE         DOM_CHAR_1)");
}

TEST(UpgradeScript, HoldsTheNineStatementsInOrderByteForByte) {
    const std::vector<std::string>& script = engine::UpgradeScript();
    ASSERT_EQ(script.size(), 9u);
    EXPECT_EQ(script[2], "CREATE SEQUENCE GE_BALJU");
    EXPECT_EQ(script[3], "CREATE SEQUENCE GE_BA_DETAIL");
    EXPECT_EQ(script[4], "ALTER TABLE BALJU ADD CONSTRAINT PK_BALJU PRIMARY KEY (BA_NO)");
    EXPECT_EQ(script[5],
              "CREATE or ALTER TRIGGER NO_BALJU_BI0 for BALJU\r\n"
              "  ACTIVE BEFORE INSERT POSITION 0\r\n"
              "  as\r\n"
              "begin\r\n"
              "  new.ba_no = gen_id(ge_balju, 1);\r\n"
              "end");
    EXPECT_EQ(script[6],
              "CREATE or ALTER TRIGGER TRI_BALJU_BD0 for BALJU\r\n"
              "  ACTIVE BEFORE DELETE POSITION 0\r\n"
              "  as\r\n"
              "  declare variable bano integer;\r\n"
              "begin\r\n"
              "  bano = old.ba_no;\r\n"
              "  delete from ba_detail where bad_dno = : bano;\r\n"
              "end");
    EXPECT_EQ(script[7],
              "ALTER TABLE BA_DETAIL ADD CONSTRAINT FK_BA_DETAIL_1 FOREIGN KEY (BAD_DNO) "
              "REFERENCES BALJU (BA_NO)");
    EXPECT_EQ(script[8],
              "CREATE OR ALTER TRIGGER NO_BA_DETAIL_BI0 FOR BA_DETAIL\r\n"
              "ACTIVE BEFORE INSERT POSITION 0\r\n"
              "as\r\n"
              "begin\r\n"
              "  new.bad_no = gen_id(ge_ba_detail, 1);\r\n"
              "end");
}

TEST(UpgradeScript, JoinsLinesWithCrLfAndEndsWithoutLineBreakOrSemicolon) {
    for (const std::string& statement : engine::UpgradeScript()) {
        SCOPED_TRACE(statement);
        ASSERT_FALSE(statement.empty());
        EXPECT_NE(statement.back(), '\n');
        EXPECT_NE(statement.back(), ';');
        for (std::size_t at = statement.find('\n'); at != std::string::npos;
             at = statement.find('\n', at + 1)) {
            ASSERT_GT(at, 0u);
            EXPECT_EQ(statement[at - 1], '\r') << "a bare LF at byte " << at;
        }
    }
}

TEST(EstimateStateReset, UpdatesEveryEstimateAndLineThroughTheStateParameter) {
    const std::vector<engine::StatementLines> expected = {
        {"update estimate", "set es_state = :state"},
        {"update es_detail", "set ed_state = :state"},
    };
    EXPECT_EQ(engine::EstimateStateReset(), expected);
    EXPECT_STREQ(engine::kStateParam, "state");
    EXPECT_STREQ(engine::kResetState, "N");
}

}  // namespace
