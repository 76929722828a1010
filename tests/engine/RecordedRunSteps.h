// What one whole upgrade run of a site list that names one database sends to the client library
// when every stage succeeds, as the recording stand-in logs it. The run's recorded test and the
// window's share it, so that both check the same bytes.
#pragma once

#include <string>
#include <vector>

namespace recordedrun {

/// The one database of the site list, and the login the run attaches with.
inline constexpr char kDatabase[] = "/data/sales.fdb";
inline constexpr char kUserName[] = "SYSDBA";
inline constexpr char kPassword[] = "masterkey";

/// The lines of the stand-in's log that say what was sent and in which transaction: attach,
/// start_multiple, commit, rollback and detach lines as logged; each prepare as
/// "prepare tr=<tr> <first line of its text>"; each execute as "execute tr=<tr> in=<values>".
/// Every other call (statement handles, info requests, descriptions) is left out.
inline std::vector<std::string> Steps(const std::string& log) {
    const auto field = [](const std::string& line, const std::string& key) {
        const std::size_t at = line.find(" " + key + "=");
        if (at == std::string::npos)
            return std::string("(no ") + key + ")";
        const std::size_t start = at + key.size() + 2;
        return line.substr(start, line.find(' ', start) - start);
    };
    std::vector<std::string> steps;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = log.substr(start, end - start);
        const std::string verb = line.substr(0, line.find(' '));
        if (verb == "attach" || verb == "start_multiple" || verb == "commit" ||
            verb == "rollback" || verb == "detach") {
            steps.push_back(line);
        } else if (verb == "prepare") {
            // The text comes last on the line, its line breaks written as \r\n.
            const std::size_t text = line.find(" text=");
            const std::string firstLine =
                text == std::string::npos
                    ? "(no text)"
                    : line.substr(text + 6, line.find("\\r\\n", text) - (text + 6));
            steps.push_back("prepare tr=" + field(line, "tr") + " " + firstLine);
        } else if (verb == "execute") {
            steps.push_back("execute tr=" + field(line, "tr") + " in=" + field(line, "in"));
        }
    }
    return steps;
}

/// The steps of a run that attaches to kDatabase as kUserName with kPassword and upgrades it:
/// the schema stage's nine statements in the schema transaction, the estimate state reset's two
/// updates in the data transaction, each transaction committed after its stage. The connection
/// stays attached.
inline const std::vector<std::string>& ExpectedSteps() {
    static const std::vector<std::string> steps = {
        // Version 1 (01), user_name (1c) of 6 bytes "SYSDBA", then password (1d) of 9 bytes
        // "masterkey".
        "attach name=/data/sales.fdb dpb=01"
        "1c06535953444241"
        "1d096d61737465726b6579 -> 1",
        // The schema transaction: no parameter block, the server's default.
        "start_multiple count=1 db=1 tpb=(none) length=0 -> 2",
        // The data transaction: version3 (03), read_committed (0f), rec_version (11), nowait (07).
        "start_multiple count=1 db=1 tpb=030f1107 length=4 -> 3",
        "prepare tr=2 create table balju ( ",
        "execute tr=2 in=(none)",
        "prepare tr=2 CREATE TABLE BA_DETAIL (",
        "execute tr=2 in=(none)",
        "prepare tr=2 CREATE SEQUENCE GE_BALJU",
        "execute tr=2 in=(none)",
        "prepare tr=2 CREATE SEQUENCE GE_BA_DETAIL",
        "execute tr=2 in=(none)",
        "prepare tr=2 ALTER TABLE BALJU ADD CONSTRAINT PK_BALJU PRIMARY KEY (BA_NO)",
        "execute tr=2 in=(none)",
        "prepare tr=2 CREATE or ALTER TRIGGER NO_BALJU_BI0 for BALJU",
        "execute tr=2 in=(none)",
        "prepare tr=2 CREATE or ALTER TRIGGER TRI_BALJU_BD0 for BALJU",
        "execute tr=2 in=(none)",
        "prepare tr=2 ALTER TABLE BA_DETAIL ADD CONSTRAINT FK_BA_DETAIL_1 FOREIGN KEY (BAD_DNO) "
        "REFERENCES BALJU (BA_NO)",
        "execute tr=2 in=(none)",
        "prepare tr=2 CREATE OR ALTER TRIGGER NO_BA_DETAIL_BI0 FOR BA_DETAIL",
        "execute tr=2 in=(none)",
        "commit tr=2",
        // The state parameter as nullable text of 1 byte, not null, "N".
        "prepare tr=3 update estimate",
        "execute tr=3 in=[SQL_TEXT|1/1/0/N]",
        "prepare tr=3 update es_detail",
        "execute tr=3 in=[SQL_TEXT|1/1/0/N]",
        "commit tr=3",
        // The run leaves the database when it ends, so that the application can open it.
        "detach db=1",
    };
    return steps;
}

}  // namespace recordedrun
