// The line HintFor adds for each cause a shop meets, checked on the errors that Firebird 3 really
// raises on this machine: embedded attaches in this process, a desktop user attaching in a child
// process (hint_probe under setpriv), a second engine holding a file, and the loopback server.
//
// The status vectors as measured here (Firebird 3.0.11 client and engine; gds codes in order,
// then the isc_arg_unix numbers and the string arguments):
//   missing file (embedded)        335544344 ("open", path), 335544734, unix 2 (ENOENT)
//   missing file (through server)  335544344 ("open", path), 335544734, and the OS text as an
//                                  isc_arg_interpreted string: the server sends no unix number
//   root's 0600 file, uid 4712     335544344 ("open", path), 335544734, unix 13 (EACCES)
//   root's 0644 file, uid 4712     335544352 ("read-write", "database", path): the engine opens
//                                  the file read-only, then refuses the attach
//   /tmp/firebird 0770 firebird:firebird, uid 4712 without groups or FIREBIRD_LOCK
//                                  335544373 ("access"), unix 13, 335544382 ("/tmp/firebird/");
//                                  a FIREBIRD_LOCK folder the user cannot write gives the same
//   another engine holds the file  335544344 ("lock", path), 335545107; no unix number
//   ODS 12 patched down to 11      335544379 (path, numbers 11 0 12 2: found 11.0, support
//                                  12.2); 13 (a newer engine's) gives the same code. Through
//                                  the server 335545081 follows.
//   not a database                 335544323 (path), sqlcode -922
//   shorter than a page, or empty  335544344 ("read", path), 335544382 ("File size is less
//                                  than expected"); no unix number
//   wrong password, unknown user   335544472 (server)
//   closed port on 127.0.0.1       335544721 ("127.0.0.1"), 335544722; no unix number
//   unknown host name              335544721 (host), 335544704, 335544706
//   user CLERK (not the owner), the reset's update of estimate
//                                  335544352 alone ("no permission for UPDATE access to TABLE
//                                  ESTIMATE"): isc_no_priv again, about an SQL right this time
//   estimate row held by another attachment, nowait update
//                                  335544336, 335544451, 335544878 (number N), sqlcode -913
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "SeenError.h"
#include "db/ClientLibrary.h"
#include "db/DbError.h"
#include "db/ErrorCodes.h"
#include "db/IBDatabase.h"
#include "db/IBQuery.h"
#include "db/IBTransaction.h"
#include "desktop/EngineLockFolder.h"
#include "engine/Hints.h"
#include "engine/UpgradeRun.h"
#include "engine/UpgradeStatements.h"
#include "support/FbProbe.h"
#include "support/SilentPort.h"
#include "support/TestDatabases.h"
#include "support/TestServer.h"

extern char** environ;

namespace {

using engine::FailurePoint;
using enginetest::ReadSeen;
using enginetest::Seen;
using enginetest::SeenOf;

// gds codes of the rows.
using db::gds::kAlreadyOpened;
using db::gds::kBadDbFormat;
using db::gds::kBlockSize;
using db::gds::kConcurrentTransaction;
using db::gds::kDeadlock;
using db::gds::kEffectiveUser;
using db::gds::kIoError;
using db::gds::kIoOpenError;
using db::gds::kLockConflict;
using db::gds::kLogin;
using db::gds::kNetConnect;
using db::gds::kNetworkError;
using db::gds::kNoPrivilege;
using db::gds::kRandom;
using db::gds::kSystemRequest;
using db::gds::kUpdateConflict;
using db::gds::kWrongOds;

// The uid and gid of the desktop user the child processes run as, an id no account has here.
constexpr int kDesktopUid = 4712;

const char kOtherProgram[] =
    "다른 프로그램이 이 데이터베이스를 사용하고 있습니다. Nerivo판매재고 또는 이 데이터베이스를 "
    "사용하는 다른 프로그램을 닫은 뒤 [시작]버튼을 다시 누르십시오.";
const char kEstimateInEdit[] =
    "견적서를 수정 중인 화면이 있습니다. 모든 컴퓨터에서 견적서 화면을 닫은 뒤 [시작]버튼을 "
    "다시 누르십시오.";
const char kWrongLogin[] =
    "사용자 이름이나 비밀번호가 맞지 않습니다. [시작]버튼을 다시 누르고 올바른 비밀번호를 "
    "입력하십시오.";
const char kFileMissing[] =
    "데이터베이스 파일이 없습니다. User.ini에 적힌 데이터베이스 경로가 맞는지 확인하십시오.";
const char kNotADatabase[] =
    "User.ini에 적힌 파일은 Nerivo판매재고의 데이터베이스가 아닙니다. User.ini에 적힌 데이터베이스 "
    "경로가 맞는지 확인하십시오.";
const char kFileRefused[] =
    "이 데이터베이스 파일을 읽고 쓸 권한이 없습니다. 파일의 소유자와 권한을 확인하여 이 "
    "사용자가 파일을 읽고 쓸 수 있게 하십시오.";
const char kAskServer[] =
    "이 파일을 열 수 있는 매장 서버가 있으면 User.ini에 그 서버의 이름을 붙여(예: "
    "서버이름:D:\\...) 적으십시오. 그 서버가 업그레이드합니다.";
// A file of Firebird 2.5 or older (ODS 11.0 here, as the patched header gives it).
const std::string kOds11 =
    "이 데이터베이스 파일은 Firebird 2.5 이하가 만든 형식(ODS 11.0)이어서 이 컴퓨터의 "
    "Firebird로는 열 수 없습니다. 파일을 만든 Firebird의 gbak으로 백업하고 이 컴퓨터의 gbak으로 "
    "복원한 뒤 [시작]버튼을 다시 누르십시오.";
// A file of a Firebird newer than any this tool runs (ODS 14.0).
const std::string kOds14 = std::string(
                               "이 데이터베이스 파일은 Firebird 5 이후가 만든 형식(ODS "
                               "14.0)이어서 이 프로그램이 쓰는 Firebird 3과 4로는 열 수 "
                               "없습니다. ") +
                           kAskServer;
const char kServerUnreachable[] =
    "서버에 연결할 수 없습니다. 서버 컴퓨터가 켜져 있는지, 그 컴퓨터에서 Firebird 서버가 실행 "
    "중인지, 주소와 포트가 맞는지 확인하십시오.";

// The lock folder line for the desktop user, who has no name on this machine (the line then
// names the user id), and the engine's default folder.
std::string DesktopUserLockFolderLine() {
    const passwd* entry = ::getpwuid(kDesktopUid);
    desktop::EngineLockFolder folder;
    folder.sharedFolder = "/tmp/firebird";
    return engine::LockFolderHint(folder,
                                  entry != nullptr ? entry->pw_name : std::to_string(kDesktopUid));
}

/// A child process with pipes to its standard input and output; killed if still running when
/// the object goes.
class ChildProcess {
  public:
    /// Starts argv[0] (an absolute path) with argv. Throws std::runtime_error.
    explicit ChildProcess(const std::vector<std::string>& argv) {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const int failed = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
        if (failed != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        CloseInput();
        if (output_ >= 0)
            ::close(output_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    /// The next line of its output without the line feed; what is left at the end.
    std::string ReadLine() {
        std::string line;
        char c = 0;
        while (::read(output_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    /// Everything it writes until it closes its output.
    std::string ReadAll() {
        std::string text;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(output_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

    /// Ends its standard input.
    void CloseInput() {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
    }

    /// Waits for it to end; its exit status, or 128 + the signal that ended it.
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

/// The ground a row stands on: a folder others may enter, and ways to attach to a database in
/// it from this process, as the desktop user, or to the loopback server.
class Bench {
  public:
    Bench() : dir_(fbtest::MakeTempDir("hints")) {
        // The desktop user must reach the files, to be refused by their own modes.
        std::filesystem::permissions(dir_, std::filesystem::perms(0755));
    }
    ~Bench() { fbtest::RemoveTree(dir_); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    std::string File(const std::string& name) const { return dir_ + "/" + name; }

    /// Creates the application's database `name` in the folder (embedded, as root).
    std::string CreateDb(const std::string& name) {
        const std::string path = File(name);
        fbtest::CreateApplicationDatabase(path);
        return path;
    }

    /// Writes bytes as the whole file `name`.
    std::string WriteFile(const std::string& name, const std::string& bytes) {
        const std::string path = File(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush())
            throw std::runtime_error("cannot write " + path);
        return path;
    }

    /// Attaches to `name` in this process through the tool's database layer.
    static Seen AttachHere(const std::string& name, const fbtest::Login& login = {}) {
        db::IBDatabase database(Client());
        try {
            enginetest::AttachAs(database, name, login.user, login.password);
        } catch (const db::ClientError& error) {
            return SeenOf(error, FailurePoint::Attach);
        }
        database.Close();
        return {{}, {}, "attached", ""};
    }

    /// Attaches to `name` as the desktop user (uid and gid kDesktopUid, no groups) in a child
    /// process, with FIREBIRD_LOCK set to a folder that user owns, or unset when ownLockFolder
    /// is false so that the engine uses the shared /tmp/firebird.
    Seen AttachAsDesktopUser(const std::string& name, bool ownLockFolder) {
        const std::string probe = File("hint_probe");
        if (!std::filesystem::exists(probe)) {
            std::filesystem::copy_file(HINT_PROBE_PATH, probe);
            std::filesystem::permissions(probe, std::filesystem::perms(0755));
        }
        std::vector<std::string> argv = {
            "/usr/bin/setpriv", "--reuid=" + std::to_string(kDesktopUid),
            "--regid=" + std::to_string(kDesktopUid), "--clear-groups", "/usr/bin/env"};
        if (ownLockFolder) {
            const std::string lock = File("lock-" + std::to_string(kDesktopUid));
            std::filesystem::create_directories(lock);
            if (::chown(lock.c_str(), kDesktopUid, kDesktopUid) != 0)
                throw std::runtime_error("cannot hand " + lock + " to the desktop user");
            argv.push_back("FIREBIRD_LOCK=" + lock);
        } else {
            argv.insert(argv.end(), {"-u", "FIREBIRD_LOCK"});
        }
        argv.insert(argv.end(), {probe, "attach", name});
        ChildProcess child(argv);
        child.CloseInput();
        const std::string output = child.ReadAll();
        EXPECT_EQ(child.Wait(), 0) << output;
        return ReadSeen(output);
    }

    static std::shared_ptr<const db::ClientLibrary> Client() {
        static const std::shared_ptr<const db::ClientLibrary> client = db::ClientLibrary::Load();
        return client;
    }

  private:
    std::string dir_;
};

// ---- How each row's error is made ------------------------------------------------------------

Seen MissingFile(Bench& bench) {
    return Bench::AttachHere(bench.File("missing.fdb"));
}

// Root owns the file and keeps it to himself.
Seen PrivateFileOfRoot(Bench& bench) {
    const std::string path = bench.CreateDb("private.fdb");
    std::filesystem::permissions(path, std::filesystem::perms(0600));
    return bench.AttachAsDesktopUser(path, true);
}

// Root owns the file and lets others only read it.
Seen ReadOnlyFileOfRoot(Bench& bench) {
    const std::string path = bench.CreateDb("readonly.fdb");
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    return bench.AttachAsDesktopUser(path, true);
}

// The desktop user could open the file, but not the engine's shared lock folder, which Debian
// gives to the group firebird. The folder is only checked here, never changed: other tests use
// it as root.
Seen SharedLockFolder(Bench& bench) {
    // Made by the engine on its first embedded attach, if it was not there.
    const std::string path = bench.CreateDb("shared.fdb");
    std::filesystem::permissions(path, std::filesystem::perms(0666));
    struct stat folder {};
    if (::stat("/tmp/firebird", &folder) != 0) {
        ADD_FAILURE() << "/tmp/firebird is missing after an embedded attach";
    } else if (folder.st_uid == static_cast<uid_t>(kDesktopUid) ||
               (folder.st_mode & (S_IWOTH | S_IXOTH)) == (S_IWOTH | S_IXOTH)) {
        ADD_FAILURE() << "/tmp/firebird lets everyone in (mode " << std::oct
                      << (folder.st_mode & 07777)
                      << "): this machine cannot show a refused lock folder";
    }
    return bench.AttachAsDesktopUser(path, false);
}

// Firebird 3 writes ODS 12 with the Firebird flag, 0x800C, as the little-endian USHORT
// hdr_ods_version at byte 18 of the header page (Firebird 4 writes 0x800D); 0x800B is what
// Firebird 2.5 writes. A file made here gets another major version, which no engine opens.
Seen OnDiskStructure(Bench& bench, const char* name, char major) {
    const std::string path = bench.CreateDb(name);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    char version[2] = {};
    file.seekg(18);
    file.read(version, 2);
    EXPECT_TRUE(version[1] == '\x80' && (version[0] == '\x0c' || version[0] == '\x0d'))
        << "not the ODS 12 or 13 header";
    file.seekp(18);
    const char patched[2] = {major, '\x80'};
    file.write(patched, 2);
    file.close();
    if (!file)
        ADD_FAILURE() << "cannot patch " << path;
    return Bench::AttachHere(path);
}

Seen OlderOnDiskStructure(Bench& bench) {
    return OnDiskStructure(bench, "older.fdb", '\x0b');
}

Seen NewerOnDiskStructure(Bench& bench) {
    return OnDiskStructure(bench, "newer.fdb", '\x0e');
}

// Sixteen KiB of text: the first page is no header page.
Seen NotADatabase(Bench& bench) {
    return Bench::AttachHere(bench.WriteFile("notes.fdb", std::string(16384, 'x')));
}

Seen ShorterThanAPage(Bench& bench) {
    return Bench::AttachHere(bench.WriteFile("short.fdb", "hello"));
}

Seen EmptyFile(Bench& bench) {
    return Bench::AttachHere(bench.WriteFile("empty.fdb", ""));
}

Seen NothingListening(Bench& bench) {
    const fbtest::SilentPort closed;
    return Bench::AttachHere("127.0.0.1/" + std::to_string(closed.port()) + ":" +
                             bench.File("app.fdb"));
}

// A second engine, in a child process, holds the file embedded; this process attaches.
Seen HeldByAnotherEngine(Bench& bench) {
    const std::string path = bench.CreateDb("held.fdb");
    ChildProcess holder({HINT_PROBE_PATH, "hold", path});
    const std::string first = holder.ReadLine();
    EXPECT_EQ(first, "attached") << "the holding engine did not attach";
    const Seen seen = Bench::AttachHere(path);
    holder.CloseInput();
    EXPECT_EQ(holder.Wait(), 0);
    return seen;
}

Seen WrongPassword(Bench& bench) {
    const fbtest::ServerInfo server = fbtest::RequireServer();
    const std::string path = server.Path(bench.File("app.fdb"));
    fbtest::CreateApplicationDatabase(path, {}, server.Sysdba());
    return Bench::AttachHere(path, {"SYSDBA", server.password + "x"});
}

Seen UnknownUser(Bench& bench) {
    const fbtest::ServerInfo server = fbtest::RequireServer();
    const std::string path = server.Path(bench.File("app.fdb"));
    fbtest::CreateApplicationDatabase(path, {}, server.Sysdba());
    return Bench::AttachHere(path, {"NOBODY", server.password});
}

// The server sends the operating system's text, not its number.
Seen MissingFileThroughTheServer(Bench& bench) {
    const fbtest::ServerInfo server = fbtest::RequireServer();
    return Bench::AttachHere(server.Path(bench.File("missing.fdb")), server.Sysdba());
}

// Attaches to the embedded database `path` as `user` (the engine checks no password; the user
// name still decides the rights) and runs the estimate state reset's updates in a data
// transaction as the run does, then rolls it back. What the first failure raised, or nothing.
std::optional<db::ClientError> ResetEstimatesAs(const std::string& path, const std::string& user) {
    db::IBDatabase database(Bench::Client());
    enginetest::AttachAs(database, path, user, "");
    db::IBTransaction data(&database, engine::DataTransactionParams());
    db::IBQuery query(&data);
    data.StartTransaction();
    std::optional<db::ClientError> error;
    try {
        for (const engine::StatementLines& statement : engine::EstimateStateReset()) {
            query.ClearSQL();
            for (const std::string& line : statement)
                query.AddSQL(line);
            query.ParamByName(engine::kStateParam).SetAsString(engine::kResetState);
            query.ExecSQL();
        }
    } catch (const db::ClientError& caught) {
        error = caught;
    }
    data.Rollback();
    database.Close();
    return error;
}

// A user the database gives no rights (only the owner and SYSDBA may change its tables) runs
// the estimate state reset. That is about SQL rights, not the file: no advice on the file's
// permissions.
Seen NoRightToResetEstimates(Bench& bench) {
    const std::optional<db::ClientError> error =
        ResetEstimatesAs(bench.CreateDb("rights.fdb"), "CLERK");
    return error ? SeenOf(*error, FailurePoint::EstimateStateReset)
                 : Seen{{}, {}, "reset went through", ""};
}

// ---- The table ---------------------------------------------------------------------------

struct Row {
    const char* label;
    Seen (*make)(Bench&);
    std::vector<std::intptr_t> gds;  // every gds code, in order
    std::vector<long> os;            // every isc_arg_unix number, in order
    const char* messagePart;         // in the client's text
    std::string hint;
    // The gds codes where Firebird 4's engine writes this test's files and is the first to try
    // a file that is no database, when it sends codes of its own where Firebird 3's sends a
    // text; empty when they are gds.
    std::vector<std::intptr_t> gdsOfFirebird4 = {};
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.label;
}

class HintsFromEmbedded : public ::testing::TestWithParam<Row> {};
class HintsFromTheServer : public ::testing::TestWithParam<Row> {};

void ExpectRow(const Row& row) {
    Bench bench;
    const Seen seen = row.make(bench);
    // Asked as the row runs: the rows are built also where the tests are only listed, which
    // must not load the client.
    const bool firebird4 = !row.gdsOfFirebird4.empty() && fbtest::MadeOnDiskStructure() >= 13;
    EXPECT_EQ(seen.gds, firebird4 ? row.gdsOfFirebird4 : row.gds) << seen.message;
    EXPECT_EQ(seen.os, row.os) << seen.message;
    EXPECT_NE(seen.message.find(row.messagePart), std::string::npos) << seen.message;
    EXPECT_EQ(seen.hint, row.hint) << seen.message;
}

TEST_P(HintsFromEmbedded, Row) {
    ASSERT_EQ(::geteuid(), 0u) << "these tests run as root: they switch to a desktop user";
    ExpectRow(GetParam());
}

TEST_P(HintsFromTheServer, Row) {
    ExpectRow(GetParam());
}

auto RowName = [](const ::testing::TestParamInfo<Row>& info) {
    return std::string(info.param.label);
};

INSTANTIATE_TEST_SUITE_P(
    Causes, HintsFromEmbedded,
    ::testing::Values(
        Row{"MissingFile",
            MissingFile,
            {kIoError, kIoOpenError},
            {ENOENT},
            "No such file or directory",
            kFileMissing},
        Row{"PrivateFileOfRoot",
            PrivateFileOfRoot,
            {kIoError, kIoOpenError},
            {EACCES},
            "Permission denied",
            kFileRefused},
        Row{"ReadOnlyFileOfRoot",
            ReadOnlyFileOfRoot,
            {kNoPrivilege},
            {},
            "no permission for read-write access to database",
            kFileRefused},
        Row{"SharedLockFolder",
            SharedLockFolder,
            {kSystemRequest, kRandom},
            {EACCES},
            "operating system directive access failed | Permission denied | /tmp/firebird/",
            DesktopUserLockFolderLine()},
        // No engine of either release opens these: the line names the Firebird that wrote them.
        Row{"OlderOnDiskStructure",
            OlderOnDiskStructure,
            {kWrongOds},
            {},
            "unsupported on-disk structure",
            kOds11},
        Row{"NewerOnDiskStructure",
            NewerOnDiskStructure,
            {kWrongOds},
            {},
            "unsupported on-disk structure",
            kOds14},
        Row{"NothingListening",
            NothingListening,
            {kNetworkError, kNetConnect},
            {},
            "Unable to complete network request to host \"127.0.0.1\"",
            kServerUnreachable},
        Row{"HeldByAnotherEngine",
            HeldByAnotherEngine,
            {kIoError, kAlreadyOpened},
            {},
            "Database already opened with engine instance, incompatible with current",
            kOtherProgram},
        // A file User.ini names that is no database: some other file, or one cut short.
        Row{"NotADatabase",
            NotADatabase,
            {kBadDbFormat},
            {},
            "is not a valid database",
            kNotADatabase},
        // A cause the tool has no advice for: the server's text stands alone.
        Row{"NoRightToResetEstimates",
            NoRightToResetEstimates,
            {kNoPrivilege},
            {},
            "no permission for UPDATE access to TABLE ESTIMATE",
            "",
            {kNoPrivilege, kEffectiveUser}},
        Row{"ShorterThanAPage",
            ShorterThanAPage,
            {kIoError, kRandom},
            {},
            "File size is less than expected",
            kNotADatabase,
            {kIoError, kBlockSize}},
        Row{"EmptyFile",
            EmptyFile,
            {kIoError, kRandom},
            {},
            "File size is less than expected",
            kNotADatabase,
            {kIoError, kBlockSize}}),
    RowName);

INSTANTIATE_TEST_SUITE_P(
    Causes, HintsFromTheServer,
    ::testing::Values(Row{"WrongPassword",
                          WrongPassword,
                          {kLogin},
                          {},
                          "Your user name and password are not defined",
                          kWrongLogin},
                      Row{"UnknownUser",
                          UnknownUser,
                          {kLogin},
                          {},
                          "Your user name and password are not defined",
                          kWrongLogin},
                      // Without the number the cause is not known for certain: no line.
                      Row{"MissingFileThroughTheServer",
                          MissingFileThroughTheServer,
                          {kIoError, kIoOpenError},
                          {},
                          "No such file or directory",
                          ""}),
    RowName);

// Another user holds an uncommitted change of an estimate; the reset's nowait update fails at
// once. That is someone editing an estimate while the reset runs, and only there: met at the
// schema stage or at the attach the same codes get no line.
TEST(HintsForAHeldEstimate, OnlyTheEstimateStateResetSaysToCloseTheEstimateScreens) {
    Bench bench;
    const std::string path = bench.CreateDb("app.fdb");
    fbtest::Probe otherUser(path);
    otherUser.Begin(fbtest::TxMode::Concurrency);
    otherUser.ExecuteInOpen("update estimate set es_state = 'Q' where es_no = 2");

    const std::optional<db::ClientError> error = ResetEstimatesAs(path, "SYSDBA");
    otherUser.Rollback();
    ASSERT_TRUE(error) << "the reset went through a row another user holds";

    const Seen reset = SeenOf(*error, FailurePoint::EstimateStateReset);
    EXPECT_EQ(reset.gds,
              (std::vector<std::intptr_t>{kDeadlock, kUpdateConflict, kConcurrentTransaction}))
        << reset.message;
    EXPECT_TRUE(reset.os.empty()) << reset.message;
    EXPECT_EQ(reset.message.rfind("deadlock | update conflicts with concurrent update", 0), 0u)
        << reset.message;
    EXPECT_EQ(reset.hint, kEstimateInEdit);
    EXPECT_EQ(
        engine::HintFor(*error, FailurePoint::SchemaStage, enginetest::EngineDefaultLockFolder()),
        "");
    EXPECT_EQ(engine::HintFor(*error, FailurePoint::Attach, enginetest::EngineDefaultLockFolder()),
              "");
}

// isc_lock_conflict is what a reserved table gives; the reset takes no reservations, so it is
// checked on its code alone.
TEST(HintsForAHeldEstimate, ALockConflictCountsOnlyInTheEstimateStateReset) {
    const db::ClientError lockConflict("lock conflict on no wait transaction", -901,
                                       {kLockConflict});
    EXPECT_EQ(engine::HintFor(lockConflict, FailurePoint::EstimateStateReset,
                              enginetest::EngineDefaultLockFolder()),
              kEstimateInEdit);
    EXPECT_EQ(engine::HintFor(lockConflict, FailurePoint::SchemaStage,
                              enginetest::EngineDefaultLockFolder()),
              "");
}

// isc_unavailable says that no engine could open the file. Only an attach that gave a file of
// Firebird 3 to that engine alone knows which engine could not be loaded: the line names the
// module this program gave the client, to be installed again, or the entry of the client's own
// configuration; any other attach gets no line.
TEST(HintsForAnEngineNotLoaded, OnlyAnAttachGivenToFirebird3sEngineNamesIt) {
    const db::ClientError unavailable("unavailable database", -904, {db::gds::kUnavailable});
    engine::Firebird3Engine given;
    given.state = engine::Firebird3Engine::State::Ready;
    given.module = "/usr/lib/x86_64-linux-gnu/firebird/3.0/plugins/libEngine12.so";
    const std::string module = engine::HintFor(
        unavailable, FailurePoint::Attach, enginetest::EngineDefaultLockFolder(), given, true);
    EXPECT_NE(module.find("Firebird 3 엔진(" + given.module + ")"), std::string::npos) << module;
    EXPECT_NE(module.find("sudo apt install --reinstall firebird3.0-server-core"),
              std::string::npos)
        << module;

    engine::Firebird3Engine own;
    own.state = engine::Firebird3Engine::State::Ready;
    const std::string entry = engine::HintFor(unavailable, FailurePoint::Attach,
                                              enginetest::EngineDefaultLockFolder(), own, true);
    EXPECT_NE(entry.find("plugins.conf)의 Engine12 항목"), std::string::npos) << entry;

    EXPECT_EQ(engine::HintFor(unavailable, FailurePoint::Attach,
                              enginetest::EngineDefaultLockFolder(), given, false),
              "");
    EXPECT_EQ(engine::HintFor(unavailable, FailurePoint::SchemaStage,
                              enginetest::EngineDefaultLockFolder(), given, true),
              "");
}

TEST(LockFolderHint, NamesTheFolderAndTheCommandForThisUser) {
    desktop::EngineLockFolder decision;
    decision.kind = desktop::EngineLockFolder::Kind::SharedUnusable;
    decision.folder = decision.sharedFolder = "/tmp/firebird";
    EXPECT_EQ(engine::LockFolderHint(decision, "kim"),
              "Firebird 잠금 폴더(/tmp/firebird)를 이 사용자가 쓸 수 없습니다. 관리자에게 "
              "'sudo adduser kim firebird' 실행을 부탁한 뒤, 로그아웃했다가 다시 로그인하십시오.");
    // Without a name given, the real user's own (root here, or whoever runs the tests).
    const passwd* self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    EXPECT_NE(engine::LockFolderHint(decision).find(std::string("'sudo adduser ") + self->pw_name +
                                                    " firebird'"),
              std::string::npos)
        << engine::LockFolderHint(decision);
}

}  // namespace

// What the wrong-structure line says for the structures an installed engine may lack: the
// Firebird that wrote the file and the package that opens it; without the numbers, the line
// that names no version.
TEST(OnDiskStructureHint, NamesTheFirebirdThatWroteTheFileAndWhatToInstall) {
    const struct {
        const char* name;
        std::vector<std::pair<std::intptr_t, long>> numbers;
        std::string hint;
    } cases[] = {
        {"ODS 12 without Firebird 3's engine",
         {{kWrongOds, 12}, {kWrongOds, 0}, {kWrongOds, 13}, {kWrongOds, 0}},
         "이 데이터베이스 파일은 Firebird 3이 만든 형식(ODS 12.0)인데 이 컴퓨터에는 Firebird 3 "
         "엔진이 없습니다. 관리자에게 firebird3.0-server-core 패키지를 설치해 달라고 한 "
         "뒤(sudo apt install firebird3.0-server-core) [시작]버튼을 다시 누르십시오."},
        {"ODS 13 without Firebird 4's engine",
         {{kWrongOds, 13}, {kWrongOds, 0}, {kWrongOds, 12}, {kWrongOds, 0}},
         std::string(
             "이 데이터베이스 파일은 Firebird 4가 만든 형식(ODS 13.0)인데 이 컴퓨터에는 "
             "Firebird 4 엔진이 없습니다. Debian 13 이상에서는 관리자에게 "
             "firebird4.0-server-core 패키지를 설치해 달라고 한 뒤(sudo apt install "
             "firebird4.0-server-core) [시작]버튼을 다시 누르십시오. 그 밖의 컴퓨터에서는 ") +
             kAskServer},
        {"ODS 13.1, Firebird 5",
         {{kWrongOds, 13}, {kWrongOds, 1}, {kWrongOds, 13}, {kWrongOds, 0}},
         std::string("이 데이터베이스 파일은 Firebird 5 이후가 만든 형식(ODS 13.1)이어서 이 "
                     "프로그램이 쓰는 Firebird 3과 4로는 열 수 없습니다. ") +
             kAskServer},
        {"numbers of another code only",
         {{kIoError, 12}, {kIoError, 0}},
         "이 컴퓨터의 Firebird로는 열 수 없는 형식의 데이터베이스 파일입니다. 이 파일을 열 수 있는 "
         "매장 서버가 있으면 User.ini에 그 서버의 이름을 붙여(예: 서버이름:D:\\...) 적으십시오. "
         "그 서버가 업그레이드합니다."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const db::ClientError error("unsupported on-disk structure", -820, {kWrongOds}, {},
                                    c.numbers);
        EXPECT_EQ(engine::HintFor(error, engine::FailurePoint::Attach, desktop::EngineLockFolder()),
                  c.hint);
    }
}

// A file of Firebird 3 that Firebird 4's engine refused: the line asks for Firebird 3's engine
// only where the start found it missing (or did not look); where it is installed but could not
// be handed to the client, the line names the folder, what stood in the way and what to do.
TEST(OnDiskStructureHint, AFileOfFirebird3GetsTheLineForWhatTheStartFoundOfItsEngine) {
    using State = engine::Firebird3Engine::State;
    using desktop::FolderRefusal;
    const std::string kInstall =
        "이 데이터베이스 파일은 Firebird 3이 만든 형식(ODS 12.0)인데 이 컴퓨터에는 Firebird 3 "
        "엔진이 없습니다. 관리자에게 firebird3.0-server-core 패키지를 설치해 달라고 한 "
        "뒤(sudo apt install firebird3.0-server-core) [시작]버튼을 다시 누르십시오.";
    const std::string kHead =
        "이 데이터베이스 파일은 Firebird 3이 만든 형식(ODS 12.0)입니다. 이 컴퓨터에 Firebird 3 "
        "엔진은 설치되어 있지만, 이 프로그램이 그 엔진을 쓰는 설정 "
        "폴더(/home/kim/.cache/nerivo_update/firebird-conf)를 ";
    const struct {
        const char* name;
        State state;
        FolderRefusal refusal;
        std::string hint;
    } cases[] = {
        {"not looked for", State::NotNeeded, FolderRefusal::None, kInstall},
        {"not installed", State::ModuleMissing, FolderRefusal::None, kInstall},
        {"the disk is full", State::NoConfiguration, FolderRefusal::DiskFull,
         kHead + "디스크 공간이 모자라 만들 수 없었습니다. 디스크 공간을 확보한 뒤 [시작]버튼을 "
                 "다시 누르십시오."},
        {"no permission", State::NoConfiguration, FolderRefusal::NoPermission,
         kHead + "쓸 권한이 없어 만들 수 없었습니다. 그 폴더와 위의 폴더들에 이 사용자의 쓰기 "
                 "권한이 있는지 확인한 뒤 [시작]버튼을 다시 누르십시오."},
        {"another user's folder", State::NoConfiguration, FolderRefusal::NotTheUsersOwn,
         kHead + "쓰지 않았습니다. 그 폴더나 위의 폴더가 다른 사용자의 것이거나 다른 사용자도 쓸 "
                 "수 있어 안전하지 않습니다. 관리자에게 이 사용자만 쓸 수 있게 고쳐 달라고 한 뒤 "
                 "[시작]버튼을 다시 누르십시오."},
        {"another cause", State::NoConfiguration, FolderRefusal::Other,
         kHead + "만들 수 없었습니다(the client read other providers). 그 원인을 해결한 뒤 "
                 "[시작]버튼을 다시 누르십시오."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Firebird3Engine firebird3;
        firebird3.state = c.state;
        firebird3.refusal = c.refusal;
        firebird3.folder = "/home/kim/.cache/nerivo_update/firebird-conf";
        firebird3.problem = "the client read other providers";
        const db::ClientError error(
            "unsupported on-disk structure", -820, {kWrongOds}, {},
            {{kWrongOds, 12}, {kWrongOds, 0}, {kWrongOds, 13}, {kWrongOds, 0}});
        EXPECT_EQ(engine::HintFor(error, engine::FailurePoint::Attach, desktop::EngineLockFolder(),
                                  firebird3),
                  c.hint);
        // A file of Firebird 4 is no business of Firebird 3's engine.
        const db::ClientError newer(
            "unsupported on-disk structure", -820, {kWrongOds}, {},
            {{kWrongOds, 13}, {kWrongOds, 0}, {kWrongOds, 12}, {kWrongOds, 0}});
        EXPECT_EQ(engine::HintFor(newer, engine::FailurePoint::Attach, desktop::EngineLockFolder(),
                                  firebird3),
                  engine::OnDiskStructureHint(13, 0));
    }
}

// A file shorter than its header page, as each engine reports it: Firebird 3 with a text
// (isc_random), Firebird 4 with a code of its own (isc_block_size). Either is no database; the
// same codes with an operating system error are a failed read, which is not.
TEST(NotADatabaseHint, AFileShorterThanAPageIsNoDatabaseForEitherEngine) {
    const struct {
        const char* name;
        std::vector<std::intptr_t> gds;
        std::vector<long> os;
        std::string hint;
    } cases[] = {
        {"Firebird 3", {kIoError, kRandom}, {}, kNotADatabase},
        {"Firebird 4", {kIoError, kBlockSize}, {}, kNotADatabase},
        {"Firebird 4, the read itself failed", {kIoError, kBlockSize}, {EIO}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const db::ClientError error("I/O error during \"read\" operation", -902, c.gds, c.os);
        EXPECT_EQ(engine::HintFor(error, engine::FailurePoint::Attach, desktop::EngineLockFolder()),
                  c.hint);
    }
}
