// A small Firebird client for tests, written against the client library's C API (ibase.h).
#include "FbProbe.h"

#include <ibase.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace fbtest {

namespace {

// Own transactions and the waiting modes of Begin give up on a lock after this many seconds,
// so a test that locks itself out fails instead of hanging.
constexpr int kLockTimeoutSeconds = 10;

// Names the on-disk structure (major version) that every database file the tests make here must
// have, when set: the tests then run on that kind of file alone, and a configuration that made
// another kind fails the test that made it instead of passing on files it was not meant for.
constexpr char kWantedOdsVariable[] = "NERIVO_TEST_ODS";

// A status vector starts with isc_arg_gds and a code; code 0 there means success, even when
// warnings follow it.
bool Failed(const ISC_STATUS* status) {
    return status[0] == isc_arg_gds && status[1] != 0;
}

// Goes over the vector twice: once by hand to collect every error code, once through fb_interpret
// for the text. Must be given a vector that holds an error, before another client call overwrites
// it.
FbError MakeError(const ISC_STATUS* status) {
    std::vector<long> codes;
    // Each entry is a type tag followed by its values. The tag decides how far to step; a wrong
    // step would take a value for the next tag.
    for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
        const ISC_STATUS type = *p++;
        if (type == isc_arg_warning) {
            break;  // what follows are warnings, not part of the error
        }
        if (type == isc_arg_gds) {
            codes.push_back(static_cast<long>(*p++));
        } else if (type == isc_arg_cstring) {
            p += 2;  // length, then pointer
        } else {
            ++p;  // one value: number, string pointer, SQLSTATE, OS error...
        }
    }
    std::string message;
    char line[1024];
    const ISC_STATUS* cursor = status;
    // fb_interpret gives one line of text per call, moves the cursor on and returns 0 at the end,
    // hence the separate cursor.
    while (fb_interpret(line, sizeof line, &cursor) > 0) {
        if (!message.empty()) {
            message += '\n';
        }
        message += line;
    }
    return FbError(message, std::move(codes), static_cast<int>(isc_sqlcode(status)));
}

void Check(const ISC_STATUS* status) {
    if (Failed(status)) {
        throw MakeError(status);
    }
}

// Doubles single quotes so that `text` can sit between quotes in SQL.
std::string Quoted(const std::string& text) {
    // O'Brien becomes 'O''Brien', the outer quotes included.
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

// Appends one parameter as an item byte, a length byte and the bytes themselves. The single length
// byte is what sets the limit of 255.
void AddDpbString(std::string& dpb, char item, const std::string& value) {
    if (value.size() > 255) {
        throw std::invalid_argument("fbtest::Probe: user or password longer than 255 bytes");
    }
    dpb += item;
    dpb += static_cast<char>(value.size());
    dpb += value;
}

// Builds the transaction parameter block: version, access, isolation, then what to do on a lock
// conflict. The two NoWait modes fail at once; the others wait up to kLockTimeoutSeconds.
std::string MakeTpb(TxMode mode) {
    std::string tpb;
    tpb += static_cast<char>(isc_tpb_version3);
    tpb += static_cast<char>(isc_tpb_write);
    const bool readCommitted = mode == TxMode::ReadCommitted || mode == TxMode::ReadCommittedNoWait;
    if (readCommitted) {
        tpb += static_cast<char>(isc_tpb_read_committed);
        // With rec_version a read takes the newest committed version of a record, even while
        // another transaction has an uncommitted change on it.
        tpb += static_cast<char>(isc_tpb_rec_version);
    } else {
        // A snapshot: the transaction keeps seeing the data as committed when it started.
        tpb += static_cast<char>(isc_tpb_concurrency);
    }
    if (mode == TxMode::ConcurrencyNoWait || mode == TxMode::ReadCommittedNoWait) {
        tpb += static_cast<char>(isc_tpb_nowait);
    } else {
        tpb += static_cast<char>(isc_tpb_wait);
        tpb += static_cast<char>(isc_tpb_lock_timeout);
        // The timeout is a value of 4 bytes, lowest byte first: 10 seconds become 0A 00 00 00.
        tpb += static_cast<char>(4);
        for (int shift = 0; shift < 32; shift += 8) {
            tpb += static_cast<char>((kLockTimeoutSeconds >> shift) & 0xff);
        }
    }
    return tpb;
}

// Starts a transaction on one database, which is what the 1 in the call says. `*tr` must be 0 on
// entry and receives the new handle.
void StartTransaction(isc_db_handle* db, isc_tr_handle* tr, TxMode mode) {
    const std::string tpb = MakeTpb(mode);
    ISC_STATUS_ARRAY status;
    isc_start_transaction(status, tr, 1, db, static_cast<unsigned short>(tpb.size()), tpb.data());
    Check(status);
}

// Ends a transaction whose outcome no longer matters; never throws. A transaction the server
// cannot roll back (lost connection) is dropped on the client side.
void Abandon(isc_tr_handle* tr) noexcept {
    // The client sets a handle to 0 when its transaction ends, so calling this after a successful
    // commit does nothing.
    if (*tr == 0) {
        return;
    }
    ISC_STATUS_ARRAY status;
    if (isc_rollback_transaction(status, tr) != 0 && *tr != 0) {
        fb_disconnect_transaction(status, tr);
    }
    *tr = 0;
}

// A transaction that is rolled back unless committed.
class ScopedTransaction {
  public:
    ScopedTransaction(isc_db_handle* db, TxMode mode) { StartTransaction(db, &handle_, mode); }
    ~ScopedTransaction() { Abandon(&handle_); }
    ScopedTransaction(const ScopedTransaction&) = delete;
    ScopedTransaction& operator=(const ScopedTransaction&) = delete;

    isc_tr_handle* handle() { return &handle_; }
    // A successful commit zeroes handle_ and leaves the destructor nothing to do. After a failed
    // one the handle remains, and the destructor rolls back.
    void Commit() {
        ISC_STATUS_ARRAY status;
        isc_commit_transaction(status, &handle_);
        Check(status);
    }

  private:
    isc_tr_handle handle_ = 0;
};

// A prepared statement handle, dropped on destruction.
class ScopedStatement {
  public:
    explicit ScopedStatement(isc_db_handle* db) {
        ISC_STATUS_ARRAY status;
        isc_dsql_allocate_statement(status, db, &handle_);
        Check(status);
    }
    ~ScopedStatement() {
        if (handle_ != 0) {
            ISC_STATUS_ARRAY status;
            // DSQL_drop releases the whole statement, where DSQL_close would only close its
            // cursor. The status is ignored because a destructor must not throw.
            isc_dsql_free_statement(status, &handle_, DSQL_drop);
        }
    }
    ScopedStatement(const ScopedStatement&) = delete;
    ScopedStatement& operator=(const ScopedStatement&) = delete;

    isc_stmt_handle* handle() { return &handle_; }

  private:
    isc_stmt_handle handle_ = 0;
};

// An output descriptor with a buffer and NULL indicator for every column.
class OutputArea {
  public:
    // Used in steps: the descriptor is made here, a prepare or describe fills in the columns, and
    // Bind then attaches the buffers. Resize wipes the descriptor, so it has to come before the
    // describe and the Bind that count.
    explicit OutputArea(short columns) { Resize(columns); }

    XSQLDA* get() { return reinterpret_cast<XSQLDA*>(storage_.get()); }

    void Resize(short columns) {
        // XSQLDA already includes one column entry, so the descriptor is never made for fewer than
        // one.
        const short n = std::max<short>(columns, 1);
        const size_t bytes = XSQLDA_LENGTH(n);
        storage_.reset(new char[bytes]);
        std::memset(storage_.get(), 0, bytes);
        get()->version = SQLDA_VERSION1;
        get()->sqln = n;
    }

    // Gives every described column a buffer; marks all nullable so the indicator is set.
    void Bind() {
        XSQLDA* da = get();
        // Both vectors get their full size before any address is taken; growing them in the loop
        // would leave earlier columns with dangling pointers.
        buffers_.assign(da->sqld, {});
        indicators_.assign(da->sqld, 0);
        for (short i = 0; i < da->sqld; ++i) {
            XSQLVAR& var = da->sqlvar[i];
            // The extra two bytes hold the length that precedes VARCHAR data: a sqllen of 10 gives
            // 12 bytes. Short types get 8 + 2, so a 2-byte SMALLINT has 10.
            buffers_[i].assign(std::max<size_t>(var.sqllen, 8) + sizeof(short), 0);
            var.sqldata = buffers_[i].data();
            var.sqlind = &indicators_[i];
            // The low bit of sqltype means nullable. ColumnText masks it off again before it
            // compares types.
            var.sqltype |= 1;
        }
    }

  private:
    std::unique_ptr<char[]> storage_;
    std::vector<std::vector<char>> buffers_;
    std::vector<short> indicators_;
};

// Copies the bytes out instead of casting the pointer: the data sits in a char buffer, at an
// offset that need not suit T.
template <typename T>
T Load(const char* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// The number meant is value times 10 to the power of scale, as Firebird stores NUMERIC and
// DECIMAL. With scale -2, 12345 gives "123.45". Done on digits, so no precision is lost to
// floating point.
std::string ScaledToText(int64_t value, int scale) {
    if (scale >= 0) {
        std::string text = std::to_string(value);
        // Scale 2 turns 7 into "700", while 0 stays "0" rather than "000".
        if (value != 0) {
            text.append(static_cast<size_t>(scale), '0');
        }
        return text;
    }
    const bool negative = value < 0;
    // Negating the smallest int64_t would overflow; the unsigned subtraction gives its magnitude,
    // 9223372036854775808, correctly.
    const uint64_t magnitude =
        negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    const size_t places = static_cast<size_t>(-scale);
    // Pads so that one digit is left before the point: 5 with two places becomes "005", then
    // "0.05".
    if (digits.size() <= places) {
        digits.insert(0, places - digits.size() + 1, '0');
    }
    digits.insert(digits.size() - places, ".");
    return negative ? "-" + digits : digits;
}

// Shortest text that reads back as the same value; independent of the C locale.
template <typename Float>
std::string FloatToText(Float value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-Infinity" : "Infinity";
    }
    char text[64];
    // to_chars writes no terminating zero, so the end of the text is taken from result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string DateToText(ISC_DATE date) {
    std::tm parts{};
    isc_decode_sql_date(&date, &parts);
    char text[32];
    // tm counts years from 1900 and months from 0: 124, 1, 29 prints as 2024-02-29.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday);
    return text;
}

std::string TimeToText(ISC_TIME time) {
    std::tm parts{};
    isc_decode_sql_time(&time, &parts);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
    std::string out = text;
    // ISC_TIME counts ten-thousandths of a second and tm has no place for them, so the fraction
    // comes from the remainder. 5 prints as ".0005" and 5000 as ".5000"; a whole second gets no
    // fraction.
    const unsigned fraction = time % ISC_TIME_SECONDS_PRECISION;
    if (fraction != 0) {
        std::snprintf(text, sizeof text, ".%04u", fraction);
        out += text;
    }
    return out;
}

// Returns the raw bytes of the blob, joined without marks where one segment ends and the next
// begins. `tr` must still be open, since the id is resolved within it.
std::string ReadBlob(isc_db_handle* db, isc_tr_handle* tr, ISC_QUAD id) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    isc_open_blob2(status, db, tr, &blob, &id, 0, nullptr);
    Check(status);
    std::string bytes;
    char segment[32768];
    for (;;) {
        unsigned short length = 0;
        // isc_segment means that the segment is longer than the buffer; the next call goes on with
        // the rest of it. The buffer's 32768 bytes fit the unsigned short that carries the length.
        const ISC_STATUS result = isc_get_segment(status, &blob, &length, sizeof segment, segment);
        if (result == 0 || result == isc_segment) {  // whole segment or the first part of one
            bytes.append(segment, length);
        } else if (result == isc_segstr_eof) {
            break;
        } else {
            // The error is built first, because the cancel writes to the same status vector.
            FbError error = MakeError(status);
            isc_cancel_blob(status, &blob);
            throw error;
        }
    }
    isc_close_blob(status, &blob);
    Check(status);
    return bytes;
}

// Turns the value last fetched into `var` into text, nullopt for NULL. The column must have been
// bound by OutputArea::Bind; a blob column makes further calls to the server.
std::optional<std::string> ColumnText(const XSQLVAR& var, isc_db_handle* db, isc_tr_handle* tr) {
    // A negative indicator means NULL, and the buffer then holds no value to read.
    if (*var.sqlind < 0) {
        return std::nullopt;
    }
    const char* data = var.sqldata;
    switch (var.sqltype & ~1) {
        case SQL_TEXT:
            // CHAR comes at its full declared length, so the trailing blanks are part of the text.
            return std::string(data, static_cast<size_t>(var.sqllen));
        case SQL_VARYING:
            // VARCHAR data starts with a two-byte length, and the characters follow it.
            return std::string(data + sizeof(short), Load<unsigned short>(data));
        case SQL_SHORT:
            return ScaledToText(Load<ISC_SHORT>(data), var.sqlscale);
        case SQL_LONG:
            return ScaledToText(Load<ISC_LONG>(data), var.sqlscale);
        case SQL_INT64:
            return ScaledToText(Load<ISC_INT64>(data), var.sqlscale);
        case SQL_FLOAT:
            return FloatToText(Load<float>(data));
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return FloatToText(Load<double>(data));
        case SQL_BOOLEAN:
            return Load<FB_BOOLEAN>(data) ? "true" : "false";
        case SQL_TYPE_DATE:
            return DateToText(Load<ISC_DATE>(data));
        case SQL_TYPE_TIME:
            return TimeToText(Load<ISC_TIME>(data));
        case SQL_TIMESTAMP: {
            const auto stamp = Load<ISC_TIMESTAMP>(data);
            return DateToText(stamp.timestamp_date) + " " + TimeToText(stamp.timestamp_time);
        }
        case SQL_BLOB:
            return ReadBlob(db, tr, Load<ISC_QUAD>(data));
        case SQL_NULL:
            return std::nullopt;
        // An unknown type fails loudly instead of giving a test a wrong text to compare.
        default:
            throw std::runtime_error("fbtest::Probe: column " +
                                     std::string(var.aliasname, var.aliasname_length) +
                                     " has a type the probe cannot show (sqltype " +
                                     std::to_string(var.sqltype & ~1) + ")");
    }
}

// The answer is laid out as the item byte, a two-byte length and then the value, which is why the
// value is read from offset 3.
int StatementType(isc_stmt_handle* stmt) {
    const char items[] = {isc_info_sql_stmt_type};
    char answer[16] = {};
    ISC_STATUS_ARRAY status;
    isc_dsql_sql_info(status, stmt, sizeof items, items, sizeof answer, answer);
    Check(status);
    if (answer[0] != isc_info_sql_stmt_type) {
        throw std::runtime_error("fbtest::Probe: no statement type in isc_dsql_sql_info answer");
    }
    // isc_vax_integer reads lowest byte first on every platform, the order in which the client
    // library writes its answers.
    const short length = static_cast<short>(isc_vax_integer(answer + 1, 2));
    return static_cast<int>(isc_vax_integer(answer + 3, length));
}

// The number the database info item `item` gives for the attached database `db`; `what` names
// it in the error when the answer lacks it.
int DatabaseInfoNumber(isc_db_handle* db, char item, const char* what) {
    const char items[] = {item, isc_info_end};
    char answer[32] = {};
    ISC_STATUS_ARRAY status;
    isc_database_info(status, db, sizeof items, items, sizeof answer, answer);
    Check(status);
    // An answer that begins with another tag, such as an error or truncation mark, holds no number
    // to read.
    if (answer[0] != item) {
        throw std::runtime_error(std::string("fbtest::Probe: no ") + what +
                                 " in the database info");
    }
    const short length = static_cast<short>(isc_vax_integer(answer + 1, 2));
    return static_cast<int>(isc_vax_integer(answer + 3, length));
}

// Throws std::runtime_error when kWantedOdsVariable is set and the database `db` just made as
// the local file `name` has another on-disk structure. A database made through a server (a name
// with a host) has the server's engine's, whatever the client's configuration.
void CheckWantedOds(isc_db_handle* db, const std::string& name) {
    // An unset or empty variable turns the check off, and so does a name that does not start with
    // '/'.
    const char* wanted = std::getenv(kWantedOdsVariable);
    if (wanted == nullptr || *wanted == '\0' || name.empty() || name.front() != '/')
        return;
    const std::string made =
        std::to_string(DatabaseInfoNumber(db, isc_info_ods_version, "on-disk structure"));
    // Compared as text, so the variable must hold the plain decimal number: "13" can match, "13.0"
    // cannot.
    if (made != wanted) {
        throw std::runtime_error(name + " was made with on-disk structure " + made + ", not " +
                                 wanted + " as " + kWantedOdsVariable +
                                 " asks: the engine listed first in the client's configuration"
                                 " (FIREBIRD) writes another kind of file");
    }
}

}  // namespace

FbError::FbError(const std::string& message, std::vector<long> gdscodes, int sqlcode)
    : std::runtime_error(message), gdscodes_(std::move(gdscodes)), sqlcode_(sqlcode) {}

// Looks through all codes of the error, not just the first: Firebird often leads with a general
// code and puts the specific one after it.
bool FbError::Has(long gdscode) const noexcept {
    return std::find(gdscodes_.begin(), gdscodes_.end(), gdscode) != gdscodes_.end();
}

// The state behind a Probe. db is 0 once detached, and open is nonzero from Begin until Commit,
// Rollback or Detach. Attached and Open hand out the handles and throw std::logic_error when a
// call comes in the wrong state.
struct Probe::Impl {
    isc_db_handle db = 0;
    isc_tr_handle open = 0;  // the transaction of Begin, 0 when none
    unsigned short dialect = 3;

    isc_db_handle* Attached() {
        if (db == 0) {
            throw std::logic_error("fbtest::Probe: used after Detach");
        }
        return &db;
    }
    isc_tr_handle* Open() {
        // Checked first, so a detached probe reports that rather than a missing transaction.
        Attached();
        if (open == 0) {
            throw std::logic_error("fbtest::Probe: no transaction is open (call Begin first)");
        }
        return &open;
    }
    void ExecuteIn(isc_tr_handle* tr, const std::string& sql) {
        ISC_STATUS_ARRAY status;
        // Length 0 tells the client that the SQL text ends at its zero byte; the last nullptr
        // means that there are no parameters.
        isc_dsql_execute_immediate(status, Attached(), tr, 0, sql.c_str(), dialect, nullptr);
        Check(status);
    }
};

// Makes the database and closes the attachment that comes with it; a Probe has to be constructed
// to work in it. The name and login are quoted, but characterSet goes into the statement as it is
// and must be a character set name.
void Probe::CreateDatabase(const std::string& name, int dialect, const Login& login,
                           const std::string& characterSet) {
    if (dialect != 1 && dialect != 3) {
        throw std::invalid_argument("fbtest::Probe::CreateDatabase: dialect must be 1 or 3");
    }
    std::string sql = "CREATE DATABASE " + Quoted(name) + " USER " + Quoted(login.user);
    if (!login.password.empty()) {
        sql += " PASSWORD " + Quoted(login.password);
    }
    if (!characterSet.empty()) {
        sql += " DEFAULT CHARACTER SET " + characterSet;
    }
    ISC_STATUS_ARRAY status;
    // CREATE DATABASE runs without an existing attachment or transaction, so both handles start at
    // 0; db receives the attachment to the new database.
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(),
                               static_cast<unsigned short>(dialect), nullptr);
    Check(status);
    try {
        CheckWantedOds(&db, name);
    } catch (...) {
        // Only the attachment is closed here; the database that failed the check stays on disk.
        isc_detach_database(status, &db);
        throw;
    }
    isc_detach_database(status, &db);
    Check(status);
}

// Attaches with a parameter block of a version byte followed by the user and, when there is one,
// the password.
Probe::Probe(const std::string& name, const Login& login) : impl_(std::make_unique<Impl>()) {
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    AddDpbString(dpb, isc_dpb_user_name, login.user);
    if (!login.password.empty()) {
        AddDpbString(dpb, isc_dpb_password, login.password);
    }
    ISC_STATUS_ARRAY status;
    isc_attach_database(status, 0, name.c_str(), &impl_->db, static_cast<short>(dpb.size()),
                        dpb.data());
    Check(status);
    try {
        // Later statements are sent in the database's own dialect, in place of the default of 3.
        impl_->dialect = static_cast<unsigned short>(Dialect());
    } catch (...) {
        // The destructor does not run when the constructor throws, so the attachment is closed
        // here.
        isc_detach_database(status, &impl_->db);
        throw;
    }
}

Probe::~Probe() {
    try {
        Detach();
    } catch (...) {
        // A destructor must not throw; Detach has already forgotten the handles.
    }
}

// Runs in a transaction of its own, even while one from Begin is open. It does not see that one's
// uncommitted changes and waits up to 10 seconds for its locks. When the statement fails, the
// transaction is rolled back.
void Probe::Execute(const std::string& sql) {
    ScopedTransaction tr(impl_->Attached(), TxMode::Concurrency);
    impl_->ExecuteIn(tr.handle(), sql);
    tr.Commit();
}

// Prepares any kind of statement, runs it in its own transaction and returns all rows as text. A
// statement without output columns gives an empty list, yet its changes are committed all the
// same.
std::vector<Row> Probe::Query(const std::string& sql) {
    isc_db_handle* db = impl_->Attached();
    ScopedTransaction tr(db, TxMode::Concurrency);
    // Declared after tr, so when something throws, the statement is dropped before its transaction
    // is rolled back.
    ScopedStatement stmt(db);
    OutputArea out(20);
    ISC_STATUS_ARRAY status;
    isc_dsql_prepare(status, tr.handle(), stmt.handle(), 0, sql.c_str(), impl_->dialect, out.get());
    Check(status);
    // sqld is the number of columns the statement has, sqln the number there is room for. With 25
    // columns the first 20 places are not enough: the area grows to 25 and a describe fills it,
    // without a second prepare.
    if (out.get()->sqld > out.get()->sqln) {
        out.Resize(out.get()->sqld);
        isc_dsql_describe(status, stmt.handle(), SQLDA_VERSION1, out.get());
        Check(status);
    }
    out.Bind();
    XSQLDA* da = out.get();

    // Copies the values out of the shared buffers, so it has to run after each fetch and before
    // the next one overwrites them. Blobs are read here too, while the transaction is open.
    auto currentRow = [&] {
        Row row;
        row.reserve(static_cast<size_t>(da->sqld));
        for (short i = 0; i < da->sqld; ++i) {
            row.push_back(ColumnText(da->sqlvar[i], db, tr.handle()));
        }
        return row;
    };

    std::vector<Row> rows;
    const int type = StatementType(stmt.handle());
    if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd) {
        // For a select this only opens the cursor; the rows come from the fetches.
        isc_dsql_execute(status, tr.handle(), stmt.handle(), SQLDA_VERSION1, nullptr);
        Check(status);
        for (;;) {
            const ISC_STATUS fetched = isc_dsql_fetch(status, stmt.handle(), SQLDA_VERSION1, da);
            // 100 is the SQL code for "no more rows", the normal end of the loop.
            if (fetched == 100) {
                break;
            }
            Check(status);
            rows.push_back(currentRow());
        }
    } else if (da->sqld > 0) {  // EXECUTE PROCEDURE, ... RETURNING: one row, no cursor
        isc_dsql_execute2(status, tr.handle(), stmt.handle(), SQLDA_VERSION1, nullptr, da);
        Check(status);
        rows.push_back(currentRow());
    } else {
        isc_dsql_execute(status, tr.handle(), stmt.handle(), SQLDA_VERSION1, nullptr);
        Check(status);
    }
    // A failure in this commit throws, and the rows already read are not returned.
    tr.Commit();
    return rows;
}

// Throws unless there is exactly one row with a value that is not NULL. Further columns of that
// row are ignored.
std::string Probe::Scalar(const std::string& sql) {
    const std::vector<Row> rows = Query(sql);
    if (rows.size() != 1 || rows[0].empty()) {
        throw std::runtime_error("fbtest::Probe::Scalar: expected one row, got " +
                                 std::to_string(rows.size()) + " from: " + sql);
    }
    if (!rows[0][0]) {
        throw std::runtime_error("fbtest::Probe::Scalar: the value is NULL (use Query) in: " + sql);
    }
    return *rows[0][0];
}

void Probe::Begin(TxMode mode) {
    isc_db_handle* db = impl_->Attached();
    if (impl_->open != 0) {
        throw std::logic_error("fbtest::Probe::Begin: a transaction is already open");
    }
    StartTransaction(db, &impl_->open, mode);
}

// A statement that fails throws but leaves the transaction open: the caller still has to call
// Commit or Rollback.
void Probe::ExecuteInOpen(const std::string& sql) {
    impl_->ExecuteIn(impl_->Open(), sql);
}

// On success the client zeroes the handle, which is what InTransaction looks at.
void Probe::Commit() {
    isc_tr_handle* tr = impl_->Open();
    ISC_STATUS_ARRAY status;
    if (isc_commit_transaction(status, tr) != 0) {
        FbError error = MakeError(status);
        // A failed commit leaves the transaction active; giving it up here releases its locks and
        // lets Begin be called again.
        Abandon(tr);
        throw error;
    }
}

void Probe::Rollback() {
    isc_tr_handle* tr = impl_->Open();
    ISC_STATUS_ARRAY status;
    if (isc_rollback_transaction(status, tr) != 0) {
        FbError error = MakeError(status);
        // Tries the rollback once more and otherwise drops the transaction on the client side, so
        // the probe has none open either way.
        Abandon(tr);
        throw error;
    }
}

bool Probe::InTransaction() const noexcept {
    return impl_->open != 0;
}

int Probe::Dialect() {
    return DatabaseInfoNumber(impl_->Attached(), isc_info_db_sql_dialect, "dialect");
}

// May be called repeatedly; after the first time it returns at once. Work left open by Begin is
// rolled back, not committed.
void Probe::Detach() {
    if (impl_->db == 0) {
        return;
    }
    // Comes before the detach, which Firebird refuses while a transaction is still active.
    Abandon(&impl_->open);
    ISC_STATUS_ARRAY status;
    isc_detach_database(status, &impl_->db);
    // Whether or not the server answered, this attachment is done with.
    impl_->db = 0;
    // Thrown only after the handles are cleared, so a failed detach is reported once and the
    // destructor does not try again.
    Check(status);
}

}  // namespace fbtest
