// The engine's side of other processes holding a database file: the guard of a run, over real
// child processes that open and hold the files it watches, and what the user is told about the
// holders it finds, made up and a real Windows program under Wine (FileHoldersUnderWine, in the
// prefix that CTest makes and names in NERIVO_TEST_WINEPREFIX).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LinuxHolder.h"
#include "TempFolder.h"
#include "desktop/FileHolders.h"
#include "engine/HolderGuard.h"
#include "engine/UserTexts.h"

#ifdef HOLD_FILE_EXE
#include "HoldFileProgram.h"
#include "PrefixProcesses.h"
#endif

namespace {

namespace fs = std::filesystem;
using enginetest::LinuxHolder;
using enginetest::PidsOf;
using enginetest::TempFolder;
using enginetest::WriteFile;

// What the user is told about a check that could not look, and the one line of what to do.
TEST(FileHolders, TextsForACheckThatCannotLook) {
    using Outcome = desktop::HolderScan::Outcome;
    desktop::HolderScan blind;
    blind.outcome = Outcome::ProcessesUnreadable;
    blind.error = ENOENT;
    EXPECT_EQ(engine::DescribeBlindCheck(blind),
              "실행 중인 프로그램의 목록(/proc)을 읽을 수 없어 다른 프로그램이 데이터베이스 파일을 "
              "열어 두고 있는지 확인할 수 없습니다. 다른 프로그램과 같은 파일을 함께 쓰면 "
              "데이터베이스가 손상될 수 있으므로 확인하지 못한 파일에는 쓰지 않습니다.");
    EXPECT_EQ(engine::BlindCheckHint(blind),
              "이 컴퓨터의 관리자에게 /proc을 읽을 수 있게 해 달라고 한 뒤 [시작]버튼을 다시 "
              "누르십시오.");
    blind.outcome = Outcome::FileUnreadable;
    EXPECT_EQ(engine::DescribeBlindCheck(blind),
              "데이터베이스 파일의 정보를 읽을 수 없어 다른 프로그램이 그 파일을 열어 두고 있는지 "
              "확인할 수 없습니다. 다른 프로그램과 같은 파일을 함께 쓰면 데이터베이스가 손상될 수 "
              "있으므로 확인하지 못한 파일에는 쓰지 않습니다.");
    EXPECT_EQ(engine::BlindCheckHint(blind),
              "데이터베이스 파일과 그 위의 폴더들에 이 사용자의 접근 권한이 있는지 확인한 뒤 "
              "[시작]버튼을 다시 누르십시오.");
    for (const Outcome outcome : {Outcome::Looked, Outcome::NoSuchFile}) {
        blind.outcome = outcome;
        EXPECT_EQ(engine::DescribeBlindCheck(blind), "");
        EXPECT_EQ(engine::BlindCheckHint(blind), "");
    }
}

TEST(FileHolders, TextsForTheUser) {
    using desktop::FileHolder;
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

// The guard of a run looks at every process only when another process may have started to hold
// the file since its last check: never when only this process opened it, always when another one
// did (by any name), when the path names another file now, or when the last check did not find
// the file clear. Each step does something, then checks.
TEST(HolderGuard, LooksAgainWheneverAnotherProcessMayHaveStartedToHoldTheFile) {
    TempFolder folder("holder-guard");
    ASSERT_FALSE(folder.path().empty());
    const std::string base = folder.path().string();
    const std::string file = base + "/SALES.FDB";
    WriteFile(file, "database");
    fs::create_hard_link(file, base + "/hardlink.fdb");

    engine::HolderGuard guard;
    const desktop::ProcessScan start = guard.Prepare({file});
    EXPECT_EQ(start.error, 0);
    ASSERT_EQ(start.holders.size(), 1u);
    EXPECT_EQ(start.holders[0].size(), 0u);
    EXPECT_GE(start.processesRead, 1);

    std::unique_ptr<LinuxHolder> holder;
    struct Step {
        const char* what;
        std::function<void()> act;
        bool scanned;
        bool openedByOthers;
        bool held;
    };
    const Step steps[] = {
        {"nothing happened", [] {}, false, false, false},
        {"this process opened the file",
         [&] { ::close(::open(file.c_str(), O_RDONLY | O_CLOEXEC)); }, false, false, false},
        {"another process opened it and holds it",
         [&] { holder = std::make_unique<LinuxHolder>(file, "gd-holder"); }, true, true, true},
        {"it still holds it", [] {}, true, false, true},
        {"it ended", [&] { holder.reset(); }, true, false, false},
        {"nothing happened since", [] {}, false, false, false},
        {"another process opened it by another name and ended",
         [&] { LinuxHolder(base + "/hardlink.fdb", "gd-brief"); }, true, true, false},
        {"the path names another file now",
         [&] {
             WriteFile(base + "/new.fdb", "database");
             fs::rename(base + "/new.fdb", file);
         },
         true, false, false},
        {"another process holds the new file",
         [&] { holder = std::make_unique<LinuxHolder>(file, "gd-new"); }, true, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        const engine::HolderCheck check = guard.Check(file);
        EXPECT_EQ(check.scanned, step.scanned);
        EXPECT_EQ(check.openedByOthers, step.openedByOthers);
        EXPECT_EQ(check.scan.outcome, desktop::HolderScan::Outcome::Looked);
        EXPECT_EQ(check.watchError, 0) << std::strerror(check.watchError);
        EXPECT_EQ(check.Clear(), !step.held);
        const std::vector<int> expected =
            step.held ? std::vector<int>{holder->pid()} : std::vector<int>{};
        EXPECT_EQ(PidsOf(check.scan.holders), expected);
    }
}

// Each check reads every open the watch saw since the last check, of any file; an open of a file
// checked later is kept for that file's own check. A program that opens slot 3's file right after
// slot 1's check is seen at slot 2's check, and slot 3's check must still look at every process.
TEST(HolderGuard, AnOpenSeenAtAnotherFilesCheckIsKeptUntilItsOwnCheck) {
    TempFolder folder("holder-guard");
    ASSERT_FALSE(folder.path().empty());
    const std::string base = folder.path().string();
    const std::vector<std::string> slots = {base + "/S1.FDB", base + "/S2.FDB", base + "/S3.FDB"};
    for (const std::string& slot : slots)
        WriteFile(slot, "database");

    engine::HolderGuard guard;
    const desktop::ProcessScan start = guard.Prepare(slots);
    ASSERT_EQ(start.error, 0);
    ASSERT_EQ(start.holders.size(), 3u) << "every file is watched";

    const engine::HolderCheck first = guard.Check(slots[0]);
    EXPECT_FALSE(first.scanned);
    EXPECT_TRUE(first.Clear());
    LinuxHolder holder(slots[2], "gd-slot-three");
    ASSERT_TRUE(holder.started());
    const engine::HolderCheck second = guard.Check(slots[1]);
    EXPECT_FALSE(second.scanned);
    EXPECT_TRUE(second.Clear());
    const engine::HolderCheck third = guard.Check(slots[2]);
    EXPECT_TRUE(third.scanned);
    EXPECT_TRUE(third.openedByOthers);
    EXPECT_EQ(PidsOf(third.scan.holders), std::vector<int>{holder.pid()});
    EXPECT_FALSE(third.Clear());
}

// A guard that cannot list its process folder says so at the start and at every check, and a
// file it cannot examine is not taken for a clear one.
TEST(HolderGuard, CheckThatCannotLookIsNeverClear) {
    TempFolder folder("holder-guard");
    ASSERT_FALSE(folder.path().empty());
    const std::string base = folder.path().string();
    const std::string file = base + "/SALES.FDB";
    WriteFile(file, "database");
    fs::create_symlink(base + "/loop", base + "/loop");

    engine::HolderGuard guard(base + "/no-proc");
    const desktop::ProcessScan start = guard.Prepare({file, base + "/MISSING.FDB"});
    EXPECT_EQ(start.error, ENOENT);
    for (int round = 0; round < 2; ++round) {
        const engine::HolderCheck check = guard.Check(file);
        EXPECT_EQ(check.scan.outcome, desktop::HolderScan::Outcome::ProcessesUnreadable);
        EXPECT_EQ(check.scan.error, ENOENT);
        EXPECT_FALSE(check.Clear());
    }
    const engine::HolderCheck loop = guard.Check(base + "/loop");
    EXPECT_EQ(loop.scan.outcome, desktop::HolderScan::Outcome::FileUnreadable);
    EXPECT_EQ(loop.scan.error, ELOOP);
    EXPECT_FALSE(loop.Clear());
    // No file: nothing holds it; the attach reports it.
    const engine::HolderCheck missing = guard.Check(base + "/MISSING.FDB");
    EXPECT_EQ(missing.scan.outcome, desktop::HolderScan::Outcome::NoSuchFile);
    EXPECT_TRUE(missing.Clear());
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

        const std::vector<desktop::FileHolder> holders =
            desktop::ProcessesHoldingFile(file_).holders;
        std::vector<std::string> commands;
        for (const desktop::FileHolder& holder : holders) {
            commands.push_back(holder.command);
            EXPECT_TRUE(holder.underWine) << holder.command << " " << holder.pid;
        }
        const bool serverHolds =
            std::any_of(commands.begin(), commands.end(), [](const std::string& command) {
                return command == "wineserver64" || command == "wineserver";
            });
        EXPECT_TRUE(serverHolds) << ::testing::PrintToString(commands);
        const bool programHolds =
            std::any_of(holders.begin(), holders.end(), [&](const desktop::FileHolder& holder) {
                return holder.pid == program.pid() && holder.command == "hold_file.exe";
            });
        EXPECT_EQ(programHolds, c.read) << ::testing::PrintToString(commands);
        EXPECT_EQ(engine::DescribeFileHolders(holders), c.description);
        EXPECT_EQ(engine::FileHoldersHint(holders),
                  "Nerivo판매재고 프로그램을 종료한 뒤 [시작]버튼을 다시 누르십시오.");

        EXPECT_EQ(program.Finish(), 0);
        EXPECT_TRUE(desktop::ProcessesHoldingFile(file_).holders.empty());
    }
}

#endif  // HOLD_FILE_EXE

}  // namespace
