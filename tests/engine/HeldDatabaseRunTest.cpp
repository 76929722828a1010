// The upgrade run over a site list whose second database another program holds open: a Windows
// program under Wine (hold_file.exe, in the prefix that CTest makes and names in
// NERIVO_TEST_WINEPREFIX) or a plain Linux process. Neither stops the embedded engine from
// attaching, so the run itself must stop there: the database before it upgraded, the held file
// and the one after it left byte for byte as they were, and a later run, once the holder has
// ended, completing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "LinuxHolder.h"
#include "RecordingWindow.h"
#include "RunFixture.h"
#include "engine/ConnectionSettings.h"
#include "engine/SiteList.h"
#include "engine/UpgradeRun.h"
#include "support/FbProbe.h"
#include "support/TestDatabases.h"

#ifdef HOLD_FILE_EXE
#include "HoldFileProgram.h"
#include "PrefixProcesses.h"
#endif

namespace enginetest {
namespace {

namespace fs = std::filesystem;
using fbtest::Probe;

const char kCompletion[] = "업그레이드를 완료하였습니다. [종료]버튼을 눌러 종료하십시오.";
const char kNotOpen[] = "Cannot perform operation -- DB is not open";

// What the user is told when a Windows program under Wine holds the file, and a Linux process.
const char kWineProgramHolds[] =
    "Wine에서 실행 중인 Windows 프로그램(hold_file.exe)이 데이터베이스 파일을 열어 두고 "
    "있습니다. 다른 프로그램과 같은 파일을 함께 쓰면 데이터베이스가 손상될 수 있으므로 "
    "Nerivo판매재고 프로그램을 먼저 종료해야 합니다.";
const char kCloseTheApplication[] =
    "Nerivo판매재고 프로그램을 종료한 뒤 [시작]버튼을 다시 누르십시오.";
const char kCloseTheProgramAbove[] = "위의 프로그램을 종료한 뒤 [시작]버튼을 다시 누르십시오.";

std::string LinuxProcessHolds(const std::string& command, int pid) {
    return "다른 프로그램이 데이터베이스 파일을 열어 두고 있습니다: " + command + " (PID " +
           std::to_string(pid) +
           "). 다른 프로그램과 같은 파일을 함께 쓰면 데이터베이스가 손상될 수 있으므로 그 "
           "프로그램을 먼저 종료해야 합니다.";
}

// The window calls of a run that visited `databases` listed databases, starting from an empty
// gauge: the stand-in's first advance passes 1, every later one 2.
std::vector<std::string> VisitCalls(int databases) {
    std::vector<std::string> calls;
    for (int i = 0; i < databases; ++i) {
        calls.insert(calls.end(), {"ReadProgress", i == 0 ? "SetProgress(1)" : "SetProgress(2)",
                                   "ReadProgress", "SetProgress(2)"});
    }
    return calls;
}

// Embedded attachments ignore the password; the user name decides the rights.
engine::ConnectionSettings EmbeddedLogin() {
    engine::ConnectionSettings settings;
    settings.userName = "SYSDBA";
    settings.password = "";
    settings.passwordGiven = true;
    return settings;
}

// A file's bytes and its times of change: equal states mean nothing wrote to it in between.
struct FileState {
    std::string bytes;
    long long size = -1;
    long long mtimeSeconds = 0;
    long long mtimeNanoseconds = 0;
    long long ctimeSeconds = 0;
    long long ctimeNanoseconds = 0;

    bool operator==(const FileState& other) const {
        return bytes == other.bytes && size == other.size && mtimeSeconds == other.mtimeSeconds &&
               mtimeNanoseconds == other.mtimeNanoseconds && ctimeSeconds == other.ctimeSeconds &&
               ctimeNanoseconds == other.ctimeNanoseconds;
    }
};

// Printed by gtest on a mismatch; the bytes are shown by their count only.
void PrintTo(const FileState& state, std::ostream* os) {
    *os << "{size " << state.size << ", " << state.bytes.size() << " bytes read, mtime "
        << state.mtimeSeconds << "." << state.mtimeNanoseconds << ", ctime " << state.ctimeSeconds
        << "." << state.ctimeNanoseconds << "}";
}

FileState StateOf(const std::string& path) {
    FileState state;
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return state;
    state.size = status.st_size;
    state.mtimeSeconds = status.st_mtim.tv_sec;
    state.mtimeNanoseconds = status.st_mtim.tv_nsec;
    state.ctimeSeconds = status.st_ctim.tv_sec;
    state.ctimeNanoseconds = status.st_ctim.tv_nsec;
    std::ifstream in(path, std::ios::binary);
    state.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return state;
}

// Three application databases in a folder of drive C: of a Wine prefix, listed in slots 1, 2
// and 3 by C:\ paths in capitals, as the application may write them; Wine, and the run, find
// the files, whose names are in small letters, without regard to case.
class HeldDatabaseRun : public RunFixture {
  protected:
    void TearDown() override {
        RunFixture::TearDown();
        if (!folder_.empty())
            fbtest::RemoveTree(folder_);
    }

    // Makes the databases and the site list in `prefix`; siteList_ stays empty when the folder
    // cannot be made. Throws when a database cannot be created.
    void MakeShop(const std::string& prefix) {
        std::string pattern = prefix + "/drive_c/held-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
        folder_ = pattern;
        std::string folderName = fs::path(folder_).filename().string();
        std::transform(folderName.begin(), folderName.end(), folderName.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        fs::create_directories(folder_ + "/data");
        std::map<int, std::string> slots;
        for (int slot = 1; slot <= 3; ++slot) {
            const std::string n = std::to_string(slot);
            files_[slot - 1] = folder_ + "/data/shop" + n + ".fdb";
            listed_[slot - 1] = "C:\\" + folderName + "\\DATA\\SHOP" + n + ".FDB";
            fbtest::CreateApplicationDatabase(files_[slot - 1]);
            slots[slot] = listed_[slot - 1];
        }
        siteList_.emplace(WriteSiteList(slots), prefix);
    }

    // Runs over the site list while the slot 2 database is held and expects the run to stop
    // there, before attaching it: the error names the database as listed, the file it maps to,
    // and why (`reason`) and what to do (`hint`) exactly; slot 1 is upgraded, and the files of
    // slots 2 and 3 are left as they were, to the byte and the time of change.
    void ExpectTheRunToStopAtTheHeldSlotTwo(const std::string& reason, const std::string& hint) {
        ASSERT_TRUE(siteList_);
        const FileState heldBefore = StateOf(files_[1]);
        const FileState thirdBefore = StateOf(files_[2]);
        ASSERT_GT(heldBefore.size, 0);
        ASSERT_EQ(heldBefore.bytes.size(), static_cast<std::size_t>(heldBefore.size));
        const engine::ConnectionSettings login = EmbeddedLogin();
        RecordingWindow window;
        engine::UpgradeRun run(Objects(), window, *siteList_, login);

        std::string shown;
        try {
            run.Run();
            ADD_FAILURE() << "the run completed over a database that another program holds";
        } catch (const engine::UnattachableDatabase& error) {
            shown = error.what();
            EXPECT_EQ(error.database(), listed_[1]);
            EXPECT_EQ(error.path(), files_[1]);
        } catch (const std::exception& other) {
            ADD_FAILURE() << "the run ended with another error: " << other.what();
        }

        EXPECT_EQ(shown, std::string(kNotOpen) + "\r\n\r\n데이터베이스: " + listed_[1] +
                             "\r\n연결한 경로: " + files_[1] + "\r\n원인: " + reason +
                             "\r\n조치: " + hint);
        // Slot 1's two stages, then nothing: no completion message, Start still enabled.
        EXPECT_EQ(window.calls(), VisitCalls(1));
        EXPECT_TRUE(window.startEnabled());
        EXPECT_FALSE(IBDatabase1.Connected());
        // Before any probe attaches to them, which writes to a database file.
        EXPECT_EQ(StateOf(files_[1]), heldBefore) << "the held database was written to";
        EXPECT_EQ(StateOf(files_[2]), thirdBefore) << "the database after the held one changed";
        Probe first(files_[0]);
        ExpectVersion4Schema(first);
        ExpectEveryStateN(first, {});
    }

    // Runs over the same site list again and expects it to complete, with all three databases
    // at version 4.0 and every state "N".
    void ExpectTheNextRunToComplete() {
        ASSERT_TRUE(siteList_);
        const engine::ConnectionSettings login = EmbeddedLogin();
        RecordingWindow window;
        engine::UpgradeRun run(Objects(), window, *siteList_, login);
        try {
            run.Run();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the run after the holder ended failed: " << error.what();
        }
        std::vector<std::string> expected = VisitCalls(3);
        expected.insert(expected.end(), {std::string("ShowMessage(") + kCompletion + ")",
                                         "DisableStart", "FocusExit"});
        EXPECT_EQ(window.calls(), expected);
        for (const std::string& file : files_) {
            SCOPED_TRACE(file);
            Probe probe(file);
            ExpectVersion4Schema(probe);
            ExpectEveryStateN(probe, {});
        }
    }

    std::string folder_;
    std::array<std::string, 3> files_;   ///< the databases of slots 1, 2, 3 as Linux paths
    std::array<std::string, 3> listed_;  ///< their names in the site list
    std::optional<engine::SiteList> siteList_;
};

// A plain Linux process: named with its command and PID. The prefix is the test's folder, whose
// only drive is C: (drive_c).
TEST_F(HeldDatabaseRun, LinuxProcessHoldingSlotTwoIsNamedAndStopsTheRunUntilItEnds) {
    ASSERT_NO_THROW(fs::create_directories(File("drive_c")));
    MakeShop(dir_);
    ASSERT_TRUE(siteList_);

    LinuxHolder holder(files_[1], "sales-reader");
    ASSERT_TRUE(holder.started());
    ExpectTheRunToStopAtTheHeldSlotTwo(LinuxProcessHolds("sales-reader", holder.pid()),
                                       kCloseTheProgramAbove);
    holder.Release();

    ExpectTheNextRunToComplete();
}

#ifdef HOLD_FILE_EXE

// The real Wine prefix of the WinePrefix fixture, whose processes are all ended after each test,
// whether it passed or not.
class HeldDatabaseRunUnderWine : public HeldDatabaseRun {
  protected:
    void SetUp() override {
        HeldDatabaseRun::SetUp();
        prefix_ = winetest::FixturePrefix();
        ASSERT_EQ(winetest::PrefixProblem(prefix_, "c:"), "");
        ASSERT_TRUE(fs::is_regular_file(HOLD_FILE_EXE)) << HOLD_FILE_EXE;
    }

    void TearDown() override {
        if (!prefix_.empty()) {
            EXPECT_EQ(winetest::EndPrefixProcesses(prefix_), std::vector<int>{})
                << "Wine processes of the prefix still run";
        }
        HeldDatabaseRun::TearDown();
    }

    std::string prefix_;
};

// hold_file.exe opens the database by its C:\ path without sharing and reads it, as the
// application does; Wine keeps the file's descriptor in wineserver and in the program's process.
TEST_F(HeldDatabaseRunUnderWine, WindowsProgramHoldingSlotTwoStopsTheRunUntilItEnds) {
    MakeShop(prefix_);
    ASSERT_TRUE(siteList_);

    {
        winetest::HoldFileProgram program(HOLD_FILE_EXE, prefix_, listed_[1], /*read=*/true);
        ASSERT_GT(program.pid(), 0) << "wine could not be started";
        std::string written;
        ASSERT_TRUE(program.WaitReady(written)) << "hold_file.exe wrote: " << written;

        ExpectTheRunToStopAtTheHeldSlotTwo(kWineProgramHolds, kCloseTheApplication);

        EXPECT_EQ(program.Finish(), 0);
    }
    ASSERT_EQ(winetest::EndPrefixProcesses(prefix_), std::vector<int>{})
        << "Wine processes of the prefix still run";

    ExpectTheNextRunToComplete();
}

#endif  // HOLD_FILE_EXE

}  // namespace
}  // namespace enginetest
