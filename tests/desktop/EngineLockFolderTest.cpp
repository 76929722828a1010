// The embedded engine's lock folder: how the client reads firebird.conf's ServerMode, the decision
// taken by an ordinary desktop user (an unused uid with no groups, run through setpriv), and the
// file lock that makes a private lock folder safe: a second engine on another lock folder is
// refused.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "db/ClientLibrary.h"
#include "db/ErrorCodes.h"
#include "db/PrivateConfiguration.h"
#include "desktop/EngineLockFolder.h"
#include "support/FbProbe.h"
#include "support/Firebird3Folder.h"
#include "support/TestDatabases.h"

namespace {

constexpr uid_t kUser = 4711;
constexpr uid_t kOtherUser = 4712;
using db::gds::kAlreadyOpened;
using db::gds::kIoError;
using db::gds::kSystemRequest;
constexpr const char kSetpriv[] = "/usr/bin/setpriv";
constexpr const char kDebianConf[] = "/etc/firebird/3.0/firebird.conf";

// --- Running the probe as another user -----------------------------------------------------------

// The environment every probe gets: nothing of the test's own but the sanitizers' options.
std::vector<std::string> BaseEnvironment() {
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8"};
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

// The probe as its own process, as uid (through setpriv, no groups) or as root for uid 0, with
// exactly the environment given. Its standard output and error come through one pipe.
class ProbeProcess {
  public:
    ProbeProcess(uid_t uid, const std::vector<std::string>& args,
                 const std::vector<std::string>& extraEnv) {
        std::vector<std::string> argv;
        if (uid != 0) {
            const std::string id = std::to_string(uid);
            argv = {kSetpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups"};
        }
        argv.push_back(LOCK_FOLDER_PROBE_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = BaseEnvironment();
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());

        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe2");
        std::vector<char*> argp;
        for (std::string& a : argv)
            argp.push_back(a.data());
        argp.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::system_error(errno, std::generic_category(), "fork");
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            ::execve(argp[0], argp.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;
    ~ProbeProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        CloseInput();
        if (output_ >= 0)
            ::close(output_);
    }

    // Reads until a whole line equal to line has come, the output ends, or 60 s have passed.
    bool WaitForLine(const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!HasLine(line)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || !ReadSome(static_cast<int>(left)))
                return HasLine(line);
        }
        return true;
    }

    // Sends the line a probe started with --wait waits for.
    void Release() {
        if (input_ >= 0 && ::write(input_, "\n", 1) != 1)
            CloseInput();
    }

    void CloseInput() {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
    }

    // Ends its input, reads the rest of its output and waits for it (60 s at most, then it is
    // killed); returns its exit status, or -1 when it did not exit by itself.
    int Finish() {
        CloseInput();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || !ReadSome(static_cast<int>(left)))
                break;
        }
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            ::usleep(10000);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& Output() const { return text_; }

    // The "key=value" lines of the output.
    std::map<std::string, std::string> Values() const {
        std::map<std::string, std::string> values;
        std::istringstream lines(text_);
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos && line.compare(0, 6, "error ") != 0)
                values[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return values;
    }

    // The gds codes of its "error gds=..." line; empty when there is none.
    std::vector<long> ErrorCodes() const {
        std::vector<long> codes;
        const std::size_t at = text_.find("error gds=");
        if (at == std::string::npos)
            return codes;
        std::istringstream list(text_.substr(at + 10, text_.find(' ', at + 10) - at - 10));
        std::string code;
        while (std::getline(list, code, ','))
            codes.push_back(std::stol(code));
        return codes;
    }

  private:
    bool HasLine(const std::string& line) const {
        return text_.compare(0, line.size() + 1, line + "\n") == 0 ||
               text_.find("\n" + line + "\n") != std::string::npos;
    }

    // Waits up to timeoutMs for output; false at its end or on time-out.
    bool ReadSome(int timeoutMs) {
        pollfd wait{output_, POLLIN, 0};
        if (::poll(&wait, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        text_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string text_;
};

// Runs the probe to its end; returns it for its output and values.
struct Finished {
    int status;
    std::string output;
    std::map<std::string, std::string> values;
    std::vector<long> codes;
};

Finished RunProbe(uid_t uid, const std::vector<std::string>& args,
                  const std::vector<std::string>& env) {
    ProbeProcess probe(uid, args, env);
    const int status = probe.Finish();
    return {status, probe.Output(), probe.Values(), probe.ErrorCodes()};
}

void MakeFolder(const std::string& path, mode_t mode, uid_t owner) {
    if (::mkdir(path.c_str(), mode) != 0)
        throw std::system_error(errno, std::generic_category(), "mkdir " + path);
    if (::chmod(path.c_str(), mode) != 0 || ::chown(path.c_str(), owner, owner) != 0)
        throw std::system_error(errno, std::generic_category(), "chmod/chown " + path);
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode, uid_t owner) {
    std::ofstream(path) << text;
    if (::chmod(path.c_str(), mode) != 0 || ::chown(path.c_str(), owner, owner) != 0)
        throw std::system_error(errno, std::generic_category(), "chmod/chown " + path);
}

// Debian's shared lock folder as the package makes it (0770 firebird:firebird), which the test
// users, in no group, cannot use. Root ignores the mode, so tests running as root meanwhile are
// not disturbed. False when this machine has no user firebird.
bool DebianSharedFolder() {
    const passwd* user = ::getpwnam("firebird");
    const group* team = ::getgrnam("firebird");
    if (user == nullptr || team == nullptr)
        return false;
    const uid_t uid = user->pw_uid;
    const gid_t gid = team->gr_gid;
    if (::mkdir("/tmp/firebird", 0770) != 0 && errno != EEXIST)
        return false;
    struct stat status {};
    if (::stat("/tmp/firebird", &status) != 0)
        return false;
    if ((status.st_uid != uid || status.st_gid != gid) && ::chown("/tmp/firebird", uid, gid) != 0)
        return false;
    if ((status.st_mode & 07777) != 0770 && ::chmod("/tmp/firebird", 0770) != 0)
        return false;
    return true;
}

// A temporary folder any user can enter, with a home and a runtime folder for kUser.
class UserFolders {
  public:
    UserFolders() : root_(fbtest::MakeTempDir("lock-folder")) {
        ::chmod(root_.c_str(), 0755);
        MakeFolder(home(), 0700, kUser);
        MakeFolder(run(), 0700, kUser);
    }
    ~UserFolders() {
        try {
            fbtest::RemoveTree(root_);
        } catch (...) {
        }
    }
    UserFolders(const UserFolders&) = delete;
    UserFolders& operator=(const UserFolders&) = delete;

    std::string operator/(const std::string& name) const { return root_ + "/" + name; }
    std::string home() const { return root_ + "/home"; }
    std::string run() const { return root_ + "/run"; }
    std::string runtimeFolder() const { return run() + "/nerivo_update/firebird"; }
    std::string cacheFolder() const { return home() + "/.cache/nerivo_update/firebird-lock"; }

  private:
    std::string root_;
};

// A private configuration folder whose firebird.conf starts with `conf` (a ServerMode line), with
// what the client needs beside it to attach: on Firebird 3 links to its plugin list, messages and
// character sets; on Firebird 4, which takes its modules from the configuration's own folder, the
// private configuration the tool writes, naming them by absolute path.
std::string ConfigFolder(const UserFolders& folders, const std::string& name,
                         const std::string& conf) {
    const std::string dir = folders / name;
    MakeFolder(dir, 0755, 0);
    const db::ClientFacts client = db::AskClient(db::ClientLibrary::kDefaultFile);
    if (client.major >= 4) {
        EXPECT_EQ(
            db::PreparePrivateConfiguration(client, db::kFirebird3Engine,
                                            db::Firebird3EngineBeside(client.pluginsFolder), dir),
            "");
        std::ifstream written(dir + "/firebird.conf");
        std::stringstream text;
        text << written.rdbuf();
        // The client keeps the first value of a key: the mode comes first.
        WriteFile(dir + "/firebird.conf", conf + text.str(), 0644, 0);
        ::chmod((dir + "/intl").c_str(), 0755);
        return dir;
    }
    WriteFile(dir + "/firebird.conf", conf, 0644, 0);
    const std::string lib = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
    for (const char* link : {"plugins.conf", "firebird.msg", "intl"})
        ::symlink((lib + "/" + link).c_str(), (dir + "/" + link).c_str());
    return dir;
}

// The firebird.conf whose mode the program reports for a desktop user without FIREBIRD: Debian
// 12's client reads its own, Debian 13's the configuration the program makes in the user's
// runtime folder.
std::string ProgramConfigFile(const UserFolders& folders) {
    return db::AskClient(db::ClientLibrary::kDefaultFile).major >= 4
               ? folders.run() + "/nerivo_update/firebird-conf/firebird.conf"
               : std::string(kDebianConf);
}

std::string Mode(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return "(missing)";
    std::ostringstream text;
    text << (S_ISDIR(status.st_mode)   ? "dir "
             : S_ISLNK(status.st_mode) ? "link "
                                       : "other ")
         << std::oct << (status.st_mode & 07777) << std::dec << " uid " << status.st_uid;
    return text.str();
}

bool Exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// --- Reading ServerMode --------------------------------------------------------------------------

// The client library reads the mode, include directives and all; ServerModeNamed judges it.
TEST(ServerModeFromTheClient, ReadsTheModeAsTheClientDoesAndTrustsOnlyTheExclusiveOnes) {
    const struct {
        const char* name;
        const char* text;      // firebird.conf
        const char* included;  // more.conf beside it, which the text may include
        const char* mode;
        bool exclusive;
    } cases[] = {
        {"empty file: the engine's default", "", "", "Super", true},
        {"commented out, as Debian ships it", "#ServerMode = Super\n", "", "Super", true},
        {"Super", "ServerMode = Super\n", "", "Super", true},
        {"alias of Super, letter case ignored", "servermode=threadeddedicated\n", "",
         "threadeddedicated", true},
        {"Classic", "ServerMode = Classic\n", "", "Classic", false},
        {"Classic in capitals, tabs", "\tSERVERMODE\t=\tCLASSIC\t\n", "", "CLASSIC", false},
        {"SuperClassic, quoted", "ServerMode = \"SuperClassic\"\n", "", "SuperClassic", false},
        {"alias of SuperClassic", "ServerMode=ThreadedShared\n", "", "ThreadedShared", false},
        {"Classic in an included file, by relative name", "include more.conf\n",
         "ServerMode = Classic\n", "Classic", false},
        {"Super in an included file, by relative name", "include more.conf\n",
         "ServerMode = Super\n", "Super", true},
        {"included file setting nothing", "include more.conf\n", "RemoteServicePort = 3051\n",
         "Super", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = fbtest::MakeTempDir("server-mode");
        WriteFile(dir + "/firebird.conf", c.text, 0644, 0);
        WriteFile(dir + "/more.conf", c.included, 0644, 0);
        ::setenv("FIREBIRD", dir.c_str(), 1);
        const db::ClientFacts facts = db::AskClient(db::ClientLibrary::kDefaultFile);
        ::unsetenv("FIREBIRD");
        fbtest::RemoveTree(dir);
        ASSERT_EQ(facts.problem, "");
        EXPECT_EQ(facts.rootFolder.rfind(dir, 0), 0u) << facts.rootFolder;
        const desktop::ServerModeSetting setting = desktop::ServerModeNamed(facts.serverMode);
        EXPECT_EQ(setting.mode, c.mode);
        EXPECT_EQ(setting.exclusive, c.exclusive);
    }
}

class LockFolderAsDesktopUser : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as another user";
        if (::access(kSetpriv, X_OK) != 0)
            GTEST_SKIP() << "no " << kSetpriv;
        for (uid_t uid : {kUser, kOtherUser}) {
            if (::getpwuid(uid) != nullptr)
                GTEST_SKIP() << "uid " << uid << " is taken on this machine";
        }
        if (!DebianSharedFolder())
            GTEST_SKIP() << "no user and group firebird for /tmp/firebird";
    }
};

// --- The decision, as the desktop user -----------------------------------------------------------

TEST_F(LockFolderAsDesktopUser, KeepsAUsableFolderElseMakesAPrivateOneOnlyWhenSafe) {
    using Env = std::vector<std::string>;
    const std::string kShared = "/tmp/firebird";
    struct Case {
        const char* name;
        std::function<Env(const UserFolders&)> setUp;  // makes files, returns the environment
        const char* kind;
        std::function<std::string(const UserFolders&)> folder;  // the folder the engine uses
        bool lockSet;  // FIREBIRD_LOCK set to folder; else left as it was (below)
    };
    const auto home = [](const UserFolders& f) { return "HOME=" + f.home(); };
    const auto run = [](const UserFolders& f) { return "XDG_RUNTIME_DIR=" + f.run(); };
    const auto runtimeFolder = [](const UserFolders& f) { return f.runtimeFolder(); };
    const auto cacheFolder = [](const UserFolders& f) { return f.cacheFolder(); };
    const auto shared = [&](const UserFolders&) { return kShared; };
    const auto pathOf = [](const char* name) {
        return [name](const UserFolders& f) { return f / name; };
    };
    // FIREBIRD_LOCK names a folder the user may write, holding the start file `name` of root's
    // that others may only read.
    const auto readOnlyStartFile = [&](const char* name) {
        return [&, name](const UserFolders& f) {
            MakeFolder(f / "mine", 0777, kUser);
            WriteFile(f / "mine/" + name, "", 0644, 0);
            return Env{home(f), run(f), "FIREBIRD_LOCK=" + f / "mine"};
        };
    };
    const Case cases[] = {
        {"Debian's folder, Debian's firebird.conf (Super by default): private runtime folder",
         [&](const UserFolders& f) {
             return Env{home(f), run(f)};
         },
         "Private", runtimeFolder, true},
        {"empty FIREBIRD_LOCK is the default folder",
         [&](const UserFolders& f) {
             return Env{home(f), run(f), "FIREBIRD_LOCK="};
         },
         "Private", runtimeFolder, true},
        {"ServerMode Classic: nothing changed",
         [&](const UserFolders& f) {
             return Env{home(f), run(f),
                        "FIREBIRD=" + ConfigFolder(f, "conf", "ServerMode = Classic\n")};
         },
         "SharedUnusable", shared, false},
        {"a usable FIREBIRD_LOCK is kept",
         [&](const UserFolders& f) {
             MakeFolder(f / "mine", 0700, kUser);
             return Env{home(f), run(f), "FIREBIRD_LOCK=" + f / "mine"};
         },
         "Shared", pathOf("mine"), false},
        {"a FIREBIRD_LOCK the user can make is kept",
         [&](const UserFolders& f) {
             MakeFolder(f / "mine", 0700, kUser);
             return Env{home(f), run(f), "FIREBIRD_LOCK=" + f / "mine/lock"};
         },
         "Shared", pathOf("mine/lock"), false},
        {"a FIREBIRD_LOCK in a folder of root's is not usable",
         [&](const UserFolders& f) {
             MakeFolder(f / "roots", 0755, 0);
             return Env{home(f), run(f), "FIREBIRD_LOCK=" + f / "roots/lock"};
         },
         "Private", runtimeFolder, true},
        {"a writable folder holding another user's fb_init is not usable",
         [&](const UserFolders& f) {
             MakeFolder(f / "mine", 0777, kUser);
             WriteFile(f / "mine/fb_init", "", 0600, 0);
             return Env{home(f), run(f), "FIREBIRD_LOCK=" + f / "mine"};
         },
         "Private", runtimeFolder, true},
        // Every engine start opens these for writing: one the user can only read is no better.
        {"a writable folder holding another user's fb_init, readable to all, is not usable",
         readOnlyStartFile("fb_init"), "Private", runtimeFolder, true},
        {"a writable folder holding another user's fb12_trace, readable to all, is not usable",
         readOnlyStartFile("fb12_trace"), "Private", runtimeFolder, true},
        {"a writable folder holding another user's fb_user_mapping, readable to all, is not "
         "usable",
         readOnlyStartFile("fb_user_mapping"), "Private", runtimeFolder, true},
        {"runtime folder's lock folder is a symbolic link: the cache folder instead",
         [&](const UserFolders& f) {
             MakeFolder(f.run() + "/nerivo_update", 0700, kUser);
             MakeFolder(f / "elsewhere", 0700, kUser);
             ::symlink((f / "elsewhere").c_str(), f.runtimeFolder().c_str());
             return Env{home(f), run(f)};
         },
         "Private", cacheFolder, true},
        {"runtime folder's lock folder belongs to root: the cache folder instead",
         [&](const UserFolders& f) {
             MakeFolder(f.run() + "/nerivo_update", 0700, kUser);
             MakeFolder(f.runtimeFolder(), 0777, 0);
             return Env{home(f), run(f)};
         },
         "Private", cacheFolder, true},
        {"runtime folder's lock folder is group-writable: the cache folder instead",
         [&](const UserFolders& f) {
             MakeFolder(f.run() + "/nerivo_update", 0700, kUser);
             MakeFolder(f.runtimeFolder(), 0770, kUser);
             return Env{home(f), run(f)};
         },
         "Private", cacheFolder, true},
        {"a runtime folder of root's is not used",
         [&](const UserFolders& f) {
             MakeFolder(f / "rootrun", 0777, 0);
             return Env{home(f), "XDG_RUNTIME_DIR=" + f / "rootrun"};
         },
         "Private", cacheFolder, true},
        {"a relative runtime folder is not used",
         [&](const UserFolders& f) {
             return Env{home(f), "XDG_RUNTIME_DIR=run"};
         },
         "Private", cacheFolder, true},
        {"XDG_CACHE_HOME without a runtime folder",
         [&](const UserFolders& f) {
             MakeFolder(f / "cache", 0700, kUser);
             return Env{home(f), "XDG_CACHE_HOME=" + f / "cache"};
         },
         "Private", pathOf("cache/nerivo_update/firebird-lock"), true},
        {"no private folder can be made: nothing changed",
         [&](const UserFolders& f) {
             MakeFolder(f.run() + "/nerivo_update", 0700, kUser);
             MakeFolder(f.runtimeFolder(), 0700, 0);
             MakeFolder(f.home() + "/.cache", 0755, 0);
             return Env{home(f), run(f)};
         },
         "SharedUnusable", shared, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserFolders folders;
        const Env env = c.setUp(folders);
        const Finished probe = RunProbe(kUser, {"decide"}, env);
        ASSERT_EQ(probe.status, 0) << probe.output;
        const std::string folder = c.folder(folders);
        EXPECT_EQ(probe.values.at("kind"), c.kind) << probe.output;
        EXPECT_EQ(probe.values.at("folder"), folder) << probe.output;
        // FIREBIRD_LOCK is set for a private folder only, and otherwise left as it came.
        std::string given = "(unset)";
        for (const std::string& e : env) {
            if (e.compare(0, 14, "FIREBIRD_LOCK=") == 0)
                given = e.substr(14);
        }
        EXPECT_EQ(probe.values.at("lock_env"), c.lockSet ? folder : given) << probe.output;
        if (std::string(c.kind) == "Private") {
            EXPECT_EQ(Mode(folder), "dir 700 uid " + std::to_string(kUser));
        } else {
            EXPECT_FALSE(Exists(folders.cacheFolder()));
            // No lock folder of its own; a Firebird 4 client's configuration is made all the same.
            if (std::string(c.kind) == "Shared") {
                EXPECT_FALSE(Exists(folders.runtimeFolder()));
            }
        }
    }
}

TEST_F(LockFolderAsDesktopUser, RecordLineNamesTheFolderTheReasonAndTheMode) {
    UserFolders folders;
    const Finished privateRun =
        RunProbe(kUser, {"decide"}, {"HOME=" + folders.home(), "XDG_RUNTIME_DIR=" + folders.run()});
    EXPECT_EQ(privateRun.values.at("describe"),
              "engine lock folder: " + folders.runtimeFolder() +
                  " (private; /tmp/firebird not usable: no read, write and search access: "
                  "Permission denied; ServerMode Super from " +
                  ProgramConfigFile(folders) + ")");

    const std::string conf = ConfigFolder(folders, "conf", "ServerMode = SuperClassic\n");
    const Finished unusable = RunProbe(
        kUser, {"decide"},
        {"HOME=" + folders.home(), "XDG_RUNTIME_DIR=" + folders.run(), "FIREBIRD=" + conf});
    EXPECT_EQ(unusable.values.at("describe"),
              "engine lock folder: /tmp/firebird (shared, not usable: no read, write and search "
              "access: Permission denied; no private folder: ServerMode SuperClassic is not "
              "exclusive; ServerMode SuperClassic from " +
                  conf + "/firebird.conf)");
}

// --- The file lock that makes a private folder safe ----------------------------------------------

// A database file every test user may open, made by root, in a folder any user can enter.
std::string SharedDatabase(const UserFolders& folders) {
    const std::string path = folders / "shop.fdb";
    fbtest::Probe::CreateDatabase(path);
    ::chmod(path.c_str(), 0666);
    return path;
}

TEST_F(LockFolderAsDesktopUser, SecondEngineOnAnotherLockFolderIsRefusedWhileTheFirstHoldsTheFile) {
    struct Side {
        uid_t uid;
        std::function<std::vector<std::string>(const UserFolders&)> env;
        const char* kind;
    };
    struct Case {
        const char* name;
        Side holder;
        Side second;
    };
    const auto lockIn = [](const char* name) {
        return [name](const UserFolders& f) {
            MakeFolder(f / name, 0700, 0);
            return std::vector<std::string>{"FIREBIRD_LOCK=" + f / name};
        };
    };
    // Each desktop user gets a home and a runtime folder of its own, so a private lock folder
    // of its own.
    const auto desktop = [](uid_t uid, const char* name) {
        return [uid, name](const UserFolders& f) {
            const std::string base = f / name;
            MakeFolder(base, 0700, uid);
            MakeFolder(base + "/run", 0700, uid);
            return std::vector<std::string>{"HOME=" + base, "XDG_RUNTIME_DIR=" + base + "/run"};
        };
    };
    const auto defaults = [](const UserFolders&) { return std::vector<std::string>{}; };
    const Case cases[] = {
        {"root on folder A, root on folder B",
         {0, lockIn("lock-a"), "Shared"},
         {0, lockIn("lock-b"), "Shared"}},
        {"two desktop users, each on a private folder",
         {kUser, desktop(kUser, "user-a"), "Private"},
         {kOtherUser, desktop(kOtherUser, "user-b"), "Private"}},
        {"root on Debian's folder, a desktop user on a private one",
         {0, defaults, "Shared"},
         {kUser, desktop(kUser, "user-a"), "Private"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserFolders folders;
        const std::string database = SharedDatabase(folders);
        const std::vector<std::string> holderEnv = c.holder.env(folders);
        const std::vector<std::string> secondEnv = c.second.env(folders);

        ProbeProcess holder(c.holder.uid, {"hold", database}, holderEnv);
        ASSERT_TRUE(holder.WaitForLine("attached")) << holder.Output();
        const Finished refused = RunProbe(c.second.uid, {"attach", database}, secondEnv);
        EXPECT_EQ(refused.status, 1) << refused.output;
        EXPECT_EQ(holder.Values().at("kind"), c.holder.kind) << holder.Output();
        EXPECT_EQ(refused.values.at("kind"), c.second.kind) << refused.output;
        // Two engines on two lock folders: nothing but the file lock can have refused it.
        EXPECT_NE(holder.Values().at("folder"), refused.values.at("folder"));
        EXPECT_EQ(refused.codes, (std::vector<long>{kIoError, kAlreadyOpened})) << refused.output;

        // Once the first engine has let the file go, the same second attach succeeds.
        EXPECT_EQ(holder.Finish(), 0) << holder.Output();
        const Finished admitted = RunProbe(c.second.uid, {"attach", database}, secondEnv);
        EXPECT_EQ(admitted.status, 0) << admitted.output;
    }
}

// Why a private folder needs Super: in the other modes the engine locks the file shared, so a
// second engine keeping its locks in another folder gets in beside the first.
TEST_F(LockFolderAsDesktopUser, NonExclusiveModesLetASecondEngineOnAnotherLockFolderIn) {
    for (const char* mode : {"Classic", "SuperClassic"}) {
        SCOPED_TRACE(mode);
        UserFolders folders;
        const std::string database = SharedDatabase(folders);
        const std::string conf =
            ConfigFolder(folders, "conf", std::string("ServerMode = ") + mode + "\n");
        MakeFolder(folders / "lock-a", 0700, 0);
        MakeFolder(folders / "lock-b", 0700, 0);

        ProbeProcess holder(0, {"hold", database},
                            {"FIREBIRD=" + conf, "FIREBIRD_LOCK=" + folders / "lock-a"});
        ASSERT_TRUE(holder.WaitForLine("attached")) << holder.Output();
        const Finished second = RunProbe(
            0, {"attach", database}, {"FIREBIRD=" + conf, "FIREBIRD_LOCK=" + folders / "lock-b"});
        EXPECT_EQ(second.status, 0) << second.output;
        EXPECT_EQ(second.values.at("mode"), mode);
        EXPECT_EQ(holder.Finish(), 0) << holder.Output();
    }
}

// --- An attach as the desktop user ---------------------------------------------------------------

TEST_F(LockFolderAsDesktopUser, AttachesItsOwnDatabaseThroughThePrivateFolder) {
    UserFolders folders;
    const std::string database = folders.home() + "/shop.fdb";
    fbtest::CreateApplicationDatabase(database);
    ASSERT_EQ(::chown(database.c_str(), kUser, kUser), 0);
    const std::vector<std::string> env = {"HOME=" + folders.home(),
                                          "XDG_RUNTIME_DIR=" + folders.run()};

    // Without the decision the engine goes to Debian's folder and is refused there.
    const Finished unprepared = RunProbe(kUser, {"attach", database, "--no-prepare"}, env);
    EXPECT_EQ(unprepared.status, 1) << unprepared.output;
    ASSERT_FALSE(unprepared.codes.empty()) << unprepared.output;
    EXPECT_EQ(unprepared.codes.front(), kSystemRequest) << unprepared.output;
    EXPECT_NE(unprepared.output.find("/tmp/firebird/"), std::string::npos) << unprepared.output;

    const Finished prepared = RunProbe(kUser, {"attach", database}, env);
    EXPECT_EQ(prepared.status, 0) << prepared.output;
    EXPECT_NE(prepared.output.find("\nattached\n"), std::string::npos) << prepared.output;
    EXPECT_EQ(prepared.values.at("kind"), "Private");
    EXPECT_EQ(prepared.values.at("lock_env"), folders.runtimeFolder());
    // The engine kept its locks there.
    EXPECT_TRUE(Exists(folders.runtimeFolder() + "/fb_init")) << Mode(folders.runtimeFolder());
}

}  // namespace

// --- Files of Firebird 3 beside a client of Firebird 4, as the desktop user ----------------------

// Several starts of the program at one moment, each by the same user on a file of Firebird 3 of
// its own, all find a usable private configuration and open their file with Firebird 3's engine,
// whether they make the configuration together or find it made. Twenty rounds of three starts,
// every other one with the folder removed first, so that a race one start in twenty loses shows.
TEST_F(LockFolderAsDesktopUser, StartsAtOneMomentEachOpenTheirFileOfFirebird3) {
    const std::string firebird3 = fbtest::Firebird3Folder();
    if (firebird3.empty())
        GTEST_SKIP() << "the client has no Firebird 3 engine beside it to add";
    UserFolders folders;
    constexpr int kStarts = 3;
    std::vector<std::string> files;
    for (int n = 0; n < kStarts; ++n) {
        files.push_back(folders.home() + "/shop" + std::to_string(n) + ".fdb");
        ASSERT_NO_THROW(fbtest::CreateApplicationDatabaseThrough(firebird3, files.back()));
        ASSERT_EQ(::chown(files.back().c_str(), kUser, kUser), 0);
    }
    const std::vector<std::string> env = {"HOME=" + folders.home(),
                                          "XDG_RUNTIME_DIR=" + folders.run()};
    const std::string configuration = folders.run() + "/nerivo_update/firebird-conf";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 2 == 0)
            fbtest::RemoveTree(configuration);
        std::vector<std::unique_ptr<ProbeProcess>> starts;
        for (const std::string& file : files)
            starts.push_back(std::make_unique<ProbeProcess>(
                kUser, std::vector<std::string>{"attach", file, "--wait"}, env));
        // All at once: each waits for its line.
        for (const auto& start : starts)
            start->Release();
        for (const auto& start : starts) {
            EXPECT_EQ(start->Finish(), 0) << start->Output();
            const std::map<std::string, std::string> values = start->Values();
            EXPECT_EQ(values.count("firebird3") ? values.at("firebird3") : "", "Ready")
                << start->Output();
            EXPECT_EQ(values.count("configuration") ? values.at("configuration") : "",
                      "Providers=Engine12")
                << start->Output();
            EXPECT_NE(start->Output().find("\nattached\n"), std::string::npos) << start->Output();
        }
        if (HasFailure())
            break;
    }
    // No start left a temporary behind.
    for (const std::string& name : {configuration, configuration + "/intl"}) {
        for (const auto& entry : std::filesystem::directory_iterator(name))
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
                << entry.path();
    }
}

// A home folder that others may write, and a runtime folder of another user's: the program
// makes no private configuration in either, and a file of Firebird 3, which Firebird 4's engine
// then refuses, gets the line that says why and what to do, not one asking for the engine that
// is installed already.
TEST_F(LockFolderAsDesktopUser, AFolderAnotherUserCanChangeGetsNoConfigurationAndTheHintSaysWhy) {
    const std::string firebird3 = fbtest::Firebird3Folder();
    if (firebird3.empty())
        GTEST_SKIP() << "the client has no Firebird 3 engine beside it to add";
    UserFolders folders;
    const std::string file = folders / "shop.fdb";
    ASSERT_NO_THROW(fbtest::CreateApplicationDatabaseThrough(firebird3, file));
    ASSERT_EQ(::chown(file.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(folders.home().c_str(), 0777), 0);
    ASSERT_EQ(::chown(folders.run().c_str(), kOtherUser, kOtherUser), 0);
    // A lock folder of the user's own, so that the engine's locks are not what fails.
    const std::string lock = folders / "lock";
    MakeFolder(lock, 0700, kUser);
    const Finished refused = RunProbe(
        kUser, {"attach", file},
        {"HOME=" + folders.home(), "XDG_RUNTIME_DIR=" + folders.run(), "FIREBIRD_LOCK=" + lock});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_EQ(refused.values.at("firebird3"), "NoConfiguration") << refused.output;
    EXPECT_NE(refused.values.at("client").find(folders.home() + " is writable by others"),
              std::string::npos)
        << refused.output;
    EXPECT_FALSE(Exists(folders.home() + "/.cache/nerivo_update/firebird-conf"));
    EXPECT_FALSE(Exists(folders.run() + "/nerivo_update"));
    const std::string hint = refused.values.at("hint");
    EXPECT_NE(hint.find("다른 사용자의 것이거나 다른 사용자도 쓸 수 있어"), std::string::npos)
        << hint;
    EXPECT_EQ(hint.find("sudo apt install"), std::string::npos) << hint;
}

// --- Folders no other user can change ------------------------------------------------------------

// A folder on the way to a private one: the user's or root's, written by nobody else unless it
// is sticky, or by the user's own private group only.
TEST(SteerableFolder, OnlyTheUserOrRootOwnsItAndNobodyElseWritesItUnlessSticky) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give folders to other users";
    const std::string dir = fbtest::MakeTempDir("steerable");
    const struct {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        uid_t uid;  // the user asking, whose primary group has the same number
        const char* userName;
        std::string problem;  // after the folder's path; "" when it is safe
    } cases[] = {
        {"the user's, private", kUser, kUser, 0700, kUser, "kim", ""},
        {"root's, readable", 0, 0, 0755, kUser, "kim", ""},
        {"root's, sticky and writable by all, as /tmp", 0, 0, 01777, kUser, "kim", ""},
        {"another user's", kOtherUser, kOtherUser, 0755, kUser, "kim",
         " belongs to uid " + std::to_string(kOtherUser)},
        {"the user's, writable by others", kUser, kUser, 0777, kUser, "kim",
         " is writable by others"},
        {"the user's, writable by another group", kUser, kOtherUser, 0775, kUser, "kim",
         " is writable by group " + std::to_string(kOtherUser)},
        {"the user's, writable by a group of no name", kUser, kUser, 0775, kUser, "kim",
         " is writable by group " + std::to_string(kUser)},
        {"root's, writable by root's own group, asked by root", 0, 0, 0775, 0, "root", ""},
        {"root's, writable by root's group, asked by another user", 0, 0, 0775, kUser, "kim",
         " is writable by group 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir + "/f";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        EXPECT_EQ(desktop::SteerableFolder(folder, c.uid, c.uid, c.userName),
                  c.problem.empty() ? "" : folder + c.problem);
        ASSERT_EQ(::rmdir(folder.c_str()), 0);
    }
    EXPECT_EQ(desktop::SteerableFolder(dir + "/missing", kUser, kUser, "kim"),
              dir + "/missing: " + std::strerror(ENOENT));
    fbtest::RemoveTree(dir);
}

// Where each place's check starts: the runtime folder itself, the home folder for a cache below
// it, the root for a cache elsewhere; and a folder on the way that others can write refuses the
// place as not the user's own.
TEST(PrivateFolderPlaces, EachPlaceIsCheckedFromItsAnchorDown) {
    const std::vector<desktop::PrivateFolderPlace> places =
        desktop::PrivateFolderPlaces("/run/user/1000", nullptr, "/home/kim");
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].anchor, "/run/user/1000");
    EXPECT_EQ(places[1].base, "/home/kim/.cache");
    EXPECT_EQ(places[1].anchor, "/home/kim");
    EXPECT_EQ(desktop::PrivateFolderPlaces(nullptr, "/var/cache/kim", "/home/kim")[0].anchor, "/");
    EXPECT_EQ(desktop::PrivateFolderPlaces(nullptr, "/home/kimchi/.cache", "/home/kim")[0].anchor,
              "/");

    const std::string dir = fbtest::MakeTempDir("anchor");
    ASSERT_EQ(::mkdir((dir + "/home").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir + "/home").c_str(), 0777), 0);
    desktop::PrivateFolderPlace place = {
        dir + "/home/.cache", {"nerivo_update", "firebird-conf"}, false, true, dir};
    std::string problem;
    desktop::FolderRefusal refusal = desktop::FolderRefusal::None;
    EXPECT_EQ(desktop::MakePrivateFolder(place, problem, &refusal), "");
    EXPECT_EQ(problem, dir + "/home is writable by others");
    EXPECT_EQ(refusal, desktop::FolderRefusal::NotTheUsersOwn);
    EXPECT_FALSE(Exists(dir + "/home/.cache"));

    ASSERT_EQ(::chmod((dir + "/home").c_str(), 0700), 0);
    problem.clear();
    EXPECT_EQ(desktop::MakePrivateFolder(place, problem, &refusal),
              dir + "/home/.cache/nerivo_update/firebird-conf")
        << problem;
    EXPECT_EQ(refusal, desktop::FolderRefusal::None);
    fbtest::RemoveTree(dir);
}

namespace {

constexpr gid_t kUsersGroup = 100;  // Debian's group users, which every user may share

// What MakePrivateFolder answered in a process of uid `uid` whose only group is `gid` (the
// process's own when uid is this one's): the folder, or "refused: " and why.
std::string MakePrivateFolderAs(uid_t uid, gid_t gid, const desktop::PrivateFolderPlace& place) {
    int answer[2];
    if (::pipe(answer) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        if (uid != ::getuid() && (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                                  ::setresuid(uid, uid, uid) != 0)) {
            ::_exit(2);
        }
        // Debian's default for users who share their primary group.
        ::umask(002);
        std::string problem;
        const std::string folder = desktop::MakePrivateFolder(place, problem);
        const std::string text = folder.empty() ? "refused: " + problem : folder;
        ::_exit(::write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size())
                    ? 0
                    : 3);
    }
    ::close(answer[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text
                                                          : "the child ended with " +
                                                                std::to_string(status);
}

}  // namespace

// The folders on the way to a private folder, as a table: from the place's anchor (the home or
// runtime folder) down to the base and the parts made below it, each folder at each level made
// unsafe in turn, sticky and not, and group-writable by the user's primary group when every user
// shares it (users, with umask 002) or when it is the user's own private group.
TEST(PrivateFolderRules, NoFolderFromTheAnchorToThePrivateFolderMayBeChangedByAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give folders to other users";
    for (uid_t uid : {kUser, kOtherUser}) {
        if (::getpwuid(uid) != nullptr)
            GTEST_SKIP() << "uid " << uid << " is taken on this machine";
    }
    const group* users = ::getgrgid(kUsersGroup);
    if (users == nullptr || std::string(users->gr_name) != "users")
        GTEST_SKIP() << "no group users with gid " << kUsersGroup;
    struct Folder {
        const char* path;  // under the test's folder
        mode_t mode;
        uid_t owner;
        gid_t group;
    };
    struct Case {
        const char* name;
        bool runtime;  // the runtime place (anchor and base one folder), else a cache below home
        std::vector<Folder> unsafe;  // what differs from the user's own 0700 folders
        uid_t uid;
        gid_t gid;
        std::string answer;  // after the test's folder: the folder made, or "refused: " and why
    };
    const std::string made = "DIR/home/.var/cache/nerivo_update/firebird-conf";
    const std::string run = "DIR/run/nerivo_update/firebird-conf";
    const Case cases[] = {
        {"every folder the user's own", false, {}, kUser, kUser, made},
        {"the runtime folder, every folder the user's own", true, {}, kUser, kUser, run},
        {"the home folder (the anchor) writable by others", false, {{"home", 0777, kUser, kUser}},
         kUser, kUser, "refused: DIR/home is writable by others"},
        {"the home folder writable by others but sticky", false, {{"home", 01777, kUser, kUser}},
         kUser, kUser, made},
        {"a folder between writable by others", false, {{"home/.var", 0777, kUser, kUser}}, kUser,
         kUser, "refused: DIR/home/.var is writable by others"},
        {"a folder between writable by others but sticky", false,
         {{"home/.var", 01777, kUser, kUser}}, kUser, kUser, made},
        {"the base itself writable by others", false, {{"home/.var/cache", 0777, kUser, kUser}},
         kUser, kUser, "refused: DIR/home/.var/cache is writable by others"},
        {"the base itself writable by others but sticky", false,
         {{"home/.var/cache", 01777, kUser, kUser}}, kUser, kUser, made},
        {"the runtime folder itself writable by others", true, {{"run", 0777, kUser, kUser}},
         kUser, kUser, "refused: DIR/run is writable by others"},
        {"the base writable by the user's primary group, users, that every user shares", false,
         {{"home/.var/cache", 0775, kUser, kUsersGroup}}, kUser, kUsersGroup,
         "refused: DIR/home/.var/cache is writable by group 100"},
        {"a folder between writable by the shared primary group users", false,
         {{"home/.var", 0770, kUser, kUsersGroup}}, kUser, kUsersGroup,
         "refused: DIR/home/.var is writable by group 100"},
        {"the runtime folder writable by the shared primary group users", true,
         {{"run", 0775, kUser, kUsersGroup}}, kUser, kUsersGroup,
         "refused: DIR/run is writable by group 100"},
        {"the base another user's", false, {{"home/.var/cache", 0755, kOtherUser, kOtherUser}},
         kUser, kUser, "refused: DIR/home/.var/cache belongs to uid 4712"},
        {"a part below the base writable by others", false,
         {{"home/.var/cache/nerivo_update", 0777, kUser, kUser}}, kUser, kUser,
         "refused: DIR/home/.var/cache/nerivo_update is writable by group or others"},
        // root's primary group is its own private group, named as root is.
        {"root's folders writable by root's own group", false,
         {{"home", 0775, 0, 0}, {"home/.var", 0775, 0, 0}, {"home/.var/cache", 0775, 0, 0}}, 0, 0,
         made},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = fbtest::MakeTempDir("folder-rules");
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        const uid_t owner = c.uid;
        for (const char* path : {"home", "home/.var", "home/.var/cache", "run"})
            MakeFolder(dir + "/" + path, 0700, owner);
        for (const Folder& folder : c.unsafe) {
            const std::string path = dir + "/" + folder.path;
            if (!Exists(path))
                MakeFolder(path, folder.mode, folder.owner);
            ASSERT_EQ(::chown(path.c_str(), folder.owner, folder.group), 0) << path;
            ASSERT_EQ(::chmod(path.c_str(), folder.mode), 0) << path;
        }
        desktop::PrivateFolderPlace place;
        if (c.runtime)
            place = {dir + "/run", {"nerivo_update", "firebird-conf"}, true, false, dir + "/run"};
        else
            place = {dir + "/home/.var/cache", {"nerivo_update", "firebird-conf"}, false, true,
                     dir + "/home"};
        std::string expected = c.answer;
        expected.replace(expected.find("DIR"), 3, dir);
        EXPECT_EQ(MakePrivateFolderAs(c.uid, c.gid, place), expected);
        fbtest::RemoveTree(dir);
    }
}

// --- The client's answers and its private configuration, through a stand-in client -------------

namespace {

// Waits until the files written so far changed more than a second ago, the least for the
// client's answer read from them to be remembered.
void LetFilesSettle() {
    ::usleep(1100 * 1000);
}

// How often the stand-in client was loaded since the file `loads` was last emptied; empties it.
int Loads(const std::string& loads) {
    std::ifstream in(loads);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(loads, std::ios::trunc).flush();
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A client's own configuration folder laid out as Debian lays it out, DIR/firebird/4.0, with
// `conf` as its firebird.conf and what the real client needs beside it to open files: its
// plugins, with Engine12 declared as the module `engine12` (when not empty), its messages and
// character sets; and Firebird 3's engine where Debian puts it beside that folder
// (DIR/firebird/3.0/plugins, a link to the installed module). The stand-in client
// (FAKE_CLIENT_PATH) answers for it as a client of Firebird 4 through the real client, which
// reads these files.
std::string StandInRoot(const std::string& dir, const std::string& conf,
                        const std::string& engine12 = "") {
    const db::ClientFacts real = db::AskClient(db::ClientLibrary::kDefaultFile);
    const std::string installed = db::Firebird3EngineBeside(real.pluginsFolder);
    const std::string root = dir + "/firebird/4.0";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(dir + "/firebird/3.0/plugins");
    std::filesystem::create_symlink(installed, dir + "/firebird/3.0/plugins/libEngine12.so");
    if (real.major >= 4) {
        // A client of Firebird 4 takes its modules from its configuration's folder: the tool's
        // own writer names them there by absolute path.
        EXPECT_EQ(db::PreparePrivateConfiguration(real, db::kFirebird3Engine,
                                                  engine12.empty() ? installed : engine12, root),
                  "");
        ::chmod((root + "/intl").c_str(), 0755);
    } else {
        for (const char* link : {"firebird.msg", "intl"})
            std::filesystem::create_symlink(real.rootFolder + "/" + link, root + "/" + link);
        std::ifstream in(real.rootFolder + "/plugins.conf");
        std::string plugins((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!engine12.empty()) {
            // The module by its path without "lib" and ".so", declared before the client's own.
            std::string module = engine12.substr(0, engine12.size() - 3);
            module.erase(module.rfind("/lib") + 1, 3);
            plugins = "Plugin = Engine12 {\n\tModule = " + module + "\n}\n" + plugins;
        }
        WriteFile(root + "/plugins.conf", plugins, 0644, 0);
    }
    WriteFile(root + "/firebird.conf", conf, 0644, 0);
    return root;
}

// The environment of a start through the stand-in client, whose own configuration is `root`.
std::vector<std::string> StandInEnvironment(const std::string& dir, const std::string& root) {
    return {"HOME=" + dir + "/home",
            "XDG_RUNTIME_DIR=" + dir + "/run",
            "FIREBIRD=" + root,
            "FAKE_CLIENT_CONFIGURATION=" + std::string(db::ClientLibrary::kDefaultFile),
            "FAKE_CLIENT_LOADS=" + dir + "/loads"};
}

// The folder of Firebird 3's own configuration, whose client writes files of that engine: the
// client's own folder on Debian 12, the one beside it on Debian 13.
std::string Firebird3Root() {
    const std::string module =
        db::Firebird3EngineBeside(db::AskClient(db::ClientLibrary::kDefaultFile).pluginsFolder);
    return module.substr(0, module.rfind("/plugins/"));
}

}  // namespace

// The client's own configuration changed between two starts: the next start asks the client
// again and decides from its new answer, wherever the change is (ServerMode in its firebird.conf,
// rewritten in place to a text of the same size with its modification time put back; ServerMode
// in a file it includes; Providers that now list Engine12), for a client of Firebird 4 with its
// private configuration and for one of Firebird 3 without. A start after which nothing changed
// asks nothing. The engine's shared lock folder cannot be used here, so ServerMode decides
// between a private lock folder (Super) and none (Classic).
TEST(ClientStartThroughAStandIn, AChangeOfTheClientsOwnConfigurationIsAskedAgainAndNothingElse) {
    const auto sameSize = [](const std::string& path, const std::string& text) {
        struct stat before {};
        ::stat(path.c_str(), &before);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    struct Case {
        const char* name;
        const char* version;
        std::string conf;
        std::function<void(const std::string& root)> change;
        const char* kind;  // after the change
        const char* mode;
        bool privateAfter;  // the client reads the private configuration after the change
    };
    const char* const kFirebird4 = "LI-V6.3.5.3140 Firebird 4.0";
    const Case cases[] = {
        {"ServerMode in the client's firebird.conf", kFirebird4,
         "Providers = Remote,Engine13,Loopback\nServerMode = Super  \n",
         [&](const std::string& root) {
             sameSize(root + "/firebird.conf",
                      "Providers = Remote,Engine13,Loopback\nServerMode = Classic\n");
         },
         "SharedUnusable", "Classic", true},
        {"ServerMode in a file the client's firebird.conf includes", kFirebird4,
         "include more.conf\nProviders = Remote,Engine13,Loopback\n",
         [](const std::string& root) {
             std::ofstream(root + "/more.conf", std::ios::trunc) << "ServerMode = Classic\n";
         },
         "SharedUnusable", "Classic", true},
        {"Providers that now list Engine12", kFirebird4, "Providers = Remote,Engine13,Loopback\n",
         [](const std::string& root) {
             std::ofstream(root + "/firebird.conf", std::ios::trunc)
                 << "Providers = Remote,Engine13,Engine12,Loopback\n";
         },
         "Private", "Super", false},
        {"a client of Firebird 3: ServerMode in its firebird.conf", "LI-V3.0.11.33637 Firebird 3.0",
         "ServerMode = Super  \n",
         [&](const std::string& root) {
             sameSize(root + "/firebird.conf", "ServerMode = Classic\n");
         },
         "SharedUnusable", "Classic", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = fbtest::MakeTempDir("stand-in-start");
        for (const char* made : {"/home", "/run"})
            ASSERT_EQ(::mkdir((dir + made).c_str(), 0700), 0);
        const std::string root = StandInRoot(dir, c.conf);
        WriteFile(root + "/more.conf", "", 0644, 0);
        std::vector<std::string> env = StandInEnvironment(dir, root);
        env.push_back(std::string("FAKE_CLIENT_VERSION=") + c.version);
        // Its parent does not exist: the shared lock folder cannot be used.
        env.push_back("FIREBIRD_LOCK=" + dir + "/none/lock");
        const std::string loads = dir + "/loads";
        const auto start = [&] {
            return RunProbe(0, {"decide", "--client", FAKE_CLIENT_PATH}, env);
        };
        LetFilesSettle();
        const Finished first = start();
        ASSERT_EQ(first.status, 0) << first.output;
        EXPECT_EQ(first.values.at("kind"), "Private") << first.output;
        EXPECT_EQ(first.values.at("mode"), "Super") << first.output;
        EXPECT_GE(Loads(loads), 1);
        // The private configuration the first start wrote settles; the second start asks what
        // the client reads through it; the third finds every answer remembered.
        LetFilesSettle();
        EXPECT_EQ(start().status, 0);
        Loads(loads);
        LetFilesSettle();
        const Finished unchanged = start();
        EXPECT_EQ(Loads(loads), 0) << "a start with nothing changed asked the client";
        for (const char* key : {"kind", "mode", "firebird3", "client", "client_folder"})
            EXPECT_EQ(unchanged.values.at(key), first.values.at(key)) << key;

        c.change(root);
        LetFilesSettle();
        const Finished changed = start();
        ASSERT_EQ(changed.status, 0) << changed.output;
        EXPECT_GE(Loads(loads), 1) << "the changed configuration was not asked";
        EXPECT_EQ(changed.values.at("kind"), c.kind) << changed.output;
        EXPECT_EQ(changed.values.at("mode"), c.mode) << changed.output;
        EXPECT_EQ(changed.values.at("client_folder"),
                  c.privateAfter ? dir + "/run/nerivo_update/firebird-conf" : "")
            << changed.output;
        fbtest::RemoveTree(dir);
    }
}

// A client of Firebird 4 whose own providers list Engine12, as an administrator may set it up:
// nothing is written for it, its files of Firebird 3 are attached with that engine alone, and
// when that engine cannot be loaded (the administrator's plugins.conf names a module that is not
// there) the run says so: the administrator is to check that entry and the package, and no
// line tells the user to install a package as if none were there, nor to check a server.
TEST(ClientStartThroughAStandIn, AFirebird4ClientThatListsEngine12ItselfOpensFirebird3FilesWithIt) {
    const std::string work = fbtest::MakeTempDir("own-engine12");
    const std::string file = work + "/shop.fdb";
    ASSERT_NO_THROW(fbtest::CreateApplicationDatabaseThrough(Firebird3Root(), file));
    const struct {
        const char* name;
        const char* engine12;  // the module the administrator's plugins.conf names; "": installed
        bool attached;
    } cases[] = {
        {"Engine12 is Firebird 3's engine", "", true},
        {"Engine12 names a module that is not there", "/nowhere/3.0/plugins/libEngine12.so",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = fbtest::MakeTempDir("own-engine12");
        for (const char* made : {"/home", "/run", "/lock"})
            ASSERT_EQ(::mkdir((dir + made).c_str(), 0700), 0);
        const std::string root =
            StandInRoot(dir, "Providers = Remote,Engine13,Engine12,Loopback\n", c.engine12);
        std::vector<std::string> env = StandInEnvironment(dir, root);
        env.push_back("FIREBIRD_LOCK=" + dir + "/lock");
        const Finished run = RunProbe(0, {"attach", file, "--client", FAKE_CLIENT_PATH}, env);
        EXPECT_EQ(run.values.at("firebird3"), "Ready") << run.output;
        EXPECT_EQ(run.values.at("client_folder"), "") << run.output;
        EXPECT_FALSE(Exists(dir + "/run/nerivo_update/firebird-conf/firebird.conf"));
        EXPECT_EQ(run.values.at("configuration"), "Providers=Engine12") << run.output;
        if (c.attached) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_NE(run.output.find("\nattached\n"), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_EQ(run.codes, (std::vector<long>{db::gds::kUnavailable})) << run.output;
            const std::string hint = run.values.at("hint");
            EXPECT_NE(hint.find("plugins.conf)의 Engine12 항목"), std::string::npos) << hint;
            EXPECT_EQ(hint.find("엔진이 없습니다"), std::string::npos) << hint;
            EXPECT_EQ(hint.find("서버"), std::string::npos) << hint;
        }
        fbtest::RemoveTree(dir);
    }
    fbtest::RemoveTree(work);
}

// The private configuration of a client of Firebird 4 cannot be written: the box's line for a
// file of Firebird 3 says why and what to do for each cause. No permission: the private folder
// is the desktop user's own but not writable. A full disk: a small file system, full, holds the
// runtime and the home folder.
TEST_F(LockFolderAsDesktopUser, AConfigurationThatCannotBeWrittenGetsTheLineForItsCause) {
    const std::string head =
        "이 데이터베이스 파일은 Firebird 3이 만든 형식(ODS 12.0)입니다. 이 컴퓨터에 Firebird 3 "
        "엔진은 설치되어 있지만, 이 프로그램이 그 엔진을 쓰는 설정 폴더(";
    struct Case {
        const char* name;
        uid_t uid;
        // Readies the folders; returns the runtime folder, or "" and why it could not.
        std::function<std::string(const UserFolders&, std::string& why)> setUp;
        const char* line;  // after the folder's name
    };
    const Case cases[] = {
        {"no permission: the private folder is the user's own but not writable", kUser,
         [](const UserFolders& f, std::string&) {
             MakeFolder(f.run() + "/nerivo_update", 0700, kUser);
             MakeFolder(f.run() + "/nerivo_update/firebird-conf", 0500, kUser);
             return f.run();
         },
         ")를 쓸 권한이 없어 만들 수 없었습니다. 그 폴더와 위의 폴더들에 이 사용자의 쓰기 권한이 "
         "있는지 확인한 뒤 [시작]버튼을 다시 누르십시오."},
        {"the disk is full: a small file system, full", 0,
         [](const UserFolders& f, std::string& why) {
             const std::string small = f / "small";
             MakeFolder(small, 0700, 0);
             if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
                 why = std::string("no tmpfs could be mounted: ") + std::strerror(errno);
                 return std::string();
             }
             for (const char* made : {"/home", "/nerivo_update", "/nerivo_update/firebird-conf"})
                 MakeFolder(small + made, 0700, 0);
             // Filled to the last block.
             const int fd = ::open((small + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
             const std::string block(4096, 'x');
             while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
             }
             ::close(fd);
             return small;
         },
         ")를 디스크 공간이 모자라 만들 수 없었습니다. 디스크 공간을 확보한 뒤 [시작]버튼을 "
         "다시 누르십시오."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserFolders folders;
        std::string why;
        const std::string run = c.setUp(folders, why);
        if (run.empty()) {
            ADD_FAILURE() << why;
            continue;
        }
        const std::string root =
            StandInRoot(folders / "client", "Providers = Remote,Engine13,Loopback\n");
        MakeFolder(folders / "lock", 0700, c.uid);
        const std::string home = c.uid == 0 ? run + "/home" : folders.home();
        const Finished start = RunProbe(
            c.uid, {"decide", "--client", FAKE_CLIENT_PATH},
            {"HOME=" + home, "XDG_RUNTIME_DIR=" + run, "FIREBIRD=" + root,
             "FIREBIRD_LOCK=" + folders / "lock",
             "FAKE_CLIENT_CONFIGURATION=" + std::string(db::ClientLibrary::kDefaultFile)});
        EXPECT_EQ(start.status, 0) << start.output;
        EXPECT_EQ(start.values.at("firebird3"), "NoConfiguration") << start.output;
        EXPECT_EQ(start.values.at("firebird3_hint"),
                  head + run + "/nerivo_update/firebird-conf" + c.line)
            << start.output;
        if (c.uid == 0)
            ::umount2(run.c_str(), MNT_DETACH);
    }
}
