// A recording stand-in for the Firebird client library: it exports the entry points that the
// database layer resolves, writes one line of text per call and answers like a small server. Asked
// what it is, it answers as a client of the version the environment names (see the end).

// Everything declared by these headers is exported; the rest of this file stays hidden.
#pragma GCC visibility push(default)
#include <ibase.h>

#include "FakeClientControl.h"
#pragma GCC visibility pop

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The error codes this library puts into status vectors: one per message line, so that
// fb_interpret and isc_sqlcode can find the message again from the vector alone.
constexpr ISC_STATUS kCodeBase = 0x40000000;
// The gap between the codes of neighbouring errors. It must stay above kMaxLines, or a late line
// of one error would share a code with the first line of the next.
constexpr ISC_STATUS kLinesPerError = 16;
// Nine pairs take 18 slots and the end mark the 19th. The extra gds and operating system codes use
// pairs from the same budget, so AddFailure counts them against this limit too.
constexpr std::size_t kMaxLines = 9;  // 2 slots a line and the end mark fit ISC_STATUS_LENGTH

// A status vector carries numbers only, so the text and the SQL code stay here, and Decode leads
// back to them from a code in the vector. There must be at least one line, because WriteError
// returns the code of the first.
struct ErrorText {
    std::vector<std::string> lines;
    long sqlcode;
    // Written into the vector as it stands, not as an index into Server::errors. For a value below
    // kCodeBase, fb_interpret therefore gives "unknown error code" with the number.
    long gdsCode = 0;  // a code of Firebird's own after the lines' codes; 0: none
    long osError = 0;  // an operating system error number (isc_arg_unix) last; 0: none
};

// FailureDue counts remaining down and fires at 1: a failure set with 3 lets two matching calls
// pass and fails the third. AddFailure keeps out values below 1. A failure that isn't lasting is
// erased when it fires.
struct PendingFailure {
    std::string entry;  // "*": every entry
    int remaining;      // calls of entry until the first that fails, that one included
    bool lasting;       // every later call of entry fails too
    ErrorText error;
};

// What the pretended server has handed out of one kind of handle, and how many of those the
// caller gave back.
struct HandleCount {
    int given = 0;
    // Given less given back need not equal the number still open. Statements that end with a
    // detach, and everything that fb_shutdown ends, leave the server's maps without being counted
    // here, since the caller did not hand them back.
    int givenBack = 0;
};

// Lives in Server::statements under its handle from allocation until it is dropped, its attachment
// is detached, the client shuts down or the fake is reset. Ending a transaction closes its cursor
// but leaves it prepared.
struct Statement {
    isc_db_handle database = 0;
    // isc_detach_database writes through this pointer, so the variable passed at allocation must
    // stay at the same address until the statement is dropped or its attachment has ended.
    isc_stmt_handle* variable = nullptr;  // the caller's handle, cleared when the attachment ends
    bool prepared = false;
    std::string text;
    int type = 0;
    int markers = 0;
    bool cursorOpen = false;
    isc_tr_handle cursorTransaction = 0;
    // May name a transaction that has ended since. That does no harm, because Refuse checks that
    // the transaction is open before it marks it, and handle numbers are not used again before a
    // reset.
    isc_tr_handle transaction = 0;  // the transaction it was last prepared in
};

// What the pretended server keeps of a transaction besides the attachments it covers.
struct TransactionWork {
    // Set by Refuse and read by isc_commit_transaction, which counts commits of a transaction in
    // which something had gone wrong.
    bool callFailed = false;                              // a call made in it failed
    // Held back until the outcome is known: a commit adds these to Server::committed, while a
    // rollback drops them uncounted.
    std::vector<std::pair<isc_db_handle, int>> executed;  // attachment and statement type
};

// The whole state of the fake in one object, so that fake_reset can restore it by assigning a new
// one. The initial values here are therefore also the settings that a test starts with after a
// reset.
struct Server {
    // One counter serves all three kinds of handle, so an attachment, a transaction and a
    // statement made in turn get 1, 2 and 3, and a handle of one kind passed as another is
    // refused. It starts at 1 because 0 means no handle.
    unsigned int nextHandle = 1;
    std::set<isc_db_handle> attachments;
    std::map<isc_tr_handle, std::vector<isc_db_handle>> transactions;
    std::map<isc_stmt_handle, Statement> statements;

    // Zero or less makes isc_database_info leave the dialect out of its reply.
    int dialect = 3;
    // 0 lets isc_dsql_prepare judge the type from the text; another value is reported for whatever
    // text is prepared.
    int statementType = 0;
    bool bindNullable = true;
    long long integerResult = 0;
    bool integerNull = false;

    // The registered shutdown callbacks with their masks, in the order registered.
    std::vector<std::pair<std::pair<FB_SHUTDOWN_CALLBACK, void*>, int>> shutdownCallbacks;

    // The name exactly as it was passed to attach. presentSchemas and committed are looked up by
    // it, so a test must give those functions the same spelling of the name.
    std::map<isc_db_handle, std::string> attachmentNames;
    std::map<isc_tr_handle, TransactionWork> work;
    // Database name -> the object count of the query that follows a refused schema statement.
    std::map<std::string, long long> presentSchemas;
    // Database name, statement type -> executes committed.
    std::map<std::pair<std::string, int>, int> committed;
    int commitsAfterFailure = 0;
    isc_tr_handle callTransaction = 0;  // the transaction of the call being made, if any

    std::vector<PendingFailure> failures;
    std::map<std::string, int> calls;  // entry -> calls made since the reset
    // An error's position here is its number in the status codes, so entries are appended and not
    // removed before a reset. That keeps older status vectors readable after later errors. A deque
    // also leaves references to its elements valid when one is added at the end.
    std::deque<ErrorText> errors;      // every error handed out since the reset, by number

    HandleCount attachmentCount;
    HandleCount transactionCount;
    HandleCount statementCount;

    std::string log;
    // Backs the pointer that fake_log returns, so that the text a test is reading does not move
    // when later calls append to log.
    std::string logCopy;
};

// Built at first use, so the state is ready however early in the loading of the program an entry
// point or a control function is called.
Server& TheServer() {
    static Server server;
    return server;
}

// AddFailure accepts just these names, and each must match the string that its entry point passes
// to FailureDue, or the failure would be accepted and never come due. An entry point that is to be
// made to fail needs its name here as well.
const char* const kEntries[] = {
    "attach",   "detach",   "database_info",    "start_multiple",
    "commit",   "rollback", "alloc_statement2", "prepare",
    "sql_info", "describe", "describe_bind",    "execute",
    "execute2", "free",     "shutdown",         "shutdown_callback",
};

// --- Text of the log ----------------------------------------------------------------------

std::string Escape(const char* bytes, std::size_t length) {
    // Keeps one call on one line of the log whatever bytes it carries. The backslash is doubled so
    // that a literal "\n" in a statement, logged as "\\n", can't be confused with a line feed,
    // logged as "\n".
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        // Without the cast a byte such as 0xe9 could be negative and fail the comparisons below;
        // as unsigned it is logged as "\xe9".
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\') {
            text += "\\\\";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
        } else {
            // A backslash, the x, two digits and the terminating null.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    return text;
}

std::string Hex(const char* bytes, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        char hex[3];
        // Unsigned, because a negative char would widen to eight hex digits and lose its meaning
        // in this three-byte buffer.
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
        text += hex;
    }
    return text;
}

template <typename Handle>
std::string HandleText(const Handle* handle) {
    // Tells a missing variable, "(null)", from a variable that holds no handle, "0".
    return handle == nullptr ? "(null)" : std::to_string(*handle);
}

std::string TypeName(ISC_SHORT sqltype) {
    std::string name;
    // The lowest bit of an sqltype says that the value may be null and is no part of the type.
    // SQL_INT64 is 580, so both 580 and 581 arrive here as 580, and 581 ends as "SQL_INT64|1".
    switch (sqltype & ~1) {
        case SQL_TEXT:
            name = "SQL_TEXT";
            break;
        case SQL_VARYING:
            name = "SQL_VARYING";
            break;
        case SQL_SHORT:
            name = "SQL_SHORT";
            break;
        case SQL_LONG:
            name = "SQL_LONG";
            break;
        case SQL_INT64:
            name = "SQL_INT64";
            break;
        case SQL_DOUBLE:
            name = "SQL_DOUBLE";
            break;
        case SQL_TIMESTAMP:
            name = "SQL_TIMESTAMP";
            break;
        case SQL_TYPE_DATE:
            name = "SQL_TYPE_DATE";
            break;
        case SQL_BLOB:
            name = "SQL_BLOB";
            break;
        default:
            name = "type" + std::to_string(sqltype & ~1);
    }
    if (sqltype & 1)
        name += "|1";
    return name;
}

// "<type>/<length>/<indicator>/<data>" for one input value, as the server would read it.
std::string InputText(const XSQLVAR& var) {
    const bool nullable = (var.sqltype & 1) != 0;
    std::string text = TypeName(var.sqltype) + "/" + std::to_string(var.sqllen) + "/";
    text += var.sqlind == nullptr ? "-" : std::to_string(*var.sqlind);
    text += "/";
    // The indicator has a say just when the type is nullable. It is tested before sqldata, since a
    // null value needs no data buffer.
    if (nullable && var.sqlind != nullptr && *var.sqlind < 0)
        return text + "(null)";
    if (var.sqldata == nullptr)
        return text + "(none)";
    const int base = var.sqltype & ~1;
    if (base == SQL_TEXT) {
        // A negative length would turn into a huge size_t, so it is read as 0. The log line is
        // built before the descriptor is judged, which is why this can't wait for InputMatches.
        return text + Escape(var.sqldata, static_cast<std::size_t>(std::max<int>(var.sqllen, 0)));
    }
    if (base == SQL_VARYING) {
        // A varying value starts with its length in two bytes, put together here low byte first:
        // 2c 01 gives 0x2c + 0x100 = 300. The text begins after those two bytes, and sqllen is not
        // used.
        const std::size_t length = static_cast<unsigned char>(var.sqldata[0]) |
                                   static_cast<unsigned char>(var.sqldata[1]) << 8;
        return text + Escape(var.sqldata + 2, length);
    }
    return text + Hex(var.sqldata, static_cast<std::size_t>(std::max<int>(var.sqllen, 0)));
}

// sqln is the number of entries the caller has room for and sqld the number in use. Loops over
// sqlvar run to sqld, so an sqld above sqln would lead them past the caller's memory.
bool DescriptorUsable(const XSQLDA* descriptor) {
    return descriptor->version == SQLDA_VERSION1 && descriptor->sqld >= 0 &&
           descriptor->sqld <= descriptor->sqln;
}

std::string InputListText(const XSQLDA* descriptor) {
    if (descriptor == nullptr)
        return "(none)";
    // The entry points build their log line before they check anything, so this has to cope with a
    // bad descriptor itself. It logs the header fields and leaves sqlvar untouched.
    if (!DescriptorUsable(descriptor)) {
        return "(bad version=" + std::to_string(descriptor->version) +
               " sqln=" + std::to_string(descriptor->sqln) +
               " sqld=" + std::to_string(descriptor->sqld) + ")";
    }
    std::string text = "[";
    for (int i = 0; i < descriptor->sqld; ++i) {
        if (i > 0)
            text += ",";
        text += InputText(descriptor->sqlvar[i]);
    }
    return text + "]";
}

// --- Status vectors -----------------------------------------------------------------------

ISC_STATUS WriteError(ISC_STATUS* status, ErrorText error) {
    Server& server = TheServer();
    // Taken before the push, so it is the index that the error is about to get.
    const ISC_STATUS number = static_cast<ISC_STATUS>(server.errors.size());
    server.errors.push_back(std::move(error));
    // Refers to the stored copy, because error has been moved from by now.
    const std::vector<std::string>& lines = server.errors.back().lines;
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines.size() && i < kMaxLines; ++i) {
        status[at++] = isc_arg_gds;
        // The second line (i = 1) of error number 2 gets 0x40000000 + 2 * 16 + 1 = 0x40000021.
        // Decode undoes the same sum.
        status[at++] = kCodeBase + number * kLinesPerError + static_cast<ISC_STATUS>(i);
    }
    // These follow the message lines, so status[1] stays the first line's code, which isc_sqlcode
    // needs to find the error.
    if (server.errors.back().gdsCode != 0) {
        status[at++] = isc_arg_gds;
        status[at++] = server.errors.back().gdsCode;
    }
    if (server.errors.back().osError != 0) {
        status[at++] = isc_arg_unix;
        status[at++] = server.errors.back().osError;
    }
    status[at] = isc_arg_end;
    return status[1];
}

// Finds the message line that code stands for; null when it is not one of this library's.
const ErrorText* Decode(ISC_STATUS code, std::size_t* line) {
    const Server& server = TheServer();
    if (code < kCodeBase)
        return nullptr;
    // For 0x40000021 the offset is 33: 33 / 16 = 2 is the error's number and 33 % 16 = 1 its line.
    const std::size_t number = static_cast<std::size_t>((code - kCodeBase) / kLinesPerError);
    *line = static_cast<std::size_t>((code - kCodeBase) % kLinesPerError);
    // A code above kCodeBase need not be one handed out since the last reset, so both the number
    // and the line are checked before they are used as indexes.
    if (number >= server.errors.size() || *line >= server.errors[number].lines.size()) {
        return nullptr;
    }
    return &server.errors[number];
}

// Every entry point that reports through a status vector ends here or in Refuse, and both clear
// callTransaction. Otherwise a later call that belongs to no transaction, such as an attach, could
// mark the wrong one when it fails.
ISC_STATUS Succeed(ISC_STATUS* status, const std::string& line) {
    TheServer().callTransaction = 0;
    TheServer().log += line + "\n";
    // The form of success: a gds argument with code 0. fb_interpret and isc_sqlcode test status[1]
    // for that 0.
    status[0] = isc_arg_gds;
    status[1] = 0;
    status[2] = isc_arg_end;
    return 0;
}

ISC_STATUS Refuse(ISC_STATUS* status, const std::string& line, ErrorText error) {
    Server& server = TheServer();
    // The handle comes straight from the caller and may be stale or unknown. Indexing work without
    // this test would create an entry for a transaction that does not exist.
    if (server.callTransaction != 0 && server.transactions.count(server.callTransaction) != 0)
        server.work[server.callTransaction].callFailed = true;
    server.callTransaction = 0;
    server.log += line + " -> error\n";
    return WriteError(status, std::move(error));
}

// The error of a failure due at the nth call of entry: "{call}" in its lines becomes
// "<entry> #<nth>".
ErrorText DueError(const ErrorText& error, const char* entry, int nth) {
    // Works on a copy, since a lasting failure needs its "{call}" again for the next call, which
    // has another number.
    ErrorText due = error;
    const std::string call = std::string(entry) + " #" + std::to_string(nth);
    for (std::string& line : due.lines) {
        // The 6 is the length of "{call}". The loop ends because the replacement, for example
        // "execute #3", does not contain the placeholder again.
        for (std::size_t at; (at = line.find("{call}")) != std::string::npos;)
            line.replace(at, 6, call);
    }
    return due;
}

// Counts a call of entry against the pending failures; fails the call when one is due.
bool FailureDue(const char* entry, ErrorText* error) {
    Server& server = TheServer();
    // Counted whether or not a failure is pending. nth therefore runs from the last reset, while a
    // failure's remaining runs from the moment it was set.
    const int nth = ++server.calls[entry];
    std::vector<PendingFailure>& failures = server.failures;
    bool due = false;
    for (auto it = failures.begin(); it != failures.end();) {
        if (it->entry != entry && it->entry != "*") {
            ++it;
            continue;
        }
        // Set for the second call from now, a failure has 2 here at the first call, drops to 1 and
        // lets the call pass; at the second call it is due.
        if (it->remaining > 1) {
            --it->remaining;
            ++it;
            continue;
        }
        // When several failures fall due at one call, the one set first supplies the error. The
        // others are still used up by this call rather than put off to the next.
        if (!due) {
            *error = DueError(it->error, entry, nth);
            due = true;
        }
        // Staying at 1 keeps it due at each later matching call.
        if (it->lasting) {
            it->remaining = 1;
            ++it;
        } else {
            it = failures.erase(it);
        }
    }
    return due;
}

// Cuts at "|": "a|b" gives two lines. Empty parts are kept, so "" gives one empty line and "a|"
// ends with one; AddFailure relies on this to refuse them.
std::vector<std::string> SplitMessage(const char* text) {
    std::vector<std::string> lines;
    std::string current;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '|') {
            lines.push_back(current);
            current.clear();
        } else {
            current += *c;
        }
    }
    lines.push_back(current);
    return lines;
}

// --- The pretended server's own refusals --------------------------------------------------

ErrorText BadDatabase() {
    return {{"invalid database handle (no active connection)"}, -904};
}
ErrorText BadTransaction() {
    return {{"invalid transaction handle (expecting explicit transaction start)"}, -901};
}
ErrorText BadStatement() {
    return {{"Attempt to execute an unprepared dynamic SQL statement."}, -901};
}
ErrorText BadDescriptor() {
    return {
        {"Dynamic SQL Error", "SQL error code = -804", "Incorrect values within SQLDA structure"},
        -804};
}
ErrorText DsqlError(long sqlcode, const std::string& detail) {
    return {{"Dynamic SQL Error", "SQL error code = " + std::to_string(sqlcode), detail}, sqlcode};
}

// Looks up the handle's value among the live attachments, so a copy of a handle that was detached
// through another variable counts as stale.
bool Attached(const isc_db_handle* db) {
    return db != nullptr && TheServer().attachments.count(*db) != 0;
}

bool TransactionOpen(const isc_tr_handle* tr) {
    return tr != nullptr && TheServer().transactions.count(*tr) != 0;
}

Statement* FindStatement(const isc_stmt_handle* stmt) {
    if (stmt == nullptr)
        return nullptr;
    // The pointer handed out refers into the map. It survives the adding of other statements but
    // not the erasing of this one.
    auto it = TheServer().statements.find(*stmt);
    return it == TheServer().statements.end() ? nullptr : &it->second;
}

// Makes the call being made one of transaction tr's, so that its failure marks tr.
void CallIn(const isc_tr_handle* tr) {
    // The handle is noted unchecked; Refuse decides whether it names an open transaction. Callers
    // do this before FailureDue, so that an injected failure marks the transaction as well.
    TheServer().callTransaction = tr != nullptr ? *tr : 0;
}

// Makes the call being made one of the transaction that stmt was last prepared in.
void CallOn(const isc_stmt_handle* stmt) {
    // The calls that use this have no transaction argument, so the statement has to supply one. An
    // unknown statement gives 0, which marks nothing.
    const Statement* statement = FindStatement(stmt);
    TheServer().callTransaction = statement != nullptr ? statement->transaction : 0;
}

bool TransactionCovers(isc_tr_handle tr, isc_db_handle db) {
    // at() throws for an unknown transaction, so callers test TransactionOpen first in the same
    // condition.
    const auto& databases = TheServer().transactions.at(tr);
    return std::find(databases.begin(), databases.end(), db) != databases.end();
}

// The number of "?" markers in a statement text, outside quotes and comments.
int CountMarkers(const std::string& text) {
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            // A doubled quote needs no case of its own: in 'it''s ?' the first literal ends at the
            // second quote and the next quote opens another, so the "?" stays inside a literal. An
            // unclosed literal runs to the end of the text.
            const std::size_t end = text.find(c, i + 1);
            i = end == std::string::npos ? text.size() : end;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            const std::size_t end = text.find('\n', i);
            i = end == std::string::npos ? text.size() : end;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 1;
        } else if (c == '?') {
            ++count;
        }
    }
    return count;
}

// The statement type a server reports for text, judged by its first word.
int TypeOfText(const std::string& text) {
    // Opening brackets are skipped too, so "(select ..." is a select. For blank text the result is
    // npos, which fails the loop's test and leaves word empty.
    std::size_t at = text.find_first_not_of(" \t\r\n(");
    std::string word;
    while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(text[at++])));
    }
    if (word == "select" || word == "with")
        return isc_info_sql_stmt_select;
    if (word == "insert")
        return isc_info_sql_stmt_insert;
    if (word == "update")
        return isc_info_sql_stmt_update;
    if (word == "delete")
        return isc_info_sql_stmt_delete;
    if (word == "execute")
        return isc_info_sql_stmt_exec_procedure;
    // The answer for any other first word, such as create, alter or set, and for text that begins
    // with a comment, where no word is found.
    return isc_info_sql_stmt_ddl;
}

// Holds items of a single byte. TpbWellFormed moves on one byte at a time, so an item that carries
// a length and a value would need that loop changed, not just another case.
bool KnownTpbItem(unsigned char item) {
    switch (item) {
        case isc_tpb_consistency:
        case isc_tpb_concurrency:
        case isc_tpb_shared:
        case isc_tpb_protected:
        case isc_tpb_exclusive:
        case isc_tpb_wait:
        case isc_tpb_nowait:
        case isc_tpb_read:
        case isc_tpb_write:
        case isc_tpb_read_committed:
        case isc_tpb_autocommit:
        case isc_tpb_rec_version:
        case isc_tpb_no_rec_version:
        case isc_tpb_restart_requests:
        case isc_tpb_no_auto_undo:
            return true;
        default:
            return false;
    }
}

bool TpbWellFormed(const char* tpb, int length) {
    // An empty block is valid even with a null pointer, so this test must come before the one for
    // null.
    if (length == 0)
        return true;
    if (tpb == nullptr || length < 0)
        return false;
    const unsigned char version = static_cast<unsigned char>(tpb[0]);
    if (version != isc_tpb_version3 && version != isc_tpb_version1)
        return false;
    // Starts after the version byte. A version followed by read_committed, rec_version and nowait
    // is thus a good block of length 4, and a version alone is good as well.
    for (int i = 1; i < length; ++i) {
        if (!KnownTpbItem(static_cast<unsigned char>(tpb[i])))
            return false;
    }
    return true;
}

bool DpbWellFormed(const char* dpb, int length) {
    if (length == 0)
        return true;
    if (dpb == nullptr || length < 0 || static_cast<unsigned char>(dpb[0]) != isc_dpb_version1) {
        return false;
    }
    int at = 1;
    while (at < length) {
        // An item has a tag byte and a length byte before its value, so both must lie inside the
        // block before the length is read.
        if (at + 2 > length)
            return false;
        at += 2 + static_cast<unsigned char>(dpb[at + 1]);
    }
    // Catches a last value that runs past the end. A version, a tag, a length of 6 and six bytes
    // make 9, and at goes from 1 to 1 + 2 + 6 = 9; were the block one byte shorter, at would end
    // at 9 against 8.
    return at == length;
}

// Ends transaction tr on the server, closing the cursors that were opened in it.
void EndTransaction(isc_tr_handle tr) {
    // Shared by commit and rollback. Anything still needed from the transaction's work must be
    // read before this call, which erases it.
    Server& server = TheServer();
    ++server.transactionCount.givenBack;
    server.transactions.erase(tr);
    server.work.erase(tr);
    for (auto& [handle, statement] : server.statements) {
        // The statement stays prepared and can be executed again in another transaction that
        // covers its attachment.
        if (statement.cursorOpen && statement.cursorTransaction == tr)
            statement.cursorOpen = false;
    }
}

// The element of the vector that isc_start_multiple reads, laid out as the client lays it out.
struct TransactionExistenceBlock {
    // isc_start_multiple casts its untyped pointer to an array of these, so the order and the
    // types of the three members are a contract with the caller and must not change on one side
    // alone.
    isc_db_handle* database;
    int tpbLength;
    const char* tpb;
};

}  // namespace

// --- Control functions --------------------------------------------------------------------

void fake_reset(void) {
    // Handles and error numbers start over too. A handle or status vector kept from before a reset
    // may match a new one by number, so neither should be used afterwards.
    TheServer() = Server();
}

const char* fake_log(void) {
    Server& server = TheServer();
    // The returned text shows the log at this moment. It stays valid until the next fake_log or
    // fake_reset.
    server.logCopy = server.log;
    return server.logCopy.c_str();
}

void fake_clear_log(void) {
    // Clears the text alone: call counters, pending failures and open handles stay, so the numbers
    // put in for "{call}" go on from where they were.
    TheServer().log.clear();
}

void fake_set_dialect(int dialect) {
    TheServer().dialect = dialect;
}

void fake_set_statement_type(int type) {
    // Read when a statement is prepared, so statements that are already prepared keep the type
    // they have.
    TheServer().statementType = type;
}

void fake_set_bind_nullable(int nullable) {
    TheServer().bindNullable = nullable != 0;
}

void fake_set_integer_result(long long value, int isNull) {
    TheServer().integerResult = value;
    TheServer().integerNull = isNull != 0;
}

int fake_fail(const char* entry, int nthCallFromNow, const char* messageLines, long sqlcode) {
    return fake_fail_with_codes(entry, nthCallFromNow, messageLines, sqlcode, 0, 0);
}

namespace {

int AddFailure(const char* entry, bool anyEntry, int nthCallFromNow, bool lasting,
               const char* messageLines, long sqlcode, long gdsCode, long osError) {
    // Returns -1 with nothing set for a request that can't be carried out, so a test that
    // misspells an entry notices it instead of waiting for a failure that never comes. On success
    // it returns 0.
    if (entry == nullptr || messageLines == nullptr || nthCallFromNow < 1)
        return -1;
    const bool known = (anyEntry && std::strcmp(entry, "*") == 0) ||
                       std::any_of(std::begin(kEntries), std::end(kEntries),
                                   [&](const char* name) { return std::strcmp(name, entry) == 0; });
    if (!known)
        return -1;
    std::vector<std::string> lines = SplitMessage(messageLines);
    // Each extra code takes a pair of slots just as a line does: seven lines with both codes make
    // nine and fit, eight with both make ten and are refused.
    const std::size_t extra = (gdsCode != 0 ? 1 : 0) + (osError != 0 ? 1 : 0);
    if (lines.size() + extra > kMaxLines)
        return -1;
    for (const std::string& line : lines) {
        // fb_interpret returns the length of the line it writes, and a length of 0 also means that
        // there are no more messages. An empty line would cut off those after it.
        if (line.empty())
            return -1;
    }
    TheServer().failures.push_back(
        {entry, nthCallFromNow, lasting, {std::move(lines), sqlcode, gdsCode, osError}});
    return 0;
}

}  // namespace

int fake_fail_with_codes(const char* entry, int nthCallFromNow, const char* messageLines,
                         long sqlcode, long gdsCode, long osError) {
    return AddFailure(entry, false, nthCallFromNow, false, messageLines, sqlcode, gdsCode, osError);
}

int fake_fail_from(const char* entry, int nthCallFromNow, const char* messageLines, long sqlcode) {
    // Passes true for anyEntry, so "*" is accepted here alone. With "*" the count runs over calls
    // of all the entries in kEntries together, and from the nth on they fail until the reset.
    return AddFailure(entry, true, nthCallFromNow, true, messageLines, sqlcode, 0, 0);
}

int fake_count_open(const char* kind) {
    // Counts what is live on the pretended server, so statements that ended with their attachment
    // are gone from this number although the caller never dropped them.
    const Server& server = TheServer();
    if (kind == nullptr)
        return -1;
    if (std::strcmp(kind, "attachment") == 0)
        return static_cast<int>(server.attachments.size());
    if (std::strcmp(kind, "transaction") == 0)
        return static_cast<int>(server.transactions.size());
    if (std::strcmp(kind, "statement") == 0)
        return static_cast<int>(server.statements.size());
    return -1;
}

namespace {

const HandleCount* CountOf(const char* kind) {
    const Server& server = TheServer();
    if (kind == nullptr)
        return nullptr;
    if (std::strcmp(kind, "attachment") == 0)
        return &server.attachmentCount;
    if (std::strcmp(kind, "transaction") == 0)
        return &server.transactionCount;
    if (std::strcmp(kind, "statement") == 0)
        return &server.statementCount;
    return nullptr;
}

}  // namespace

int fake_count_given(const char* kind) {
    const HandleCount* count = CountOf(kind);
    return count != nullptr ? count->given : -1;
}

int fake_count_given_back(const char* kind) {
    const HandleCount* count = CountOf(kind);
    return count != nullptr ? count->givenBack : -1;
}

void fake_set_schema_present(const char* database, long long objectCount) {
    // Has two effects for attachments made under this name: isc_dsql_execute refuses schema
    // statements, and a select through isc_dsql_execute2 returns objectCount in place of the
    // integer result.
    TheServer().presentSchemas[database != nullptr ? database : ""] = objectCount;
}

int fake_count_committed(const char* database, int statementType) {
    const auto& committed = TheServer().committed;
    // Looks up with find, so asking about a database or type without commits gives 0 and adds no
    // entry.
    const auto it = committed.find({database != nullptr ? database : "", statementType});
    return it == committed.end() ? 0 : it->second;
}

int fake_count_commits_after_failure(void) {
    return TheServer().commitsAfterFailure;
}

int fake_run_shutdown_callbacks(int mask, int reason) {
    // A copy: a callback may register again.
    const auto callbacks = TheServer().shutdownCallbacks;
    int result = 0;
    for (const auto& [callback, registeredMask] : callbacks) {
        // A registration whose mask was cleared to 0 shares no bit with any mask and is skipped. A
        // refusal does not end the loop: the remaining callbacks still run and the result stays 1.
        if ((registeredMask & mask) != 0 && callback.first(reason, mask, callback.second) != 0)
            result = 1;
    }
    return result;
}

// --- Entry points of the client library ---------------------------------------------------
// Each records its line, then fails when a failure set with fake_fail is due or when a server
// would refuse the call (unknown or stale handle, open transactions at detach, a malformed
// parameter block or descriptor, an open cursor); a failed call changes nothing. Otherwise it
// acts as the server would and reports success in the status vector.

ISC_STATUS isc_attach_database(ISC_STATUS* status, short nameLength, const ISC_SCHAR* name,
                               isc_db_handle* db, short dpbLength, const ISC_SCHAR* dpb) {
    // A length of 0 means that the name ends at its null character.
    const std::size_t length =
        nameLength > 0 ? static_cast<std::size_t>(nameLength) : (name ? std::strlen(name) : 0);
    std::string line = "attach name=" + Escape(name, length) +
                       " dpb=" + Hex(dpb, dpbLength > 0 ? static_cast<std::size_t>(dpbLength) : 0);
    ErrorText error;
    if (FailureDue("attach", &error))
        return Refuse(status, line, error);
    // The variable must hold 0 on entry, so that a handle still in use is not overwritten and
    // lost.
    if (db == nullptr || *db != 0)
        return Refuse(status, line, BadDatabase());
    if (!DpbWellFormed(dpb, dpbLength)) {
        return Refuse(status, line, {{"unrecognized database parameter block"}, -902});
    }
    Server& server = TheServer();
    *db = server.nextHandle++;
    ++server.attachmentCount.given;
    server.attachments.insert(*db);
    server.attachmentNames[*db] = std::string(name != nullptr ? name : "", length);
    // The new handle goes into the log, which lets a test match later lines to this attachment.
    return Succeed(status, line + " -> " + std::to_string(*db));
}

ISC_STATUS isc_detach_database(ISC_STATUS* status, isc_db_handle* db) {
    const std::string line = "detach db=" + HandleText(db);
    ErrorText error;
    if (FailureDue("detach", &error))
        return Refuse(status, line, error);
    if (!Attached(db))
        return Refuse(status, line, BadDatabase());
    Server& server = TheServer();
    int open = 0;
    for (const auto& [tr, databases] : server.transactions) {
        // Adds one for each transaction, even one that lists this attachment twice, so the message
        // gives the number of transactions.
        open += std::count(databases.begin(), databases.end(), *db) > 0 ? 1 : 0;
    }
    if (open > 0) {
        return Refuse(status, line,
                      {{"cannot disconnect database with open transactions (" +
                        std::to_string(open) + " active)"},
                       -901});
    }
    // The attachment's statements end with it, and their handle variables are cleared.
    for (auto it = server.statements.begin(); it != server.statements.end();) {
        if (it->second.database != *db) {
            ++it;
            continue;
        }
        // After this the caller's variables hold 0, and the owner of a statement can see that
        // there is nothing left to drop.
        if (it->second.variable != nullptr)
            *it->second.variable = 0;
        it = server.statements.erase(it);
    }
    // Both removals need the handle's value, which is why the caller's variable is cleared after
    // them.
    server.attachments.erase(*db);
    server.attachmentNames.erase(*db);
    ++server.attachmentCount.givenBack;
    *db = 0;
    return Succeed(status, line);
}

ISC_STATUS isc_database_info(ISC_STATUS* status, isc_db_handle* db, short itemLength,
                             const ISC_SCHAR* items, short bufferLength, ISC_SCHAR* buffer) {
    const std::size_t count = itemLength > 0 ? static_cast<std::size_t>(itemLength) : 0;
    const std::string line = "database_info db=" + HandleText(db) + " items=" + Hex(items, count);
    ErrorText error;
    if (FailureDue("database_info", &error))
        return Refuse(status, line, error);
    if (!Attached(db))
        return Refuse(status, line, BadDatabase());

    // The reply is put together in full and then measured, so the caller's buffer never receives
    // part of an item. For dialect 3 it is five bytes: the item, the length 1 in two bytes with
    // the low one first, 3, and the end mark.
    std::string reply;
    const int dialect = TheServer().dialect;
    for (std::size_t i = 0; i < count; ++i) {
        if (static_cast<unsigned char>(items[i]) == isc_info_db_sql_dialect && dialect > 0) {
            reply += static_cast<char>(isc_info_db_sql_dialect);
            reply += '\x01';
            reply += '\x00';
            reply += static_cast<char>(dialect);
        }
    }
    reply += static_cast<char>(isc_info_end);
    const std::size_t room = bufferLength > 0 ? static_cast<std::size_t>(bufferLength) : 0;
    // A reply that does not fit is replaced by the single truncation mark, and with no room at all
    // nothing is written.
    if (reply.size() > room) {
        reply.assign(1, static_cast<char>(isc_info_truncated));
        if (room == 0)
            reply.clear();
    }
    std::memcpy(buffer, reply.data(), reply.size());
    return Succeed(status, line);
}

ISC_STATUS isc_start_multiple(ISC_STATUS* status, isc_tr_handle* tr, short count, void* vector) {
    const auto* blocks = static_cast<const TransactionExistenceBlock*>(vector);
    std::string line = "start_multiple count=" + std::to_string(count);
    for (short i = 0; i < count && blocks != nullptr; ++i) {
        const TransactionExistenceBlock& block = blocks[i];
        line += " db=" + HandleText(block.database) + " tpb=";
        line += block.tpb == nullptr
                    ? std::string("(none)")
                    : Hex(block.tpb,
                          block.tpbLength > 0 ? static_cast<std::size_t>(block.tpbLength) : 0);
        line += " length=" + std::to_string(block.tpbLength);
    }
    ErrorText error;
    if (FailureDue("start_multiple", &error))
        return Refuse(status, line, error);
    if (tr == nullptr || *tr != 0 || count < 1 || blocks == nullptr) {
        return Refuse(status, line, BadTransaction());
    }
    // All the blocks are checked before a handle is given out, so a bad second block leaves no
    // half-started transaction behind.
    std::vector<isc_db_handle> databases;
    for (short i = 0; i < count; ++i) {
        if (!Attached(blocks[i].database))
            return Refuse(status, line, BadDatabase());
        if (!TpbWellFormed(blocks[i].tpb, blocks[i].tpbLength)) {
            return Refuse(status, line, {{"invalid format for transaction parameter block"}, -901});
        }
        databases.push_back(*blocks[i].database);
    }
    Server& server = TheServer();
    *tr = server.nextHandle++;
    ++server.transactionCount.given;
    server.transactions[*tr] = databases;
    return Succeed(status, line + " -> " + std::to_string(*tr));
}

ISC_STATUS isc_commit_transaction(ISC_STATUS* status, isc_tr_handle* tr) {
    const std::string line = "commit tr=" + HandleText(tr);
    CallIn(tr);
    ErrorText error;
    if (FailureDue("commit", &error))
        return Refuse(status, line, error);
    if (!TransactionOpen(tr))
        return Refuse(status, line, BadTransaction());
    Server& server = TheServer();
    // Indexing makes an empty record for a transaction in which nothing was noted. The reference
    // ends with EndTransaction, so both uses of it come before that call.
    const TransactionWork& work = server.work[*tr];
    // Counted when the commit goes through, not when it is attempted. A commit that failed marks
    // the transaction itself, so repeating it with success is counted here too.
    if (work.callFailed)
        ++server.commitsAfterFailure;
    for (const auto& [db, type] : work.executed)
        ++server.committed[{server.attachmentNames[db], type}];
    EndTransaction(*tr);
    *tr = 0;
    return Succeed(status, line);
}

ISC_STATUS isc_rollback_transaction(ISC_STATUS* status, isc_tr_handle* tr) {
    const std::string line = "rollback tr=" + HandleText(tr);
    CallIn(tr);
    ErrorText error;
    if (FailureDue("rollback", &error))
        return Refuse(status, line, error);
    if (!TransactionOpen(tr))
        return Refuse(status, line, BadTransaction());
    EndTransaction(*tr);
    *tr = 0;
    return Succeed(status, line);
}

ISC_STATUS isc_dsql_alloc_statement2(ISC_STATUS* status, isc_db_handle* db, isc_stmt_handle* stmt) {
    const std::string line = "alloc_statement2 db=" + HandleText(db);
    ErrorText error;
    if (FailureDue("alloc_statement2", &error))
        return Refuse(status, line, error);
    if (!Attached(db))
        return Refuse(status, line, BadDatabase());
    if (stmt == nullptr || *stmt != 0)
        return Refuse(status, line, {{"invalid statement handle"}, -901});
    Server& server = TheServer();
    *stmt = server.nextHandle++;
    ++server.statementCount.given;
    // The first indexing creates the record, still unprepared; until a prepare succeeds, execute
    // and the describe calls refuse it.
    server.statements[*stmt].database = *db;
    server.statements[*stmt].variable = stmt;
    return Succeed(status, line + " -> " + std::to_string(*stmt));
}

ISC_STATUS isc_dsql_prepare(ISC_STATUS* status, isc_tr_handle* tr, isc_stmt_handle* stmt,
                            unsigned short length, const ISC_SCHAR* text, unsigned short dialect,
                            XSQLDA* output) {
    // As with attach, 0 stands for text that ends at its null character. The log shows the length
    // that was passed, so the two ways of calling can be told apart.
    const std::size_t size = length > 0 ? length : (text ? std::strlen(text) : 0);
    const std::string sql = text == nullptr ? std::string() : std::string(text, size);
    const std::string line = "prepare stmt=" + HandleText(stmt) + " tr=" + HandleText(tr) +
                             " dialect=" + std::to_string(dialect) +
                             " length=" + std::to_string(length) +
                             " text=" + Escape(sql.data(), sql.size());
    CallIn(tr);
    ErrorText error;
    if (FailureDue("prepare", &error))
        return Refuse(status, line, error);
    Statement* statement = FindStatement(stmt);
    if (statement == nullptr)
        return Refuse(status, line, {{"invalid statement handle"}, -901});
    // A null or zero transaction is let through. One that is named must be open and must cover the
    // statement's own attachment, not just any.
    if (tr != nullptr && *tr != 0 &&
        (!TransactionOpen(tr) || !TransactionCovers(*tr, statement->database))) {
        return Refuse(status, line, BadTransaction());
    }
    if (dialect < 1 || dialect > 3) {
        return Refuse(status, line, DsqlError(-901, "Unsupported SQL dialect"));
    }
    if (sql.find_first_not_of(" \t\r\n") == std::string::npos) {
        return Refuse(status, line, DsqlError(-104, "Unexpected end of command"));
    }
    if (output != nullptr && output->version != SQLDA_VERSION1) {
        return Refuse(status, line, BadDescriptor());
    }
    const int configured = TheServer().statementType;
    // The record changes from here on, after the last check, so a refused prepare leaves the
    // previous text, type and cursor as they were.
    statement->prepared = true;
    statement->text = sql;
    statement->type = configured != 0 ? configured : TypeOfText(sql);
    statement->markers = CountMarkers(sql);
    statement->cursorOpen = false;
    statement->transaction = tr != nullptr ? *tr : 0;
    // Gives the number of columns and nothing about them; isc_dsql_describe fills in the column
    // itself.
    if (output != nullptr)
        output->sqld = statement->type == isc_info_sql_stmt_select ? 1 : 0;
    return Succeed(status, line);
}

ISC_STATUS isc_dsql_sql_info(ISC_STATUS* status, isc_stmt_handle* stmt, short itemLength,
                             const ISC_SCHAR* items, short bufferLength, ISC_SCHAR* buffer) {
    const std::size_t count = itemLength > 0 ? static_cast<std::size_t>(itemLength) : 0;
    const std::string line = "sql_info stmt=" + HandleText(stmt) + " items=" + Hex(items, count);
    CallOn(stmt);
    ErrorText error;
    if (FailureDue("sql_info", &error))
        return Refuse(status, line, error);
    const Statement* statement = FindStatement(stmt);
    if (statement == nullptr || !statement->prepared)
        return Refuse(status, line, BadStatement());

    // Same layout as the database reply, with a four-byte value, low byte first. For a select,
    // type 1, the value is 01 00 00 00 and the reply takes 1 + 2 + 4 + 1 = 8 bytes; a smaller
    // buffer gets the truncation mark.
    std::string reply;
    for (std::size_t i = 0; i < count; ++i) {
        if (static_cast<unsigned char>(items[i]) == isc_info_sql_stmt_type) {
            reply += static_cast<char>(isc_info_sql_stmt_type);
            reply += '\x04';
            reply += '\x00';
            for (int byte = 0; byte < 4; ++byte) {
                reply += static_cast<char>((statement->type >> (8 * byte)) & 0xff);
            }
        }
    }
    reply += static_cast<char>(isc_info_end);
    const std::size_t room = bufferLength > 0 ? static_cast<std::size_t>(bufferLength) : 0;
    if (reply.size() > room) {
        reply.assign(1, static_cast<char>(isc_info_truncated));
        if (room == 0)
            reply.clear();
    }
    std::memcpy(buffer, reply.data(), reply.size());
    return Succeed(status, line);
}

ISC_STATUS isc_dsql_describe(ISC_STATUS* status, isc_stmt_handle* stmt, unsigned short dialect,
                             XSQLDA* output) {
    std::string line = "describe stmt=" + HandleText(stmt) + " dialect=" + std::to_string(dialect) +
                       " sqln=" + (output ? std::to_string(output->sqln) : std::string("(null)"));
    CallOn(stmt);
    ErrorText error;
    if (FailureDue("describe", &error))
        return Refuse(status, line, error);
    const Statement* statement = FindStatement(stmt);
    if (statement == nullptr || !statement->prepared)
        return Refuse(status, line, BadStatement());
    if (output == nullptr || output->version != SQLDA_VERSION1) {
        return Refuse(status, line, BadDescriptor());
    }
    // Set even when the descriptor has no room, so that a caller who finds sqld above sqln can
    // enlarge it and ask again.
    output->sqld = statement->type == isc_info_sql_stmt_select ? 1 : 0;
    if (output->sqld == 1 && output->sqln >= 1) {
        XSQLVAR& column = output->sqlvar[0];
        // A select is described as one nullable 64-bit column. isc_dsql_execute2 accepts this type
        // and length as they stand, so a caller can bind straight from the description.
        column.sqltype = SQL_INT64 | 1;
        column.sqlscale = 0;
        column.sqlsubtype = 0;
        column.sqllen = 8;
        std::strcpy(column.sqlname, "VALUE");
        column.sqlname_length = 5;
    }
    return Succeed(status, line + " -> sqld=" + std::to_string(output->sqld));
}

#ifndef FAKE_OMIT_DESCRIBE_BIND
// Built with FAKE_OMIT_DESCRIBE_BIND, the library does not define this function, so a lookup by
// name fails as it would with a client that lacks it.
ISC_STATUS isc_dsql_describe_bind(ISC_STATUS* status, isc_stmt_handle* stmt, unsigned short dialect,
                                  XSQLDA* input) {
    std::string line = "describe_bind stmt=" + HandleText(stmt) +
                       " dialect=" + std::to_string(dialect) +
                       " sqln=" + (input ? std::to_string(input->sqln) : std::string("(null)"));
    CallOn(stmt);
    ErrorText error;
    if (FailureDue("describe_bind", &error))
        return Refuse(status, line, error);
    const Statement* statement = FindStatement(stmt);
    if (statement == nullptr || !statement->prepared)
        return Refuse(status, line, BadStatement());
    if (input == nullptr || input->version != SQLDA_VERSION1) {
        return Refuse(status, line, BadDescriptor());
    }
    input->sqld = static_cast<ISC_SHORT>(statement->markers);
    // sqld reports all the markers, but just the entries that exist are filled. With three markers
    // and room for one, sqld is 3 and one entry is written.
    const int filled = std::min<int>(input->sqld, input->sqln);
    for (int i = 0; i < filled; ++i) {
        XSQLVAR& var = input->sqlvar[i];
        // Parameters are described alike whatever the statement says, as varying text of length 1.
        // InputMatches does not compare the values with this, so the caller may bind another type
        // or length.
        var.sqltype = static_cast<ISC_SHORT>(SQL_VARYING | (TheServer().bindNullable ? 1 : 0));
        var.sqlscale = 0;
        var.sqlsubtype = 0;
        var.sqllen = 1;
        var.sqlname_length = 0;
    }
    return Succeed(status, line + " -> sqld=" + std::to_string(input->sqld));
}
#endif

namespace {

// Checks the input values against the prepared statement as a server does before executing.
bool InputMatches(const Statement& statement, const XSQLDA* input) {
    // Leaving out the descriptor is fine for a statement without markers and a mismatch for one
    // with them.
    if (input == nullptr)
        return statement.markers == 0;
    if (!DescriptorUsable(input) || input->sqld != statement.markers)
        return false;
    for (int i = 0; i < input->sqld; ++i) {
        const XSQLVAR& var = input->sqlvar[i];
        const bool nullable = (var.sqltype & 1) != 0;
        // Must come before the next test, which reads the indicator.
        if (nullable && var.sqlind == nullptr)
            return false;
        const bool isNull = nullable && *var.sqlind < 0;
        // A missing buffer is accepted for a null value and for one of length 0, as neither has
        // bytes to read.
        if (!isNull && var.sqldata == nullptr && var.sqllen > 0)
            return false;
        if (var.sqllen < 0)
            return false;
    }
    return true;
}

// The checks that isc_dsql_execute and isc_dsql_execute2 share; null when the call may go on.
const ErrorText* ExecuteRefusal(isc_tr_handle* tr, isc_stmt_handle* stmt, const XSQLDA* input,
                                ErrorText* storage) {
    // The first reason that applies is the one reported. The order also protects the checks: the
    // transaction must be known to be open before TransactionCovers looks it up, and the statement
    // must exist before its cursor and markers are read.
    Statement* statement = FindStatement(stmt);
    if (statement == nullptr || !statement->prepared) {
        *storage = BadStatement();
    } else if (!TransactionOpen(tr) || !TransactionCovers(*tr, statement->database)) {
        *storage = BadTransaction();
    } else if (statement->cursorOpen) {
        *storage = DsqlError(-502, "Attempt to reopen an open cursor");
    } else if (!InputMatches(*statement, input)) {
        *storage = BadDescriptor();
    } else {
        return nullptr;
    }
    return storage;
}

}  // namespace

ISC_STATUS isc_dsql_execute(ISC_STATUS* status, isc_tr_handle* tr, isc_stmt_handle* stmt,
                            unsigned short dialect, const XSQLDA* input) {
    const std::string line = "execute stmt=" + HandleText(stmt) + " tr=" + HandleText(tr) +
                             " dialect=" + std::to_string(dialect) + " in=" + InputListText(input);
    CallIn(tr);
    ErrorText error;
    if (FailureDue("execute", &error))
        return Refuse(status, line, error);
    if (const ErrorText* refusal = ExecuteRefusal(tr, stmt, input, &error)) {
        return Refuse(status, line, *refusal);
    }
    Statement* statement = FindStatement(stmt);
    Server& server = TheServer();
    // Follows the statement's own attachment, so with two databases attached just the one named in
    // fake_set_schema_present refuses schema statements.
    const auto present = server.presentSchemas.find(server.attachmentNames[statement->database]);
    if (present != server.presentSchemas.end() && statement->type == isc_info_sql_stmt_ddl) {
        // Refuse also marks the transaction, so committing it after this error shows up in
        // fake_count_commits_after_failure.
        return Refuse(status, line,
                      {{"unsuccessful metadata update", "CREATE TABLE BALJU failed",
                        "Table BALJU already exists"},
                       -607});
    }
    // Noted after the last possible refusal, so a statement that failed can't be counted as
    // committed later.
    server.work[*tr].executed.emplace_back(statement->database, statement->type);
    // A select leaves a cursor open. Until it is closed, unprepared, prepared anew or ended with
    // its transaction, executing the statement again is refused with -502.
    statement->cursorOpen = statement->type == isc_info_sql_stmt_select;
    statement->cursorTransaction = *tr;
    return Succeed(status, line);
}

ISC_STATUS isc_dsql_execute2(ISC_STATUS* status, isc_tr_handle* tr, isc_stmt_handle* stmt,
                             unsigned short dialect, const XSQLDA* input, const XSQLDA* output) {
    std::string line = "execute2 stmt=" + HandleText(stmt) + " tr=" + HandleText(tr) +
                       " dialect=" + std::to_string(dialect) + " in=" + InputListText(input) +
                       " out=";
    if (output == nullptr) {
        line += "(none)";
    } else if (!DescriptorUsable(output)) {
        line += "(bad)";
    } else {
        line += "[";
        for (int i = 0; i < output->sqld; ++i) {
            if (i > 0)
                line += ",";
            line += TypeName(output->sqlvar[i].sqltype) + "/" +
                    std::to_string(output->sqlvar[i].sqllen);
        }
        line += "]";
    }
    CallIn(tr);
    ErrorText error;
    if (FailureDue("execute2", &error))
        return Refuse(status, line, error);
    if (const ErrorText* refusal = ExecuteRefusal(tr, stmt, input, &error)) {
        return Refuse(status, line, *refusal);
    }
    const Statement* statement = FindStatement(stmt);
    // A statement that returns no row must come without an output descriptor. Its execution is
    // noted for the commit count just as in isc_dsql_execute.
    if (statement->type != isc_info_sql_stmt_select) {
        if (output != nullptr)
            return Refuse(status, line, BadDescriptor());
        TheServer().work[*tr].executed.emplace_back(statement->database, statement->type);
        return Succeed(status, line);
    }
    // Exactly one column, as isc_dsql_describe reports for a select.
    if (output == nullptr || !DescriptorUsable(output) || output->sqld != 1) {
        return Refuse(status, line, BadDescriptor());
    }
    const XSQLVAR& column = output->sqlvar[0];
    Server& server = TheServer();
    const auto present = server.presentSchemas.find(server.attachmentNames[statement->database]);
    // A database set up as having its schema answers with its own object count; others give the
    // value from fake_set_integer_result.
    const long long result =
        present != server.presentSchemas.end() ? present->second : server.integerResult;
    const bool nullable = (column.sqltype & 1) != 0;
    // Checked before anything is written. A nullable column needs its indicator even when the
    // result is not null, since 0 is stored there in that case.
    if (column.sqldata == nullptr || (nullable && column.sqlind == nullptr)) {
        return Refuse(status, line, BadDescriptor());
    }
    // A null can be reported through the indicator alone, so a column bound as not nullable has no
    // way to receive it.
    if (server.integerNull && !nullable) {
        return Refuse(status, line, DsqlError(-804, "Data type unknown"));
    }
    const int base = column.sqltype & ~1;
    // Type and length must agree: 8 bytes for SQL_INT64 or 4 for SQL_LONG. memcpy is used because
    // sqldata is a plain byte pointer that need not be aligned for an integer.
    if (base == SQL_INT64 && column.sqllen == 8) {
        const ISC_INT64 value = result;
        std::memcpy(column.sqldata, &value, sizeof value);
    } else if (base == SQL_LONG && column.sqllen == 4) {
        const ISC_LONG value = static_cast<ISC_LONG>(result);
        std::memcpy(column.sqldata, &value, sizeof value);
    } else {
        return Refuse(status, line, {{"conversion error from string"}, -413});
    }
    if (nullable)
        *column.sqlind = server.integerNull ? -1 : 0;
    // The single row has been delivered by now, so unlike isc_dsql_execute this opens no cursor,
    // and the statement can run again without a close. The select is not noted for the commit
    // count either.
    return Succeed(status, line);
}

ISC_STATUS isc_dsql_free_statement(ISC_STATUS* status, isc_stmt_handle* stmt,
                                   unsigned short option) {
    const std::string line = "free stmt=" + HandleText(stmt) + " option=" + std::to_string(option);
    // Dropping a statement is no work of the transaction it ran in; closing its cursor is.
    if (option != DSQL_drop)
        CallOn(stmt);
    ErrorText error;
    if (FailureDue("free", &error))
        return Refuse(status, line, error);
    Statement* statement = FindStatement(stmt);
    if (statement == nullptr)
        return Refuse(status, line, {{"invalid statement handle"}, -901});
    if (option == DSQL_drop) {
        // The statement pointer is invalid after this line. The variable is cleared last, because
        // its value is the key to erase.
        TheServer().statements.erase(*stmt);
        ++TheServer().statementCount.givenBack;
        *stmt = 0;
    } else if (option == DSQL_close) {
        // Closing needs an open cursor, so a second close, or one after the transaction has ended
        // the cursor, is refused with -501.
        if (!statement->cursorOpen) {
            return Refuse(status, line, DsqlError(-501, "Attempt to reclose a closed cursor"));
        }
        statement->cursorOpen = false;
    } else if (option == DSQL_unprepare) {
        // The handle stays valid, but the statement must be prepared again before it can be
        // described or executed.
        statement->prepared = false;
        statement->cursorOpen = false;
    } else {
        return Refuse(status, line, {{"invalid statement handle"}, -901});
    }
    return Succeed(status, line);
}

// As the client: the callbacks registered for confirmation are asked first, and one that refuses
// stops the shutdown. A shutdown that goes ahead ends every attachment with its transactions,
// rolled back, and its statements. As with Firebird 3's client, the caller's handle variables
// keep their values, and later calls on them are refused as calls on stale handles.
int fb_shutdown(unsigned int timeout, const int reason) {
    const std::string line =
        "shutdown timeout=" + std::to_string(timeout) + " reason=" + std::to_string(reason);
    // This entry has no status argument. The vector just serves Refuse and Succeed, which write
    // the log, and is dropped; the caller sees the return value, 0 or 1.
    ISC_STATUS status[ISC_STATUS_LENGTH];
    ErrorText error;
    if (FailureDue("shutdown", &error)) {
        Refuse(status, line, std::move(error));
        return 1;
    }
    // Runs just the callbacks whose mask includes fb_shut_confirmation. This comes before anything
    // is cleared, so a refused shutdown leaves the attachments usable.
    if (fake_run_shutdown_callbacks(fb_shut_confirmation, reason) != 0) {
        TheServer().log += line + " -> refused\n";
        return 1;
    }
    Server& server = TheServer();
    // Neither the caller's variables nor the given-back counts are touched, and registered
    // callbacks stay. fake_count_open gives 0 for all three kinds afterwards.
    server.attachments.clear();
    server.transactions.clear();
    server.statements.clear();
    Succeed(status, line);
    return 0;
}

ISC_STATUS fb_shutdown_callback(ISC_STATUS* status, FB_SHUTDOWN_CALLBACK callback, const int mask,
                                void* arg) {
    const std::string line = "shutdown_callback mask=" + std::to_string(mask);
    ErrorText error;
    if (FailureDue("shutdown_callback", &error))
        return Refuse(status, line, std::move(error));
    // As the client does: a known callback and argument get the new mask, 0 clearing it.
    auto& callbacks = TheServer().shutdownCallbacks;
    // The callback and its argument together identify a registration, so one function registered
    // for two objects makes two entries.
    const auto known = std::find_if(callbacks.begin(), callbacks.end(), [&](const auto& entry) {
        return entry.first.first == callback && entry.first.second == arg;
    });
    if (known == callbacks.end()) {
        callbacks.push_back({{callback, arg}, mask});
    } else {
        // Masks add up: 1 and then 2 leave 3, and a following 0 leaves 0. The entry keeps its
        // place, so the calling order does not change when it is registered again.
        known->second = mask == 0 ? 0 : (known->second | mask);
    }
    return Succeed(status, line);
}

ISC_LONG fb_interpret(ISC_SCHAR* buffer, unsigned int size, const ISC_STATUS** cursor) {
    if (buffer == nullptr || size == 0 || cursor == nullptr || *cursor == nullptr)
        return 0;
    const ISC_STATUS* at = *cursor;
    // Any other argument ends the walk, be it the end mark or an operating system error number, so
    // the latter is not turned into text here.
    if (at[0] != isc_arg_gds || at[1] == 0)
        return 0;
    std::size_t line = 0;
    const ErrorText* error = Decode(at[1], &line);
    const std::string text =
        error != nullptr ? error->lines[line] : "unknown error code " + std::to_string(at[1]);
    // One byte is kept for the null, and longer text is cut. With a size of 1 the result is an
    // empty string and a return value of 0.
    const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    *cursor = at + 2;
    // Callers repeat the call until it returns 0. The cursor has moved on by one code and its
    // value, so a vector of three lines gives three texts and then 0.
    return static_cast<ISC_LONG>(length);
}

ISC_LONG isc_sqlcode(const ISC_STATUS* status) {
    if (status == nullptr || status[0] != isc_arg_gds || status[1] == 0)
        return 0;
    std::size_t line = 0;
    const ErrorText* error = Decode(status[1], &line);
    // The first code leads to the error and so to its SQL code. A code that this library did not
    // hand out since the reset gives -999.
    return error != nullptr ? static_cast<ISC_LONG>(error->sqlcode) : -999;
}

// --- What the client says of itself --------------------------------------------------------------
// A program asks the client about itself in a child process (db::AskClient), which sees none of
// the control functions' settings, so these answers come from the environment. The version text
// is FAKE_CLIENT_VERSION's, else Firebird 4.0's. The configuration interface is that of the real
// client library FAKE_CLIENT_CONFIGURATION names (a file, or a name the loader finds), so that the
// configuration files are read as a client reads them, include directives and all; without it
// there is none. Each load of this library adds a line to the file FAKE_CLIENT_LOADS names, so
// that a test sees how often a program loaded a client.

namespace {

// Notes the load when this library is loaded, before anything of it is called.
__attribute__((constructor)) void NoteLoad() {
    // The constructor runs while the library is being loaded, when no control function can have
    // been called, so the file name has to come from the environment. Without it, or if the file
    // can't be opened, loading goes on without a note.
    const char* file = std::getenv("FAKE_CLIENT_LOADS");
    if (file == nullptr || file[0] == '\0')
        return;
    // Opened for appending, so loads by several processes gather in one file, and the process
    // number in each line tells them apart.
    std::FILE* out = std::fopen(file, "a");
    if (out == nullptr)
        return;
    std::fprintf(out, "loaded by %ld\n", static_cast<long>(::getpid()));
    std::fclose(out);
}

}  // namespace

void isc_get_client_version(ISC_SCHAR* buffer) {
    // Read at each call, so a change to the environment of the process shows at the next one.
    const char* version = std::getenv("FAKE_CLIENT_VERSION");
    // Callers give room for a version text of Firebird's own, well under 128 bytes.
    std::snprintf(buffer, 128, "%s", version != nullptr ? version : "LI-V6.3.5.3140 Firebird 4.0");
}

extern "C" __attribute__((visibility("default"))) void* fb_get_master_interface() {
    const char* real = std::getenv("FAKE_CLIENT_CONFIGURATION");
    if (real == nullptr || real[0] == '\0')
        return nullptr;
    // RTLD_LOCAL keeps the real client's symbols, many with the same names as those exported here,
    // out of the lookups of libraries loaded later. The handle is left open on purpose of use: the
    // interface returned belongs to that library and needs it loaded.
    void* handle = ::dlopen(real, RTLD_NOW | RTLD_LOCAL);
    // Looking up through the handle finds the real library's function and not the one of the same
    // name here. A library that can't be loaded or lacks the function gives null, the same answer
    // as with no library named.
    void* entry = handle != nullptr ? ::dlsym(handle, "fb_get_master_interface") : nullptr;
    return entry != nullptr ? reinterpret_cast<void* (*)()>(entry)() : nullptr;
}
