// The repair of a local database file that a crash left inside the commit of the schema stage.
//
// A process killed (or a machine that lost power) in the middle of that commit leaves pages
// registered in RDB$PAGES for tables that never committed. The next CREATE TABLE takes the same
// relation id and fails ("cannot create index PK_BALJU"), so no later run can add the schema;
// gfix -mend and a sweep do not mend it. Firebird's own backup and restore (gbak) makes the file
// anew without those pages. The engine's part runs in child processes, whose end cannot touch
// this one, and only a result checked afterwards is put in place: the restored file, validated,
// with the same page size, on-disk structure and character set and the same rows in every
// table, renamed over the original, which is kept beside it under a name that says what it is.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "db/IBSQL.h"
#include "engine/ClientStart.h"
#include "engine/RunRecord.h"

namespace engine {

/// Counts the pages registered for relation ids that no relation has; more than none, with
/// none of the version 4.0 objects there, is the state a crash in the schema commit leaves.
const std::string& UnregisteredPagesQuery();

/// What a repair must keep, read through the database's own connection.
struct DatabaseShape {
    long long pageSize = 0;
    long long odsMajor = 0;
    long long odsMinor = 0;
    long long characterSet = 0;  ///< RDB$CHARACTER_SET_ID of the database's default set
    long long tables = 0;        ///< user tables, views left out
    long long rows = 0;          ///< rows of all of them
    /// The names of the tables with each one's row count, folded into one number: two shapes
    /// with the same fingerprint have the same rows in the same tables.
    long long fingerprint = 0;

    bool operator==(const DatabaseShape& other) const;
    bool operator!=(const DatabaseShape& other) const { return !(*this == other); }
    /// "page size 8192, ODS 12.0, character set 5, 4 tables, 1600008 rows", for the record.
    std::string Describe() const;
};

/// Reads the shape of the database `sql`'s transaction is on, in that transaction, which must
/// be active. Throws db::DbError as the statements do.
DatabaseShape ReadDatabaseShape(db::IBSQL& sql);

/// The files of one repair of `database`: the backup and the restored file are made beside it,
/// named for this process, and the original is kept under `kept`.
struct RepairFiles {
    std::string database;
    /// "<database>.before-repair-YYYYMMDD-HHMM", the local time of `when`.
    std::string kept;
    std::string backup;    ///< "<database>.repair-<pid>.fbk"
    std::string restored;  ///< "<database>.repair-<pid>.fdb"
};

/// The files of a repair of `database` started at `when` by process `pid`. Pure.
RepairFiles RepairFilesFor(const std::string& database, std::time_t when, pid_t pid);

/// What stands in the way of a repair of a local file, found before anything is asked or done.
struct RepairObstacle {
    enum class Kind {
        None,
        NoRoom,      ///< the file system has less free space than the backup and the copy need
        OtherOwner,  ///< the file is another user's, whose ownership this user cannot give back
        Unreadable,  ///< the file or its file system cannot be looked at (`reason`)
    };
    Kind kind = Kind::None;
    unsigned long long needed = 0;     ///< NoRoom: bytes the repair needs free, twice the file
    unsigned long long available = 0;  ///< NoRoom: bytes free for this user
    std::string reason;                ///< Unreadable: the system's words
};

/// Looks at `database` and its file system. Never throws beyond std::bad_alloc.
RepairObstacle FindRepairObstacle(const std::string& database);

/// How a repair failed, for what the user is told to do.
struct RepairFailure {
    enum class Kind {
        None,
        ToolMissing,  ///< gbak or gfix could not be started: not installed
        ToolFailed,   ///< the backup or the restore failed, or its result did not check out
        Changed,      ///< the restored file differs from the original (`words` say how)
        NotPutInPlace,
    };
    Kind kind = Kind::None;
    std::string words;  ///< for the record
};

/// Makes the restored copy of files.database in child processes: gbak's backup into
/// files.backup, its restore into files.restored, then gfix's full validation of the copy, which
/// must find nothing. The programs are Debian's, run on the configuration that opens a file of
/// on-disk structure `odsMajor` with the engine that wrote it (so that the copy keeps it), as
/// `userName`, with no password (the embedded engine checks none). Each step is recorded with
/// its time under `slot` ("slot 1: "). On failure the temporaries are removed. Never throws
/// beyond std::bad_alloc.
RepairFailure MakeRestoredCopy(const RepairFiles& files, const ClientStart* start, long odsMajor,
                               const std::string& userName, RunRecord& record,
                               const std::string& slot);

/// Puts files.restored in place of files.database, with the original's file mode, owner and
/// group, after keeping the original under files.kept (or, when that name is taken, the first
/// free "<kept>-N"), so that the file's name never stands empty. Returns "" or why not; on
/// failure the original is where it was. `kept` gets the name the original is kept under.
/// Never throws beyond std::bad_alloc.
std::string PutRestoredInPlace(const RepairFiles& files, std::string& kept);

/// Removes the backup and the restored file of `files`, whatever is left of them. Never throws.
void RemoveRepairTemporaries(const RepairFiles& files) noexcept;

/// Removes what a repair under way has made so far, for a program ending on a signal while its
/// child programs are killed with it. Safe on any thread. Never throws.
void RemoveUnfinishedRepairFiles() noexcept;

}  // namespace engine
