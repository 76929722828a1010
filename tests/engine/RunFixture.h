// The ground the tests of the upgrade run stand on: a temporary folder for the databases and
// the site list, the five database objects built exactly as the upgrade window builds them, and
// checks that read a database's schema and states back through the system tables.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "MemoryRecord.h"
#include "db/ClientLibrary.h"
#include "db/IBDatabase.h"
#include "db/IBQuery.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "engine/UpgradeRun.h"
#include "support/FbProbe.h"
#include "support/TestDatabases.h"

namespace enginetest {

/// A test with its own folder and its own set of database objects. The objects live for the
/// whole test, so a test can press Start twice on the same objects as the window would.
class RunFixture : public ::testing::Test {
  protected:
    using States = std::vector<std::optional<std::string>>;

    /// Builds the five objects as the window does: loads the client library, the connection,
    /// the schema transaction with no parameters, the plain executor on it, the data
    /// transaction with read_committed, rec_version and nowait, the query on it. Throws
    /// db::DbError when the client library cannot be loaded.
    RunFixture()
        : IBDatabase1(db::ClientLibrary::Load()),
          IBTransaction1(&IBDatabase1),
          IBSQL1(&IBTransaction1),
          IBTransaction2(&IBDatabase1, engine::DataTransactionParams()),
          IBQuery1(&IBTransaction2) {}

    /// Makes the test's folder. Throws std::system_error.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fbtest::MakeTempDir(std::string("run-") + info->name());
    }

    /// Detaches the connection (the run leaves it attached to the last database it reached)
    /// and removes the folder with everything in it.
    void TearDown() override {
        try {
            IBDatabase1.Close();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "closing the connection after the test: " << error.what();
        }
        fbtest::RemoveTree(dir_);
    }

    /// The absolute path of name in the test's folder.
    std::string File(const std::string& name) const { return dir_ + "/" + name; }

    /// Creates the application database `name` in the test's folder as it is before the
    /// upgrade and returns its absolute path. Throws fbtest::FbError.
    std::string CreateAppDb(const std::string& name, const fbtest::AppDbOptions& options = {}) {
        const std::string path = File(name);
        fbtest::CreateApplicationDatabase(path, options);
        return path;
    }

    /// Writes the site list User.ini into the test's folder with section [User] and one
    /// "Data_Path_<n>=<value>" line per entry, CR LF line ends as Windows writes them; returns
    /// its path. Throws std::runtime_error when it cannot be written.
    std::string WriteSiteList(const std::map<int, std::string>& slots) {
        std::string text = "[User]\r\n";
        for (const auto& [slot, value] : slots) {
            text += "Data_Path_" + std::to_string(slot) + "=" + value + "\r\n";
        }
        return WriteSiteListText(text);
    }

    /// Writes text as it stands into User.ini in the test's folder; returns its path. Throws
    /// std::runtime_error when it cannot be written.
    std::string WriteSiteListText(const std::string& text) {
        const std::string path = File("User.ini");
        WriteFile(path, text);
        return path;
    }

    /// Writes text into the file at path, replacing it. Throws std::runtime_error.
    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            throw std::runtime_error("cannot write " + path);
    }

    /// The five objects as the run takes them.
    engine::DatabaseObjects Objects() {
        return {IBDatabase1, IBTransaction1, IBTransaction2, IBSQL1, IBQuery1};
    }

    // ---- Reading a database back through the probe --------------------------------------

    /// A row as "a|b|c", NULL shown as "<null>".
    static std::string Join(const fbtest::Row& row) {
        std::string text;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0)
                text += '|';
            text += row[i] ? *row[i] : "<null>";
        }
        return text;
    }

    /// Every row of the query, each joined as Join does.
    static std::vector<std::string> Lines(fbtest::Probe& probe, const std::string& sql) {
        std::vector<std::string> lines;
        for (const fbtest::Row& row : probe.Query(sql))
            lines.push_back(Join(row));
        return lines;
    }

    /// Everything the system tables say about the user-defined schema: tables, columns,
    /// domains, sequences, constraints, indices, triggers with their sources, and table
    /// formats. Two equal snapshots mean the schema was not changed in between.
    static std::string SchemaSnapshot(fbtest::Probe& probe) {
        static const char* const kQueries[] = {
            "select rdb$relation_id, rdb$relation_name, rdb$format from rdb$relations "
            "where coalesce(rdb$system_flag, 0) = 0 order by rdb$relation_name",
            "select rdb$relation_name, rdb$field_name, rdb$field_position, rdb$field_source, "
            "rdb$null_flag, rdb$default_source from rdb$relation_fields "
            "where coalesce(rdb$system_flag, 0) = 0 order by rdb$relation_name, rdb$field_name",
            "select rdb$field_name, rdb$field_type, rdb$field_sub_type, rdb$field_length, "
            "rdb$field_scale, rdb$character_length, rdb$null_flag from rdb$fields "
            "where coalesce(rdb$system_flag, 0) = 0 order by rdb$field_name",
            "select rdb$generator_id, rdb$generator_name, rdb$initial_value from rdb$generators "
            "where coalesce(rdb$system_flag, 0) = 0 order by rdb$generator_name",
            "select rdb$constraint_name, rdb$constraint_type, rdb$relation_name, "
            "rdb$index_name from rdb$relation_constraints order by rdb$constraint_name",
            "select rdb$constraint_name, rdb$const_name_uq, rdb$update_rule, rdb$delete_rule "
            "from rdb$ref_constraints order by rdb$constraint_name",
            "select i.rdb$index_name, i.rdb$relation_name, i.rdb$unique_flag, "
            "i.rdb$foreign_key, i.rdb$index_inactive, s.rdb$field_name, s.rdb$field_position "
            "from rdb$indices i left join rdb$index_segments s on s.rdb$index_name = "
            "i.rdb$index_name where coalesce(i.rdb$system_flag, 0) = 0 "
            "order by i.rdb$index_name, s.rdb$field_position",
            "select rdb$trigger_name, rdb$relation_name, rdb$trigger_type, "
            "rdb$trigger_sequence, rdb$trigger_inactive, rdb$trigger_source from rdb$triggers "
            "where coalesce(rdb$system_flag, 0) = 0 order by rdb$trigger_name",
            "select r.rdb$relation_name, f.rdb$format from rdb$formats f join rdb$relations r "
            "on r.rdb$relation_id = f.rdb$relation_id where coalesce(r.rdb$system_flag, 0) = 0 "
            "order by r.rdb$relation_name, f.rdb$format",
        };
        std::string snapshot;
        for (const char* query : kQueries) {
            for (const std::string& line : Lines(probe, query))
                snapshot += line + "\n";
            snapshot += "--\n";
        }
        return snapshot;
    }

    /// Which of the tables and sequences of version 4.0 the database holds, sorted.
    static std::vector<std::string> Version4TablesAndSequences(fbtest::Probe& probe) {
        return Lines(probe,
                     "select trim(rdb$relation_name) from rdb$relations "
                     "where rdb$relation_name in ('BALJU', 'BA_DETAIL') "
                     "union all select trim(rdb$generator_name) from rdb$generators "
                     "where rdb$generator_name in ('GE_BALJU', 'GE_BA_DETAIL') order by 1");
    }

    /// The state column of table (estimate or es_detail) in key order.
    static States StatesOf(fbtest::Probe& probe, const std::string& table) {
        const bool estimate = table == "estimate";
        const std::string sql = estimate ? "select es_state from estimate order by es_no"
                                         : "select ed_state from es_detail order by ed_no";
        States states;
        for (const fbtest::Row& row : probe.Query(sql))
            states.push_back(row.at(0));
        return states;
    }

    /// The states rows 1..rows were created with.
    static States InitialStates(int rows) {
        States states;
        for (int n = 1; n <= rows; ++n)
            states.push_back(fbtest::InitialState(n));
        return states;
    }

    /// rows states, all "N".
    static States AllN(int rows) { return States(static_cast<std::size_t>(rows), "N"); }

    /// Expects both state columns to be what the reset leaves: "N" in every row, and as many
    /// rows as the database was created with.
    static void ExpectEveryStateN(fbtest::Probe& probe, const fbtest::AppDbOptions& options) {
        EXPECT_EQ(StatesOf(probe, "estimate"), AllN(options.estimateRows));
        EXPECT_EQ(StatesOf(probe, "es_detail"), AllN(options.detailRows));
    }

    /// Expects both state columns to hold what the database was created with.
    static void ExpectInitialStates(fbtest::Probe& probe, const fbtest::AppDbOptions& options) {
        EXPECT_EQ(StatesOf(probe, "estimate"), InitialStates(options.estimateRows));
        EXPECT_EQ(StatesOf(probe, "es_detail"), InitialStates(options.detailRows));
    }

    /// The columns of table in order as "NAME TYPE[ NOT NULL]": TYPE is the domain for a
    /// domain column and VARCHAR(<characters>) for a column declared varchar.
    static std::vector<std::string> ColumnsOf(fbtest::Probe& probe, const std::string& table) {
        const std::vector<fbtest::Row> rows = probe.Query(
            "select trim(rf.rdb$field_name), trim(rf.rdb$field_source), f.rdb$field_type, "
            "f.rdb$character_length, rf.rdb$null_flag from rdb$relation_fields rf "
            "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
            "where rf.rdb$relation_name = '" +
            table + "' order by rf.rdb$field_position");
        std::vector<std::string> columns;
        for (const fbtest::Row& row : rows) {
            const std::string source = row.at(1).value_or("<null>");
            std::string type = source;
            // A column with an inline type gets a domain of its own named RDB$<n>.
            if (source.rfind("RDB$", 0) == 0) {
                type = row.at(2) == std::optional<std::string>("37")
                           ? "VARCHAR(" + row.at(3).value_or("<null>") + ")"
                           : "type " + row.at(2).value_or("<null>");
            }
            std::string column = row.at(0).value_or("<null>") + " " + type;
            if (row.at(4) == std::optional<std::string>("1"))
                column += " NOT NULL";
            columns.push_back(column);
        }
        return columns;
    }

    /// The stored source of the trigger; fails the test when there is no such trigger.
    static std::string TriggerSource(fbtest::Probe& probe, const std::string& trigger) {
        const std::vector<fbtest::Row> rows =
            probe.Query("select rdb$trigger_source from rdb$triggers where rdb$trigger_name = '" +
                        trigger + "'");
        if (rows.size() != 1 || !rows[0].at(0)) {
            ADD_FAILURE() << "no source for trigger " << trigger;
            return {};
        }
        return *rows[0][0];
    }

    /// Expects the complete version 4.0 schema in the database, read through the system
    /// tables: both tables with every column in order, its type and not-null flag, the
    /// primary and the foreign key, the sequences, and the three triggers with their kind,
    /// position, state and source text byte for byte.
    static void ExpectVersion4Schema(fbtest::Probe& probe) {
        EXPECT_EQ(
            ColumnsOf(probe, "BALJU"),
            (std::vector<std::string>{
                "BA_NO DOM_INT NOT NULL",     "BA_DATE DOM_DATE NOT NULL", "BA_CU_NO DOM_INT",
                "BA_SUSIN DOM_NAME NOT NULL", "BA_REFERENCE VARCHAR(40)",  "BA_ENDDATE VARCHAR(60)",
                "BA_CONDITION VARCHAR(60)",   "BA_DA_NO DOM_INT",          "BA_DAMDANG DOM_NAME",
                "BA_MAIL VARCHAR(40)",        "BA_HANDPHON DOM_TEL",       "BA_GUM DOM_DOUPRE",
                "BA_MSG1 VARCHAR(100)",       "BA_MSG2 VARCHAR(100)",      "BA_MSG3 VARCHAR(100)",
                "BA_MSG4 VARCHAR(100)",       "BA_DELIVERY DOM_DATE",      "BA_CUCODE DOM_CODE",
                "BA_DACODE DOM_CODE",         "BA_STATE DOM_CHAR_1",
            }));
        EXPECT_EQ(ColumnsOf(probe, "BA_DETAIL"), (std::vector<std::string>{
                                                     "BAD_NO DOM_INT NOT NULL",
                                                     "BAD_DATE DOM_DATE NOT NULL",
                                                     "BAD_PR_NO DOM_INT",
                                                     "BAD_PRCODE DOM_CODE",
                                                     "BAD_PUMMYUNG VARCHAR(40) NOT NULL",
                                                     "BAD_GUKUK VARCHAR(30)",
                                                     "BAD_DANWI VARCHAR(30)",
                                                     "BAD_SU DOM_DOUPRE",
                                                     "BAD_DAN DOM_DOUPRE",
                                                     "BAD_SALEGUM DOM_DOUPRE",
                                                     "BAD_SALEVAT DOM_DOUPRE",
                                                     "BAD_SALESUM DOM_DOUPRE",
                                                     "BAD_MESSAGE VARCHAR(100)",
                                                     "BAD_VAT DOM_CHAR_1",
                                                     "BAD_DNO DOM_INT NOT NULL",
                                                     "BAD_NAB_DATE DOM_DATE",
                                                     "BAD_STATE DOM_CHAR_1",
                                                 }));

        // The keys with the columns of their indices; ba_detail has no primary key.
        EXPECT_EQ(Lines(probe,
                        "select trim(c.rdb$constraint_name), trim(c.rdb$constraint_type), "
                        "trim(c.rdb$relation_name), trim(s.rdb$field_name) "
                        "from rdb$relation_constraints c join rdb$index_segments s "
                        "on s.rdb$index_name = c.rdb$index_name "
                        "where c.rdb$relation_name in ('BALJU', 'BA_DETAIL') "
                        "and c.rdb$constraint_type in ('PRIMARY KEY', 'FOREIGN KEY', 'UNIQUE') "
                        "order by 1, s.rdb$field_position"),
                  (std::vector<std::string>{"FK_BA_DETAIL_1|FOREIGN KEY|BA_DETAIL|BAD_DNO",
                                            "PK_BALJU|PRIMARY KEY|BALJU|BA_NO"}));
        // The foreign key refers to balju's primary key and does nothing on update or delete.
        EXPECT_EQ(Lines(probe,
                        "select trim(rdb$constraint_name), trim(rdb$const_name_uq), "
                        "trim(rdb$update_rule), trim(rdb$delete_rule) from rdb$ref_constraints"),
                  (std::vector<std::string>{"FK_BA_DETAIL_1|PK_BALJU|RESTRICT|RESTRICT"}));

        EXPECT_EQ(Lines(probe,
                        "select trim(rdb$generator_name) from rdb$generators "
                        "where coalesce(rdb$system_flag, 0) = 0 order by 1"),
                  (std::vector<std::string>{"GE_BALJU", "GE_BA_DETAIL"}));

        // Type 1 is before insert, 5 before delete; inactive 0 is active.
        EXPECT_EQ(Lines(probe,
                        "select trim(rdb$trigger_name), trim(rdb$relation_name), "
                        "rdb$trigger_type, rdb$trigger_sequence, rdb$trigger_inactive "
                        "from rdb$triggers where coalesce(rdb$system_flag, 0) = 0 order by 1"),
                  (std::vector<std::string>{"NO_BALJU_BI0|BALJU|1|0|0",
                                            "NO_BA_DETAIL_BI0|BA_DETAIL|1|0|0",
                                            "TRI_BALJU_BD0|BALJU|5|0|0"}));

        // Firebird keeps a trigger's source from its AS keyword to the end of the statement.
        EXPECT_EQ(TriggerSource(probe, "NO_BALJU_BI0"),
                  "as\r\n"
                  "begin\r\n"
                  "  new.ba_no = gen_id(ge_balju, 1);\r\n"
                  "end");
        EXPECT_EQ(TriggerSource(probe, "TRI_BALJU_BD0"),
                  "as\r\n"
                  "  declare variable bano integer;\r\n"
                  "begin\r\n"
                  "  bano = old.ba_no;\r\n"
                  "  delete from ba_detail where bad_dno = : bano;\r\n"
                  "end");
        EXPECT_EQ(TriggerSource(probe, "NO_BA_DETAIL_BI0"),
                  "as\r\n"
                  "begin\r\n"
                  "  new.bad_no = gen_id(ge_ba_detail, 1);\r\n"
                  "end");
    }

    db::IBDatabase IBDatabase1;
    db::IBTransaction IBTransaction1;
    db::IBSQL IBSQL1;
    db::IBTransaction IBTransaction2;
    db::IBQuery IBQuery1;
    std::string dir_;
};

}  // namespace enginetest
