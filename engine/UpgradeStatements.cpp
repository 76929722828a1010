/*
 * Supplies the SQL that takes a database to version 4.0 and the query that tells whether it is
 * there already. Each function builds its text on the first call and then returns a reference to
 * the same constant object, so a caller that needs a variant has to change a copy. The script and
 * the count query are tied by name: an object added to, renamed in or dropped from the script
 * needs the same change in the query and in kVersion4ObjectCount.
 */
#include "engine/UpgradeStatements.h"

namespace engine {

const std::vector<std::string>& UpgradeScript() {
    // The order is a dependency order. The foreign key needs the primary key it refers to, and the
    // triggers need their tables and sequences. The insert triggers overwrite whatever number the
    // caller supplied. The delete trigger removes the lines first, because the foreign key has no
    // cascade: deleting order 7 first deletes the ba_detail rows whose bad_dno is 7.
    static const std::vector<std::string> statements = {
        "create table balju ( \r\n"
        "ba_no         dom_int not null,\r\n"
        "ba_date       dom_date not null,\r\n"
        "ba_cu_no      dom_int,\r\n"
        "ba_susin      dom_name not null,\r\n"
        "ba_reference  varchar(40),\r\n"
        "ba_enddate    varchar(60),\r\n"
        "ba_condition  varchar(60),\r\n"
        "ba_da_no      dom_int,\r\n"
        "ba_damdang    dom_name,\r\n"
        "ba_mail       varchar(40),\r\n"
        "ba_handphon   dom_tel,\r\n"
        "ba_gum        dom_doupre,\r\n"
        "ba_msg1       varchar(100),\r\n"
        "ba_msg2       varchar(100),\r\n"
        "ba_msg3       varchar(100),\r\n"
        "ba_msg4       varchar(100),\r\n"
        "ba_delivery   dom_date,\r\n"
        "ba_cucode     dom_code,\r\n"
        "ba_dacode     dom_code,\r\n"
        "ba_state      dom_char_1)",

        "CREATE TABLE BA_DETAIL (\r\n"
        "BAD_NO            DOM_INT NOT NULL,\r\n"
        "BAD_DATE          DOM_DATE NOT NULL,\r\n"
        "BAD_PR_NO         DOM_INT,\r\n"
        "BAD_PRCODE        DOM_CODE,\r\n"
        "BAD_PUMMYUNG      VARCHAR(40) NOT NULL,\r\n"
        "BAD_GUKUK         VARCHAR(30),\r\n"
        "BAD_DANWI         VARCHAR(30),\r\n"
        "BAD_SU            DOM_DOUPRE,\r\n"
        "BAD_DAN           DOM_DOUPRE,\r\n"
        "BAD_SALEGUM       DOM_DOUPRE,\r\n"
        "BAD_SALEVAT       DOM_DOUPRE,\r\n"
        "BAD_SALESUM       DOM_DOUPRE,\r\n"
        "BAD_MESSAGE       VARCHAR(100),\r\n"
        "BAD_VAT           DOM_CHAR_1,\r\n"
        "BAD_DNO           DOM_INT NOT NULL,\r\n"
        "BAD_NAB_DATE      DOM_DATE,\r\n"
        "BAD_STATE         DOM_CHAR_1)",

        "CREATE SEQUENCE GE_BALJU",

        "CREATE SEQUENCE GE_BA_DETAIL",

        "ALTER TABLE BALJU ADD CONSTRAINT PK_BALJU PRIMARY KEY (BA_NO)",

        "CREATE or ALTER TRIGGER NO_BALJU_BI0 for BALJU\r\n"
        "  ACTIVE BEFORE INSERT POSITION 0\r\n"
        "  as\r\n"
        "begin\r\n"
        "  new.ba_no = gen_id(ge_balju, 1);\r\n"
        "end",

        "CREATE or ALTER TRIGGER TRI_BALJU_BD0 for BALJU\r\n"
        "  ACTIVE BEFORE DELETE POSITION 0\r\n"
        "  as\r\n"
        "  declare variable bano integer;\r\n"
        "begin\r\n"
        "  bano = old.ba_no;\r\n"
        "  delete from ba_detail where bad_dno = : bano;\r\n"
        "end",

        "ALTER TABLE BA_DETAIL ADD CONSTRAINT FK_BA_DETAIL_1 FOREIGN KEY (BAD_DNO) REFERENCES "
        "BALJU (BA_NO)",

        "CREATE OR ALTER TRIGGER NO_BA_DETAIL_BI0 FOR BA_DETAIL\r\n"
        "ACTIVE BEFORE INSERT POSITION 0\r\n"
        "as\r\n"
        "begin\r\n"
        "  new.bad_no = gen_id(ge_ba_detail, 1);\r\n"
        "end",
    };
    return statements;
}

const std::vector<StatementLines>& EstimateStateReset() {
    // Neither update has a where clause, so every row of both tables is touched. The placeholder
    // :state has to match kStateParam, or the value could not be bound.
    static const std::vector<StatementLines> statements = {
        {"update estimate", "set es_state = :state"},
        {"update es_detail", "set ed_state = :state"},
    };
    return statements;
}

// Adds four counts into one number: 2 tables, 2 sequences, 2 constraints and 3 triggers make 9, an
// untouched database gives 0, and anything between is a partial schema. Constraints and triggers
// count only on their expected table, so a namesake elsewhere does not raise the sum. Selecting
// from rdb$database, which has one row, makes the result a single row.
const std::string& Version4ObjectCountQuery() {
    // System table names are stored in upper case and padded with blanks, which "=" ignores.
    static const std::string query =
        "select\r\n"
        "  (select count(*) from rdb$relations\r\n"
        "     where rdb$relation_name in ('BALJU', 'BA_DETAIL'))\r\n"
        "+ (select count(*) from rdb$generators\r\n"
        "     where rdb$generator_name in ('GE_BALJU', 'GE_BA_DETAIL'))\r\n"
        "+ (select count(*) from rdb$relation_constraints\r\n"
        "     where (rdb$constraint_name = 'PK_BALJU' and rdb$relation_name = 'BALJU'\r\n"
        "            and rdb$constraint_type = 'PRIMARY KEY')\r\n"
        "        or (rdb$constraint_name = 'FK_BA_DETAIL_1' and rdb$relation_name = 'BA_DETAIL'\r\n"
        "            and rdb$constraint_type = 'FOREIGN KEY'))\r\n"
        "+ (select count(*) from rdb$triggers\r\n"
        "     where (rdb$trigger_name in ('NO_BALJU_BI0', 'TRI_BALJU_BD0')\r\n"
        "            and rdb$relation_name = 'BALJU')\r\n"
        "        or (rdb$trigger_name = 'NO_BA_DETAIL_BI0' and rdb$relation_name = "
        "'BA_DETAIL'))\r\n"
        "from rdb$database";
    return query;
}

}  // namespace engine
