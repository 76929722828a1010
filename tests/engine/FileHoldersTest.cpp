// Finding the other processes that hold a database file: real child processes that hold a file
// open, under this and other user ids, and a real Windows program
// under Wine (FileHoldersUnderWine, in the prefix that CTest makes and names in
// NERIVO_TEST_WINEPREFIX).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/FileHolders.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "file-holders-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<int> PidsOf(const std::vector<engine::FileHolder>& holders) {
    std::vector<int> pids;
    for (const engine::FileHolder& holder : holders)
        pids.push_back(holder.pid);
    return pids;
}

// Reads one byte, retrying on EINTR. -1 at the end or on an error.
int ReadByte(int fd) {
    for (;;) {
        char byte;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got == 1)
            return static_cast<unsigned char>(byte);
        if (got == 0 || errno != EINTR)
            return -1;
    }
}

// Keeps only the descriptors 0-2 and `keep` (moved to 1000 + its index) in a forked child, so
// that it holds none of the parent's files and pipes by inheritance.
std::vector<int> KeepOnly(std::vector<int> keep) {
    for (std::size_t i = 0; i < keep.size(); ++i) {
        const int moved = 1000 + static_cast<int>(i);
        ::dup2(keep[i], moved);
        keep[i] = moved;
    }
    ::close_range(3, 999, 0);
    ::close_range(1000 + static_cast<unsigned>(keep.size()), ~0U, 0);
    return keep;
}

// Takes a forked child to another user id, as an ordinary process of that user: the kernel makes
// a process that changes its ids non-dumpable, which would hide its /proc/PID/fd even from its
// own user, while a program that user starts is dumpable.
bool BecomeUser(uid_t uid) {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
           ::setresuid(uid, uid, uid) == 0 && ::prctl(PR_SET_DUMPABLE, 1) == 0;
}

// A Linux child process that opens a file and holds it until it is released (or for 120 s at
// most): fork, open, wait.
class LinuxHolder {
  public:
    // Starts the child and waits until it holds `path`. `name` becomes its command
    // (/proc/PID/comm); a `uid` other than 0 runs it as that user. Check started().
    LinuxHolder(const std::string& path, const std::string& name, uid_t uid = 0) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::vector<int> kept = KeepOnly({ready[1], release[0]});
            ::alarm(120);
            if (uid != 0 && !BecomeUser(uid))
                ::_exit(1);
            const int file = ::open(path.c_str(), O_RDONLY);
            if (file < 0)
                ::_exit(1);
            ::prctl(PR_SET_NAME, name.c_str());
            if (::write(kept[0], "R", 1) != 1)
                ::_exit(1);
            while (ReadByte(kept[1]) >= 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        started_ = pid_ > 0 && ReadByte(ready[0]) == 'R';
        ::close(ready[0]);
    }
    ~LinuxHolder() { Release(); }
    LinuxHolder(const LinuxHolder&) = delete;
    LinuxHolder& operator=(const LinuxHolder&) = delete;

    bool started() const { return started_; }
    int pid() const { return pid_; }

    // Lets the child end and waits for it.
    void Release() {
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
        }
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool started_ = false;
};

// The pids ProcessesHoldingFile(path) gives in a child process running as `uid`.
std::vector<int> PidsSeenByUser(uid_t uid, const std::string& path) {
    int result[2];
    if (::pipe2(result, O_CLOEXEC) != 0)
        return {-1};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        ::alarm(60);
        if (!BecomeUser(uid))
            ::_exit(1);
        for (const engine::FileHolder& holder : engine::ProcessesHoldingFile(path)) {
            if (::write(result[1], &holder.pid, sizeof holder.pid) != sizeof holder.pid)
                ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(result[1]);
    std::vector<int> pids;
    int pid;
    while (::read(result[0], &pid, sizeof pid) == sizeof pid)
        pids.push_back(pid);
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {-1};
    return pids;
}

TEST(FileHolders, LinuxChildHoldingTheFileIsListedUntilItEnds) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string file = folder.path() + "/SALES.FDB";
    WriteFile(file, "database");

    LinuxHolder holder(file, "fh-holder");
    ASSERT_TRUE(holder.started());
    const std::vector<engine::FileHolder> holders = engine::ProcessesHoldingFile(file);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, holder.pid());
    EXPECT_EQ(holders[0].command, "fh-holder");
    EXPECT_FALSE(holders[0].underWine);

    holder.Release();
    EXPECT_TRUE(engine::ProcessesHoldingFile(file).empty());
}

// Every name of the held file finds its holder; another file, even of the same name, does not,
// and neither does this process's own descriptor.
TEST(FileHolders, OnlyTheSameFileCountsByAnyOfItsNames) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string base = folder.path();
    fs::create_directories(base + "/data");
    fs::create_directories(base + "/copy");
    const std::string held = base + "/data/SALES.FDB";
    WriteFile(held, "held");
    WriteFile(base + "/copy/SALES.FDB", "held");
    fs::create_hard_link(held, base + "/hardlink.fdb");
    fs::create_symlink(held, base + "/symlink.fdb");

    LinuxHolder holder(held, "fh-holder");
    ASSERT_TRUE(holder.started());
    // Opened only now, so that the child does not hold them by inheritance.
    const int ownHeld = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    const int ownCopy = ::open((base + "/copy/SALES.FDB").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ownHeld, 0);
    ASSERT_GE(ownCopy, 0);

    struct Case {
        std::string path;
        bool held;
    };
    const Case cases[] = {
        {held, true},
        {base + "/hardlink.fdb", true},
        {base + "/symlink.fdb", true},
        {base + "/data/../data/SALES.FDB", true},
        {base + "//data/./SALES.FDB", true},
        {base + "/copy/SALES.FDB", false},  // same name and content, another file
        {base + "/data/MISSING.FDB", false},
        {base + "/data", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const std::vector<int> expected =
            c.held ? std::vector<int>{holder.pid()} : std::vector<int>{};
        EXPECT_EQ(PidsOf(engine::ProcessesHoldingFile(c.path)), expected) << c.path;
    }
    ::close(ownHeld);
    ::close(ownCopy);
}

// The kernel keeps 15 bytes of a name, which may cut a Hangul letter in two; what the user is
// shown is still valid UTF-8.
TEST(FileHolders, CommandIsShownAsPrintableUtf8) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string file = folder.path() + "/SALES.FDB";
    WriteFile(file, "database");

    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"abcd판매재고", "abcd판매재"},  // 16 bytes: the last letter is cut after 2 of its 3
        {"abc판매재고", "abc판매재고"},  // exactly 15 bytes
        {"tab\there", "tab?here"},
        {"bad\xff\xc0name", "bad??name"},
    };
    for (const Case& c : cases) {
        LinuxHolder holder(file, c.name);
        ASSERT_TRUE(holder.started());
        const std::vector<engine::FileHolder> holders = engine::ProcessesHoldingFile(file);
        ASSERT_EQ(holders.size(), 1u) << c.name;
        EXPECT_EQ(holders[0].command, c.shown);
    }
}

// A process is seen by root and by its own user, never by another ordinary user, who cannot
// read its /proc/PID/fd: the scan skips it silently.
TEST(FileHolders, AnotherUsersProcessIsSeenByRootAndItsOwnUserOnly) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run processes as other users";
    constexpr uid_t kOwner = 4617;
    constexpr uid_t kStranger = 4618;
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string file = folder.path() + "/SALES.FDB";
    WriteFile(file, "database");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

    LinuxHolder holder(file, "fh-other-user", kOwner);
    ASSERT_TRUE(holder.started());
    EXPECT_EQ(PidsOf(engine::ProcessesHoldingFile(file)), std::vector<int>{holder.pid()});
    EXPECT_EQ(PidsSeenByUser(kOwner, file), std::vector<int>{holder.pid()});
    EXPECT_EQ(PidsSeenByUser(kStranger, file), std::vector<int>{});
}

TEST(FileHolders, TextsForTheUser) {
    using engine::FileHolder;
    struct Case {
        std::vector<FileHolder> holders;
        std::string description;
        std::string hint;
    };
    const Case cases[] = {
        {{}, "", ""},
        {{{1234, "sleep", false}},
         "다른 프로그램이 데이터베이스 파일을 열어 두고 있습니다: sleep (PID 1234). 다른 "
         "프로그램과 같은 파일을 함께 쓰면 데이터베이스가 손상될 수 있으므로 그 프로그램을 먼저 "
         "종료해야 합니다.",
         "위의 프로그램을 종료한 뒤 [시작]버튼을 다시 누르십시오."},
        {{{99, "cat", false}, {1234, "", false}},
         "다른 프로그램이 데이터베이스 파일을 열어 두고 있습니다: cat (PID 99), ? (PID 1234). "
         "다른 프로그램과 같은 파일을 함께 쓰면 데이터베이스가 손상될 수 있으므로 그 프로그램을 "
         "먼저 종료해야 합니다.",
         "위의 프로그램을 종료한 뒤 [시작]버튼을 다시 누르십시오."},
        {{{4321, "wineserver64", true}},
         "Wine에서 실행 중인 Windows 프로그램이 데이터베이스 파일을 열어 두고 있습니다. 다른 "
         "프로그램과 같은 파일을 함께 쓰면 데이터베이스가 손상될 수 있으므로 Nerivo판매재고 "
         "프로그램을 먼저 종료해야 합니다.",
         "Nerivo판매재고 프로그램을 종료한 뒤 [시작]버튼을 다시 누르십시오."},
        {{{4321, "wineserver64", true}, {4400, "NERIVO.exe", true}, {4401, "NERIVO.exe", true}},
         "Wine에서 실행 중인 Windows 프로그램(NERIVO.exe)이 데이터베이스 파일을 열어 두고 "
         "있습니다. 다른 프로그램과 같은 파일을 함께 쓰면 데이터베이스가 손상될 수 있으므로 "
         "Nerivo판매재고 프로그램을 먼저 종료해야 합니다.",
         "Nerivo판매재고 프로그램을 종료한 뒤 [시작]버튼을 다시 누르십시오."},
        {{{4321, "wineserver", true}, {77, "cp", false}},
         "Wine에서 실행 중인 Windows 프로그램이 데이터베이스 파일을 열어 두고 있습니다. 다른 "
         "프로그램도 이 파일을 열어 두고 있습니다: cp (PID 77). 다른 프로그램과 같은 파일을 함께 "
         "쓰면 데이터베이스가 손상될 수 있으므로 Nerivo판매재고 프로그램과 그 프로그램을 먼저 "
         "종료해야 합니다.",
         "Nerivo판매재고 프로그램과 위의 프로그램을 종료한 뒤 [시작]버튼을 다시 누르십시오."},
    };
    for (const Case& c : cases) {
        const std::string first = c.holders.empty() ? "" : c.holders[0].command;
        EXPECT_EQ(engine::DescribeFileHolders(c.holders), c.description) << first;
        EXPECT_EQ(engine::FileHoldersHint(c.holders), c.hint) << first;
    }
}

#ifdef HOLD_FILE_EXE

// Runs a command in the prefix and waits for it.
void RunInPrefix(const std::string& prefix, const std::vector<std::string>& command) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("WINEPREFIX", prefix.c_str(), 1);
        ::setenv("WINEDEBUG", "-all", 1);
        std::vector<char*> argv;
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (child > 0)
        ::waitpid(child, nullptr, 0);
}

// The live processes whose environment names `prefix` as WINEPREFIX: Wine's processes of that
// prefix. A zombie has no environment left and is not counted.
std::vector<int> ProcessesOfPrefix(const std::string& prefix) {
    const std::string wanted = "WINEPREFIX=" + prefix;
    std::vector<int> pids;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(name) == ::getpid()) {
            continue;
        }
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(environ, variable, '\0');) {
            if (variable == wanted) {
                pids.push_back(std::stoi(name));
                break;
            }
        }
    }
    return pids;
}

// hold_file.exe started under Wine: holds a file without sharing until Finish() or 120 s.
class WindowsHolder {
  public:
    // Starts `wine hold_file.exe [--read] WINDOWS_PATH 120` in the prefix.
    WindowsHolder(const std::string& prefix, const std::string& windowsPath, bool read) {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            return;
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            ::setenv("WINEPREFIX", prefix.c_str(), 1);
            ::setenv("WINEDEBUG", "-all", 1);
            ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            if (read) {
                ::execlp("wine", "wine", HOLD_FILE_EXE, "--read", windowsPath.c_str(), "120",
                         static_cast<char*>(nullptr));
            } else {
                ::execlp("wine", "wine", HOLD_FILE_EXE, windowsPath.c_str(), "120",
                         static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }
    ~WindowsHolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0)
            ::close(input_);
        if (output_ >= 0)
            ::close(output_);
    }
    WindowsHolder(const WindowsHolder&) = delete;
    WindowsHolder& operator=(const WindowsHolder&) = delete;

    int pid() const { return pid_; }

    // Waits up to two minutes (a prefix's first program starts its services) for the program's
    // "ready" line (which its C library ends with CR LF). What it wrote instead when it does
    // not come.
    bool WaitReady(std::string& written) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (written.find("ready\r\n") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wait = {output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[256];
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            written.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    // Closes the program's input, which ends it, and waits up to a minute for it to end. Its
    // exit status, or -1 when it had to be killed.
    int Finish() {
        ::close(input_);
        input_ = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

class FileHoldersUnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* prefix = std::getenv("NERIVO_TEST_WINEPREFIX");
        ASSERT_TRUE(prefix != nullptr && *prefix != '\0')
            << "NERIVO_TEST_WINEPREFIX must name a prefix made by scripts/wineprefix.sh; CTest "
               "makes it";
        prefix_ = prefix;
        ASSERT_TRUE(fs::is_symlink(prefix_ + "/dosdevices/z:")) << prefix_;
        ASSERT_TRUE(fs::is_regular_file(HOLD_FILE_EXE)) << HOLD_FILE_EXE;
        ASSERT_FALSE(folder_.path().empty());
        file_ = folder_.path() + "/SALES.FDB";
        WriteFile(file_, "database");
        // Drive Z: is the root of the Unix file system.
        windowsPath_ = "Z:" + file_;
        std::replace(windowsPath_.begin(), windowsPath_.end(), '/', '\\');
    }

    // Ends every process of the prefix (its server and the services it started) and checks that
    // none is left. The prefix is this test's alone while it runs (a CTest resource lock).
    void TearDown() override {
        if (prefix_.empty())
            return;
        // It fails when the server has already ended by itself; what is left is checked below.
        RunInPrefix(prefix_, {"wineserver", "-k"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<int> left = ProcessesOfPrefix(prefix_);
        while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            left = ProcessesOfPrefix(prefix_);
        }
        EXPECT_EQ(left, std::vector<int>{}) << "Wine processes of the prefix still run";
    }

    std::string prefix_;
    TempFolder folder_;
    std::string file_;
    std::string windowsPath_;
};

// hold_file.exe opens the file with CreateFileA and share mode 0. Wine keeps the file's Unix
// descriptor in wineserver; once the program has read the file, in its own process as well.
TEST_F(FileHoldersUnderWine, WindowsProgramHoldingTheFileIsAWineHolderUntilItEnds) {
    struct Case {
        bool read;
        std::string description;
    };
    const Case cases[] = {
        {false,
         "Wine에서 실행 중인 Windows 프로그램이 데이터베이스 파일을 열어 두고 있습니다. 다른 "
         "프로그램과 같은 파일을 함께 쓰면 데이터베이스가 손상될 수 있으므로 Nerivo판매재고 "
         "프로그램을 먼저 종료해야 합니다."},
        {true,
         "Wine에서 실행 중인 Windows 프로그램(hold_file.exe)이 데이터베이스 파일을 열어 두고 "
         "있습니다. 다른 프로그램과 같은 파일을 함께 쓰면 데이터베이스가 손상될 수 있으므로 "
         "Nerivo판매재고 프로그램을 먼저 종료해야 합니다."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read ? "--read" : "open only");
        WindowsHolder program(prefix_, windowsPath_, c.read);
        std::string written;
        ASSERT_TRUE(program.WaitReady(written)) << "hold_file.exe wrote: " << written;

        const std::vector<engine::FileHolder> holders = engine::ProcessesHoldingFile(file_);
        std::vector<std::string> commands;
        for (const engine::FileHolder& holder : holders) {
            commands.push_back(holder.command);
            EXPECT_TRUE(holder.underWine) << holder.command << " " << holder.pid;
        }
        const bool serverHolds =
            std::any_of(commands.begin(), commands.end(), [](const std::string& command) {
                return command == "wineserver64" || command == "wineserver";
            });
        EXPECT_TRUE(serverHolds) << ::testing::PrintToString(commands);
        const bool programHolds =
            std::any_of(holders.begin(), holders.end(), [&](const engine::FileHolder& holder) {
                return holder.pid == program.pid() && holder.command == "hold_file.exe";
            });
        EXPECT_EQ(programHolds, c.read) << ::testing::PrintToString(commands);
        EXPECT_EQ(engine::DescribeFileHolders(holders), c.description);
        EXPECT_EQ(engine::FileHoldersHint(holders),
                  "Nerivo판매재고 프로그램을 종료한 뒤 [시작]버튼을 다시 누르십시오.");

        EXPECT_EQ(program.Finish(), 0);
        EXPECT_TRUE(engine::ProcessesHoldingFile(file_).empty());
    }
}

#endif  // HOLD_FILE_EXE

}  // namespace
