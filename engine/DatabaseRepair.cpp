#include "engine/DatabaseRepair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include "desktop/ChildProgram.h"

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

std::string SystemWords(int error) {
    return std::strerror(error);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The user tables (views, external and temporary tables left out), with a name that a statement
// can carry: plain upper-case names as they are (as a database of dialect 1 needs them), any
// other in double quotes.
#define NERIVO_FOR_EACH_TABLE                                                   \
    "  for select trim(rdb$relation_name) from rdb$relations\r\n"               \
    "      where coalesce(rdb$system_flag, 0) = 0 and rdb$view_blr is null\r\n" \
    "        and coalesce(rdb$relation_type, 0) = 0\r\n"                        \
    "      into :name do\r\n"                                                   \
    "  begin\r\n"                                                               \
    "    execute statement 'select count(*) from ' ||\r\n"                      \
    "      iif(name similar to '[A-Z][A-Z0-9$\\_]*' escape '\\', name,\r\n"     \
    "          '\"' || replace(name, '\"', '\"\"') || '\"')\r\n"                \
    "      into :n;\r\n"

// The rows of all user tables.
const char kRowsQuery[] =
    "execute block returns (rows_counted bigint) as\r\n"
    "  declare name varchar(63) character set utf8;\r\n"
    "  declare n bigint;\r\n"
    "begin\r\n"
    "  rows_counted = 0;\r\n" NERIVO_FOR_EACH_TABLE
    "    rows_counted = rows_counted + n;\r\n"
    "  end\r\n"
    "  suspend;\r\n"
    "end";

// Each table's name with its row count, hashed and folded with exclusive or, which no order of
// the tables changes.
const char kFingerprintQuery[] =
    "execute block returns (fingerprint bigint) as\r\n"
    "  declare name varchar(63) character set utf8;\r\n"
    "  declare n bigint;\r\n"
    "begin\r\n"
    "  fingerprint = 0;\r\n" NERIVO_FOR_EACH_TABLE
    "    fingerprint = bin_xor(fingerprint, hash(name || ' ' || n));\r\n"
    "  end\r\n"
    "  suspend;\r\n"
    "end";

#undef NERIVO_FOR_EACH_TABLE

long long QueryInteger(db::IBSQL& sql, const std::string& text) {
    sql.Close();
    sql.SetSQL(text);
    return sql.ExecQueryForInteger();
}

// The repairs under way, for a program ending on a signal.
std::mutex unfinishedLock;
std::vector<std::string> unfinished;

void RememberUnfinished(const RepairFiles& files) {
    const std::lock_guard<std::mutex> guard(unfinishedLock);
    unfinished = {files.backup, files.restored};
}

void ForgetUnfinished() {
    const std::lock_guard<std::mutex> guard(unfinishedLock);
    unfinished.clear();
}

// Debian keeps the programs of Firebird 3 in /usr/lib/firebird/3.0/bin where a newer client is
// installed beside them, and makes /usr/bin/<name> a wrapper that picks a configuration of its
// own: the program itself is run there, on the configuration the repair gives it. Elsewhere the
// program on PATH is the program itself.
std::string FirebirdTool(const std::string& name) {
    const std::string own = "/usr/lib/firebird/3.0/bin/" + name;
    return ::access(own.c_str(), X_OK) == 0 ? own : name;
}

// The environment of the Firebird programs for a file of on-disk structure `odsMajor`: the
// configuration whose first engine wrote such files, so that the restore writes the same
// structure. Beside a client of Firebird 4, a file of Firebird 3 (ODS 12) is opened and written
// by Firebird 3's engine alone, with Firebird 3's own configuration folder (the one above its
// engine's module); any other file with the configuration this process gives its client. The
// embedded engine checks no password, so none is passed on; the lock folder is this process's.
// The programs read the file names in their locale's character set, as the client of this
// process does: they get its LC_CTYPE, a UTF-8 one (db::UseUtf8ForDatabaseNames), which no LC_ALL
// may override, so that a name with Hangul reaches them whatever the session's locale.
std::vector<std::string> ToolEnvironment(const ClientStart* start, long odsMajor,
                                         const std::string& userName) {
    std::vector<std::string> set = {"ISC_USER=" + userName};
    if (const char* characters = std::setlocale(LC_CTYPE, nullptr))
        set.push_back("LC_CTYPE=" + std::string(characters));
    if (start != nullptr && odsMajor == 12 &&
        start->firebird3.state == Firebird3Engine::State::Ready &&
        !start->firebird3.module.empty()) {
        // ".../firebird/3.0/plugins/libEngine12.so" -> ".../firebird/3.0"
        set.push_back("FIREBIRD=" + FolderOf(FolderOf(start->firebird3.module)));
    }
    return desktop::EnvironmentWith(set, {"ISC_PASSWORD", "LC_ALL"});
}

// Runs one step; "" when it succeeded (and, with `silent`, printed nothing), else the record's
// words. `missing` is set when the program could not be started for want of it.
std::string RunStep(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    bool silent, bool& missing) {
    const desktop::ChildEnd end = desktop::RunChildProgram(argv, env);
    missing = end.startError == ENOENT || end.startError == EACCES;
    std::string output = end.output;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    if (end.Succeeded() && (!silent || output.empty()))
        return {};
    std::string words = argv[0] + " " + end.Describe();
    if (!output.empty())
        words += ": " + output;
    return words;
}

}  // namespace

const std::string& UnregisteredPagesQuery() {
    static const std::string query =
        "select count(*) from rdb$pages p\r\n"
        "  where not exists (select 1 from rdb$relations r\r\n"
        "                      where r.rdb$relation_id = p.rdb$relation_id)";
    return query;
}

bool DatabaseShape::operator==(const DatabaseShape& other) const {
    return pageSize == other.pageSize && odsMajor == other.odsMajor && odsMinor == other.odsMinor &&
           characterSet == other.characterSet && tables == other.tables && rows == other.rows &&
           fingerprint == other.fingerprint;
}

std::string DatabaseShape::Describe() const {
    return "page size " + std::to_string(pageSize) + ", ODS " + std::to_string(odsMajor) + "." +
           std::to_string(odsMinor) + ", character set " + std::to_string(characterSet) + ", " +
           std::to_string(tables) + " tables, " + std::to_string(rows) + " rows";
}

DatabaseShape ReadDatabaseShape(db::IBSQL& sql) {
    DatabaseShape shape;
    shape.pageSize = QueryInteger(sql, "select mon$page_size from mon$database");
    shape.odsMajor = QueryInteger(sql, "select mon$ods_major from mon$database");
    shape.odsMinor = QueryInteger(sql, "select mon$ods_minor from mon$database");
    shape.characterSet = QueryInteger(
        sql,
        "select coalesce((select c.rdb$character_set_id from rdb$character_sets c\r\n"
        "                   where c.rdb$character_set_name = d.rdb$character_set_name), -1)\r\n"
        "  from rdb$database d");
    shape.tables = QueryInteger(sql,
                                "select count(*) from rdb$relations\r\n"
                                "  where coalesce(rdb$system_flag, 0) = 0 and rdb$view_blr is "
                                "null\r\n"
                                "    and coalesce(rdb$relation_type, 0) = 0");
    shape.rows = QueryInteger(sql, kRowsQuery);
    shape.fingerprint = QueryInteger(sql, kFingerprintQuery);
    sql.Close();
    return shape;
}

RepairFiles RepairFilesFor(const std::string& database, std::time_t when, pid_t pid) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", &local);
    const std::string own = ".repair-" + std::to_string(pid);
    return {database, database + ".before-repair-" + stamp, database + own + ".fbk",
            database + own + ".fdb"};
}

RepairObstacle FindRepairObstacle(const std::string& database) {
    RepairObstacle obstacle;
    struct stat file {};
    struct statvfs system {};
    if (::stat(database.c_str(), &file) != 0 ||
        ::statvfs(FolderOf(database).c_str(), &system) != 0) {
        obstacle.kind = RepairObstacle::Kind::Unreadable;
        obstacle.reason = SystemWords(errno);
        return obstacle;
    }
    // The copy is put in place with the original's owner, which only root can give away.
    if (::geteuid() != 0 && file.st_uid != ::geteuid()) {
        obstacle.kind = RepairObstacle::Kind::OtherOwner;
        return obstacle;
    }
    // The backup holds the data without its indexes and the copy no more than the original, so
    // twice the file is room enough for both.
    const unsigned long long size = static_cast<unsigned long long>(file.st_size);
    obstacle.needed = 2 * size;
    obstacle.available = static_cast<unsigned long long>(system.f_bavail) *
                         static_cast<unsigned long long>(system.f_frsize);
    if (obstacle.available < obstacle.needed)
        obstacle.kind = RepairObstacle::Kind::NoRoom;
    return obstacle;
}

RepairFailure MakeRestoredCopy(const RepairFiles& files, const ClientStart* start, long odsMajor,
                               const std::string& userName, RunRecord& record,
                               const std::string& slot) {
    RememberUnfinished(files);
    const std::vector<std::string> env = ToolEnvironment(start, odsMajor, userName);
    const std::string gbak = FirebirdTool("gbak");
    const std::string gfix = FirebirdTool("gfix");
    struct Step {
        const char* done;
        std::vector<std::string> argv;
        bool silent;  // success prints nothing
    };
    // -g: the backup collects no garbage, so that it changes nothing in the original.
    const Step steps[] = {
        {"backup made", {gbak, "-b", "-g", "-user", userName, files.database, files.backup}, false},
        {"restored into a new file",
         {gbak, "-c", "-user", userName, files.backup, files.restored},
         false},
        {"new file validated, nothing found",
         {gfix, "-v", "-full", "-n", "-user", userName, files.restored},
         true},
    };
    for (const Step& step : steps) {
        const Clock::time_point started = Clock::now();
        bool missing = false;
        const std::string failure = RunStep(step.argv, env, step.silent, missing);
        if (!failure.empty()) {
            RemoveRepairTemporaries(files);
            record.Event(slot + "repair failed" + Took(started) + ": " + failure);
            return {missing ? RepairFailure::Kind::ToolMissing : RepairFailure::Kind::ToolFailed,
                    failure};
        }
        record.Event(slot + "repair: " + step.done + Took(started));
    }
    ::unlink(files.backup.c_str());
    return {};
}

std::string PutRestoredInPlace(const RepairFiles& files, std::string& kept) {
    struct stat original {};
    struct stat restored {};
    if (::stat(files.database.c_str(), &original) != 0 ||
        ::stat(files.restored.c_str(), &restored) != 0)
        return "cannot read the files: " + SystemWords(errno);
    if (::chmod(files.restored.c_str(), original.st_mode & 07777) != 0)
        return "cannot set the file mode: " + SystemWords(errno);
    if ((restored.st_uid != original.st_uid || restored.st_gid != original.st_gid) &&
        ::chown(files.restored.c_str(), original.st_uid, original.st_gid) != 0)
        return "cannot give the file its owner and group: " + SystemWords(errno);
    // On the disk before it takes the name, so that a power cut leaves one whole file there.
    const int restoredFd = ::open(files.restored.c_str(), O_RDONLY | O_CLOEXEC);
    if (restoredFd < 0 || ::fsync(restoredFd) != 0) {
        const int error = errno;
        if (restoredFd >= 0)
            ::close(restoredFd);
        return "cannot write the new file to the disk: " + SystemWords(error);
    }
    ::close(restoredFd);

    // The original keeps its data under the new name as a second link first, so that the
    // database's name always names a whole file; where links cannot be made, it is renamed.
    kept = files.kept;
    bool linked = false;
    for (int n = 2;; ++n) {
        if (::link(files.database.c_str(), kept.c_str()) == 0) {
            linked = true;
            break;
        }
        if (errno != EEXIST)
            break;
        kept = files.kept + "-" + std::to_string(n);
    }
    if (!linked) {
        struct stat taken {};
        for (int n = 2; ::lstat(kept.c_str(), &taken) == 0; ++n)
            kept = files.kept + "-" + std::to_string(n);
        if (::rename(files.database.c_str(), kept.c_str()) != 0)
            return "cannot keep the original as " + kept + ": " + SystemWords(errno);
    }
    if (::rename(files.restored.c_str(), files.database.c_str()) != 0) {
        const int error = errno;
        if (linked)
            ::unlink(kept.c_str());
        else
            ::rename(kept.c_str(), files.database.c_str());
        return "cannot put the new file in place: " + SystemWords(error);
    }
    ForgetUnfinished();
    const int folder = ::open(FolderOf(files.database).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

void RemoveRepairTemporaries(const RepairFiles& files) noexcept {
    ::unlink(files.backup.c_str());
    ::unlink(files.restored.c_str());
    try {
        ForgetUnfinished();
    } catch (...) {
        // A lock that cannot be taken: the list is cleared with the next repair.
    }
}

void RemoveUnfinishedRepairFiles() noexcept {
    try {
        const std::lock_guard<std::mutex> guard(unfinishedLock);
        for (const std::string& path : unfinished)
            ::unlink(path.c_str());
        unfinished.clear();
    } catch (...) {
        // A lock that cannot be taken: the files stay.
    }
}

}  // namespace engine
