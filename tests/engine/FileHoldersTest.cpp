// Finding the other processes that hold a database file: real child processes that hold a file
// open, under this and other user ids, and a real Windows program
// under Wine (FileHoldersUnderWine, in the prefix that CTest makes and names in
// NERIVO_TEST_WINEPREFIX).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "LinuxHolder.h"
#include "TempFolder.h"
#include "engine/FileHolders.h"

#ifdef HOLD_FILE_EXE
#include "HoldFileProgram.h"
#include "PrefixProcesses.h"
#endif

namespace {

namespace fs = std::filesystem;
using enginetest::BecomeUser;
using enginetest::LinuxHolder;
using enginetest::TempFolder;
using enginetest::WriteFile;

std::vector<int> PidsOf(const std::vector<engine::FileHolder>& holders) {
    std::vector<int> pids;
    for (const engine::FileHolder& holder : holders)
        pids.push_back(holder.pid);
    return pids;
}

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
    TempFolder folder("file-holders");
    ASSERT_FALSE(folder.path().empty());
    const std::string file = folder.path().string() + "/SALES.FDB";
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
    TempFolder folder("file-holders");
    ASSERT_FALSE(folder.path().empty());
    const std::string base = folder.path().string();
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

// In a forked child: takes it into a mount namespace of its own and mounts a fresh tmpfs on
// each of `folders`. Calls nothing that is unsafe in the child of a process with threads.
bool MountFreshTmpfsOn(const std::vector<std::string>& folders) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    for (const std::string& folder : folders) {
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
            return false;
    }
    return true;
}

// Whether a child process may mount a file system in a mount namespace of its own.
bool MountsAllowed(const std::string& folder) {
    const std::vector<std::string> folders = {folder};
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(MountFreshTmpfsOn(folders) ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A file is known by its device and inode: another process holding a different file of the
// same inode number on another file system does not hold this one. Fresh tmpfs mounts number
// their inodes alike, so a child mounts two, makes SALES.FDB in each and holds the second; this
// process reaches them through /proc/PID/root.
TEST(FileHolders, AnotherFileOfTheSameInodeNumberOnAnotherFileSystemIsNotHeld) {
    TempFolder folder("file-holders");
    ASSERT_FALSE(folder.path().empty());
    const std::string first = folder.path().string() + "/first";
    const std::string second = folder.path().string() + "/second";
    fs::create_directories(first);
    fs::create_directories(second);
    if (!MountsAllowed(first))
        GTEST_SKIP() << "this process may not mount file systems in a namespace of its own";

    // Everything the child uses is made here: it only makes system calls.
    const std::vector<std::string> folders = {first, second};
    const std::string firstFile = first + "/SALES.FDB";
    const std::string secondFile = second + "/SALES.FDB";
    const auto mountAndMake = [&] {
        if (!MountFreshTmpfsOn(folders))
            return false;
        const int made = ::open(firstFile.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        return made >= 0 && ::close(made) == 0 &&
               ::mknod(secondFile.c_str(), S_IFREG | 0600, 0) == 0;
    };
    LinuxHolder holder(secondFile, "fh-other-mount", 0, mountAndMake);
    ASSERT_TRUE(holder.started());
    const std::string root = "/proc/" + std::to_string(holder.pid()) + "/root";
    const std::string freeFile = root + firstFile;
    const std::string heldFile = root + secondFile;

    struct stat freeId {};
    struct stat heldId {};
    ASSERT_EQ(::stat(freeFile.c_str(), &freeId), 0) << freeFile;
    ASSERT_EQ(::stat(heldFile.c_str(), &heldId), 0) << heldFile;
    ASSERT_NE(freeId.st_dev, heldId.st_dev);
    if (freeId.st_ino != heldId.st_ino)
        GTEST_SKIP() << "the two tmpfs mounts gave inodes " << freeId.st_ino << " and "
                     << heldId.st_ino;

    EXPECT_EQ(PidsOf(engine::ProcessesHoldingFile(heldFile)), std::vector<int>{holder.pid()});
    EXPECT_EQ(PidsOf(engine::ProcessesHoldingFile(freeFile)), std::vector<int>{});
}

// The kernel keeps 15 bytes of a name, which may cut a Hangul letter in two; what the user is
// shown is still valid UTF-8.
TEST(FileHolders, CommandIsShownAsPrintableUtf8) {
    TempFolder folder("file-holders");
    ASSERT_FALSE(folder.path().empty());
    const std::string file = folder.path().string() + "/SALES.FDB";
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
    TempFolder folder("file-holders");
    ASSERT_FALSE(folder.path().empty());
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string file = folder.path().string() + "/SALES.FDB";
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

class FileHoldersUnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        prefix_ = winetest::FixturePrefix();
        ASSERT_EQ(winetest::PrefixProblem(prefix_, "z:"), "");
        ASSERT_TRUE(fs::is_regular_file(HOLD_FILE_EXE)) << HOLD_FILE_EXE;
        ASSERT_FALSE(folder_.path().empty());
        file_ = folder_.path().string() + "/SALES.FDB";
        WriteFile(file_, "database");
        // Drive Z: is the root of the Unix file system.
        windowsPath_ = "Z:" + file_;
        std::replace(windowsPath_.begin(), windowsPath_.end(), '/', '\\');
    }

    // Ends every process of the prefix (its server and the services it started) and checks that
    // none is left. The prefix is this test's alone while it runs (a CTest resource lock).
    void TearDown() override {
        if (!prefix_.empty()) {
            EXPECT_EQ(winetest::EndPrefixProcesses(prefix_), std::vector<int>{})
                << "Wine processes of the prefix still run";
        }
    }

    std::string prefix_;
    TempFolder folder_{"file-holders"};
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
        winetest::HoldFileProgram program(HOLD_FILE_EXE, prefix_, windowsPath_, c.read);
        ASSERT_GT(program.pid(), 0) << "wine could not be started";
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
