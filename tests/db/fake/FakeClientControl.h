// The control functions of the recording stand-in for the Firebird client library. Tests reach
// them with dlsym on the same loaded file that the database layer calls, never by linking.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/// Forgets every call, attachment, transaction, statement, pending failure and setting, and
/// restarts the handle numbers at 1 (one sequence shared by attachments, transactions and
/// statements). Afterwards the database dialect is 3, statement types follow the text, described
/// parameters are nullable and the integer result is 0.
void fake_reset(void);

/// The calls recorded since the last reset or fake_clear_log, one line each, every line ended by
/// '\n'. Bytes of names and texts are shown as printable ASCII, with \\, \r, \n, \t and \xhh
/// escapes; parameter blocks and item lists as lower-case hex. A call that hands out a handle
/// ends in " -> <handle>", a refused one in " -> error", a shutdown that a registered callback
/// refused in " -> refused". The lines read:
///   attach name=<text> dpb=<hex> -> <db>            detach db=<db>
///   database_info db=<db> items=<hex>
///   start_multiple count=<n> db=<db> tpb=<hex or (none)> length=<n> -> <tr>
///   commit tr=<tr>                                  rollback tr=<tr>
///   alloc_statement2 db=<db> -> <stmt>              free stmt=<stmt> option=<n>
///   prepare stmt=<stmt> tr=<tr> dialect=<n> length=<n> text=<text>
///   sql_info stmt=<stmt> items=<hex>
///   describe stmt=<stmt> dialect=<n> sqln=<n> -> sqld=<n>
///   describe_bind stmt=<stmt> dialect=<n> sqln=<n> -> sqld=<n>
///   execute stmt=<stmt> tr=<tr> dialect=<n> in=<values>
///   execute2 stmt=<stmt> tr=<tr> dialect=<n> in=<values> out=[<type>/<length>,...]
///   shutdown timeout=<ms> reason=<n>                shutdown_callback mask=<n>
/// where <values> is (none) for no descriptor, else [<type>/<length>/<indicator>/<data>,...]
/// with <type> such as SQL_TEXT or SQL_TEXT|1 (nullable), <indicator> "-" when there is none
/// and <data> "(null)" for a value marked null. The pointer stays valid until the next call of
/// any fake function.
const char* fake_log(void);

/// Forgets the recorded calls; the state of attachments, transactions and statements stays.
void fake_clear_log(void);

/// The SQL dialect that isc_database_info reports for isc_info_db_sql_dialect on later calls;
/// 0 leaves the item out of the reply.
void fake_set_dialect(int dialect);

/// The statement type that isc_dsql_sql_info reports for statements prepared from now on
/// (isc_info_sql_stmt_*); 0 derives it from the first word of the text.
void fake_set_statement_type(int type);

/// Whether isc_dsql_describe_bind reports each parameter as nullable (non-zero, the default).
void fake_set_bind_nullable(int nullable);

/// The value, or NULL when isNull is non-zero, of the one BIGINT column that isc_dsql_execute2
/// returns.
void fake_set_integer_result(long long value, int isNull);

/// Makes the nthCallFromNow-th call (1 = the next one) of entry fail. entry is the first word of
/// the call's log line ("attach", "commit", "execute", ...). The failed call changes nothing and
/// fills the status vector so that fb_interpret hands out messageLines one line per call, lines
/// being separated by '|' (a line may end with its own '\n'), and isc_sqlcode returns sqlcode.
/// "{call}" in a line is handed out as the failed call's entry and its number among that entry's
/// calls since the last reset: "commit #3".
/// Returns 0, or -1 for an unknown entry, nthCallFromNow < 1, an empty line or over nine lines.
int fake_fail(const char* entry, int nthCallFromNow, const char* messageLines, long sqlcode);

/// As fake_fail, but the failure lasts: the nthCallFromNow-th call of entry and every later call
/// of it fail, as with a network that is down or a disk that is full. entry "*" counts and fails
/// the calls of every entry: from the nthCallFromNow-th call of any kind on, every call fails.
int fake_fail_from(const char* entry, int nthCallFromNow, const char* messageLines, long sqlcode);

/// As fake_fail, with the status vector carrying after the lines' own codes Firebird's code
/// gdsCode (as isc_arg_gds; 0: none) and the operating system error osError (as isc_arg_unix;
/// 0: none), as the client reports an error of the file system. fb_interpret hands out "unknown
/// error code <gdsCode>" for the former. Lines and codes together are at most nine.
int fake_fail_with_codes(const char* entry, int nthCallFromNow, const char* messageLines,
                         long sqlcode, long gdsCode, long osError);

/// How many objects of kind ("attachment", "transaction" or "statement") are open on the
/// pretended server; -1 for another kind.
int fake_count_open(const char* kind);

/// How many handles of kind ("attachment", "transaction" or "statement") were handed out since
/// the last reset; -1 for another kind.
int fake_count_given(const char* kind);

/// How many of the handles of kind handed out since the last reset the caller gave back: the
/// attachments it detached, the transactions it committed or rolled back, the statements it
/// dropped (isc_dsql_free_statement with DSQL_drop). A statement that ended with its attachment's
/// detach, and whatever a shutdown ended, was not given back. -1 for another kind.
int fake_count_given_back(const char* kind);

/// Makes the database attached as `database` (the name as the attach passed it) one that holds
/// the schema already: executing a DDL statement on it fails as Firebird refuses a table that
/// exists ("unsuccessful metadata update", sqlcode -607), and the one BIGINT column that
/// isc_dsql_execute2 returns on it is objectCount.
void fake_set_schema_present(const char* database, long long objectCount);

/// How many statements of statementType (isc_info_sql_stmt_*) executed on attachments of
/// `database` were committed: the work that took effect there.
int fake_count_committed(const char* database, int statementType);

/// How many commits went through on a transaction in which a call had failed before (a
/// statement call counts for the transaction its statement was last prepared in).
int fake_count_commits_after_failure(void);

/// Calls every registered shutdown callback whose mask shares a bit with mask, as the client
/// does on a shutdown: callback(reason, mask, arg). Returns 0 when every one returned 0, else 1.
int fake_run_shutdown_callbacks(int mask, int reason);

#ifdef __cplusplus
}
#endif
