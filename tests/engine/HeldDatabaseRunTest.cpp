// The upgrade run over a site list whose second database another program holds open: a Windows
// program under Wine (hold_file.exe, in the prefix that CTest makes and names in
// NERIVO_TEST_WINEPREFIX) or a plain Linux process. Neither stops the embedded engine from
// attaching, so the run itself must stop there: the database before it upgraded, the held file
// and the one after it left byte for byte as they were, and a later run, once the holder has
// ended, completing. The same when the holder opens the file while the run is using it: the
// stage under way is not committed. And a database whose check for holders cannot look is not
// attached.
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
#include <functional>
#include <iterator>
#include <map>
#include <memory>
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

// How the site list names the shop's databases.
enum class Naming { WindowsPaths, UnixPaths };

void PrintTo(Naming naming, std::ostream* os) {
    *os << (naming == Naming::WindowsPaths ? "Windows paths" : "Unix paths");
}

std::string NamingLabel(const ::testing::TestParamInfo<Naming>& info) {
    return info.param == Naming::WindowsPaths ? "WindowsPaths" : "UnixPaths";
}

// A run record that also calls a hook with the words of each line (without the timestamp), so
// that a test can act at a known point of the run, e.g. start a holder once a stage committed.
class HookedRecord final : public engine::RunRecord {
  public:
    std::vector<std::string> lines;
    std::function<void(const std::string& words)> hook;

  protected:
    void WriteLine(const std::string& line) noexcept override {
        lines.push_back(line);
        if (!hook)
            return;
        try {
            // "YYYY-MM-DD HH:MM:SS.mmm " then the words and a line feed.
            hook(line.substr(24, line.size() - 25));
        } catch (...) {
            ADD_FAILURE() << "the record's hook failed at: " << line;
        }
    }
};

// Three application databases in a folder of drive C: of a Wine prefix, listed in slots 1, 2
// and 3 by C:\ paths in capitals, as the application may write them; Wine, and the run, find
// the files, whose names are in small letters, without regard to case. Or listed by their plain
// Unix paths.
class HeldDatabaseRun : public RunFixture {
  protected:
    void TearDown() override {
        RunFixture::TearDown();
        if (!folder_.empty())
            fbtest::RemoveTree(folder_);
    }

    // Makes the databases and the site list in `prefix`; siteList_ stays empty when the folder
    // cannot be made. Throws when a database cannot be created.
    void MakeShop(const std::string& prefix, Naming naming = Naming::WindowsPaths) {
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
            listed_[slot - 1] = naming == Naming::UnixPaths
                                    ? files_[slot - 1]
                                    : "C:\\" + folderName + "\\DATA\\SHOP" + n + ".FDB";
            fbtest::CreateApplicationDatabase(files_[slot - 1]);
            slots[slot] = listed_[slot - 1];
        }
        siteList_.emplace(WriteSiteList(slots), prefix);
    }

    // Runs over the site list while the slot 2 database is held and expects the run to stop
    // there, before attaching it: the error names the database as listed, the file it maps to,
    // and why (`reason`) and what to do (`hint`) exactly; slot 1 is upgraded, and the files of
    // slots 2 and 3 are left as they were, to the byte and the time of change.
    // The record names the holders where the check before the attach found them, `holder` (as
    // "command (PID n)") among them.
    void ExpectTheRunToStopAtTheHeldSlotTwo(const std::string& reason, const std::string& hint,
                                            const std::string& holder) {
        ASSERT_TRUE(siteList_);
        const FileState heldBefore = StateOf(files_[1]);
        const FileState thirdBefore = StateOf(files_[2]);
        ASSERT_GT(heldBefore.size, 0);
        ASSERT_EQ(heldBefore.bytes.size(), static_cast<std::size_t>(heldBefore.size));
        const engine::ConnectionSettings login = EmbeddedLogin();
        RecordingWindow window;
        MemoryRecord record;
        engine::UpgradeRun run(Objects(), window, *siteList_, login, {}, record);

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

        // The path the name was mapped to is shown where it differs from the name.
        const std::string mapped = listed_[1] == files_[1] ? "" : "\r\n연결한 경로: " + files_[1];
        EXPECT_EQ(shown, std::string(kNotOpen) + "\r\n\r\n데이터베이스: " + listed_[1] + mapped +
                             "\r\n원인: " + reason + "\r\n조치: " + hint);
        // Slot 1's two stages, then nothing: no completion message, Start still enabled.
        EXPECT_EQ(window.calls(), VisitCalls(1));
        EXPECT_TRUE(window.startEnabled());
        EXPECT_FALSE(IBDatabase1.Connected());
        // Before any probe attaches to them, which writes to a database file.
        EXPECT_EQ(StateOf(files_[1]), heldBefore) << "the held database was written to";
        EXPECT_EQ(StateOf(files_[2]), thirdBefore) << "the database after the held one changed";
        // The look at the run's start found the holder already; the check before the attach
        // looked again, found it still there, and no attach followed.
        const std::vector<std::string> words = Words(record.lines);
        ASSERT_GE(words.size(), 6u);
        EXPECT_EQ(words[3],
                  "holder check at the start: 3 local database files, 3 watched, 1 held by other "
                  "processes; P processes looked at, 0 could not be read");
        const std::vector<std::string> end(words.end() - 4, words.end());
        EXPECT_EQ(end[0], SlotLine(2));
        const std::string found = "slot 2: holder check before the attach: held by ";
        const std::string counts = "; P processes looked at, 0 could not be read";
        EXPECT_EQ(end[1].substr(0, found.size()), found) << end[1];
        EXPECT_NE(end[1].find(holder), std::string::npos) << end[1];
        EXPECT_EQ(end[1].substr(end[1].size() - std::min(end[1].size(), counts.size())), counts);
        EXPECT_EQ(end[2], "slot 2: not attached: " + reason);
        EXPECT_EQ(end[3], "upgrade run stopped at slot 2 (T): " + std::string(kNotOpen));
        Probe first(files_[0]);
        ExpectVersion4Schema(first);
        ExpectEveryStateN(first, {});
    }

    // The record's line naming slot `slot`'s database.
    std::string SlotLine(int slot) const {
        const std::string& listed = listed_[static_cast<std::size_t>(slot - 1)];
        const std::string& file = files_[static_cast<std::size_t>(slot - 1)];
        return "slot " + std::to_string(slot) + ": " + listed +
               (listed == file ? "" : " (opened as " + file + ")");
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

class HeldDatabaseRunNamed : public HeldDatabaseRun,
                             public ::testing::WithParamInterface<Naming> {};

// A plain Linux process: named with its command and PID. The prefix is the test's folder, whose
// only drive is C: (drive_c). A database listed by its Unix path is checked all the same.
TEST_P(HeldDatabaseRunNamed, LinuxProcessHoldingSlotTwoIsNamedAndStopsTheRunUntilItEnds) {
    ASSERT_NO_THROW(fs::create_directories(File("drive_c")));
    MakeShop(dir_, GetParam());
    ASSERT_TRUE(siteList_);

    LinuxHolder holder(files_[1], "sales-reader");
    ASSERT_TRUE(holder.started());
    ExpectTheRunToStopAtTheHeldSlotTwo(LinuxProcessHolds("sales-reader", holder.pid()),
                                       kCloseTheProgramAbove,
                                       "sales-reader (PID " + std::to_string(holder.pid()) + ")");
    holder.Release();

    ExpectTheNextRunToComplete();
}

INSTANTIATE_TEST_SUITE_P(Names, HeldDatabaseRunNamed,
                         ::testing::Values(Naming::WindowsPaths, Naming::UnixPaths), NamingLabel);

// ---- A holder that opens the file while the run uses it ----------------------------------------

// Where in the upgrade of slot 2 the holder opens the file: once the record has the line
// `after`, so that the check named `check` is the first to look after it.
struct MidRunCase {
    const char* label;
    std::string after;  // the words of the record line after which the holder opens the file
    std::string check;  // the check that must find it
    engine::StageFailure::Stage stage;
    bool schemaCommitted;  // whether slot 2's schema stage committed before the holder came
};

void PrintTo(const MidRunCase& c, std::ostream* os) {
    *os << c.label;
}

class HeldDatabaseMidRun : public HeldDatabaseRun,
                           public ::testing::WithParamInterface<MidRunCase> {};

// The holder opens slot 2's file while the run is on it: the check at the next point finds it,
// the stage under way is rolled back (nothing of it commits, the gauge does not advance for it),
// the database is detached, and the run ends naming the database, the stage, the program and
// what to do. The run after the holder has ended completes.
TEST_P(HeldDatabaseMidRun, HolderOpeningTheFileStopsTheRunBeforeTheNextCommit) {
    const MidRunCase& c = GetParam();
    ASSERT_NO_THROW(fs::create_directories(File("drive_c")));
    MakeShop(dir_);
    ASSERT_TRUE(siteList_);
    const FileState thirdBefore = StateOf(files_[2]);

    std::unique_ptr<LinuxHolder> holder;
    HookedRecord record;
    record.hook = [&](const std::string& words) {
        if (!holder && words.rfind(c.after, 0) == 0)
            holder = std::make_unique<LinuxHolder>(files_[1], "mid-holder");
    };
    const engine::ConnectionSettings login = EmbeddedLogin();
    RecordingWindow window;
    engine::UpgradeRun run(Objects(), window, *siteList_, login, {}, record);

    std::string shown;
    try {
        run.Run();
        ADD_FAILURE() << "the run completed over a database that another program opened";
    } catch (const engine::UpgradeIncomplete& error) {
        shown = error.what();
        EXPECT_EQ(error.stoppedBy(), engine::kStoppedByHolder);
        ASSERT_EQ(error.failures().size(), 1u);
        EXPECT_EQ(error.failures()[0].database, listed_[1]);
        EXPECT_EQ(error.failures()[0].stage, c.stage);
    } catch (const std::exception& other) {
        ADD_FAILURE() << "the run ended with another error: " << other.what();
    }
    ASSERT_TRUE(holder && holder->started()) << "the holder was never started";

    const char* stageName = c.stage == engine::StageFailure::Stage::Schema ? "발주서 테이블 추가"
                                                                           : "견적서 상태 초기화";
    EXPECT_EQ(shown, std::string(engine::kStoppedByHolder) +
                         "\r\n\r\n다음 데이터베이스의 업그레이드를 완료하지 못했습니다.\r\n\r\n" +
                         listed_[1] + "\r\n  - " + stageName + ": " +
                         LinuxProcessHolds("mid-holder", holder->pid()) +
                         "\r\n    조치: " + kCloseTheProgramAbove +
                         "\r\n\r\n원인을 해결한 뒤 [시작]버튼을 다시 누르십시오.");
    // Slot 1's two stages, and slot 2's schema stage when it committed; then nothing.
    std::vector<std::string> calls = VisitCalls(1);
    if (c.schemaCommitted)
        calls.insert(calls.end(), {"ReadProgress", "SetProgress(2)"});
    EXPECT_EQ(window.calls(), calls);
    EXPECT_TRUE(window.startEnabled());
    EXPECT_FALSE(IBDatabase1.Connected());
    EXPECT_FALSE(IBTransaction1.Active());
    EXPECT_FALSE(IBTransaction2.Active());

    // The record: the check that found the holder, the rollback of the stage under way, the
    // detach, the end.
    const std::vector<std::string> words = Words(record.lines);
    const std::string found = "slot 2: holder check " + c.check +
                              ": another process opened the file; held by mid-holder (PID " +
                              std::to_string(holder->pid()) +
                              "); P processes looked at, 0 could not be read";
    const auto at = std::find(words.begin(), words.end(), found);
    ASSERT_NE(at, words.end()) << ::testing::PrintToString(words);
    std::vector<std::string> tail = {found};
    if (c.check != "after the attach") {
        tail.push_back(std::string("slot 2: ") +
                       (c.stage == engine::StageFailure::Stage::Schema ? "schema stage"
                                                                       : "estimate state reset") +
                       " rolled back before its commit (T)");
    }
    tail.insert(tail.end(), {"slot 2: detached", "upgrade run stopped at slot 2 (T): " +
                                                     std::string(engine::kStoppedByHolder)});
    EXPECT_EQ(std::vector<std::string>(at, words.end()), tail);

    EXPECT_EQ(StateOf(files_[2]), thirdBefore) << "the database after the held one changed";
    {
        Probe second(files_[1]);
        if (c.schemaCommitted)
            ExpectVersion4Schema(second);
        else
            EXPECT_EQ(Version4TablesAndSequences(second), std::vector<std::string>{});
        ExpectInitialStates(second, {});
        Probe first(files_[0]);
        ExpectVersion4Schema(first);
        ExpectEveryStateN(first, {});
    }
    holder.reset();

    ExpectTheNextRunToComplete();
}

INSTANTIATE_TEST_SUITE_P(
    Points, HeldDatabaseMidRun,
    ::testing::Values(
        // Recorded once the attach has been made: the holder comes between the check before the
        // attach and the one after it.
        MidRunCase{"AfterTheAttach", "slot 2: holder check before the attach", "after the attach",
                   engine::StageFailure::Stage::Schema, false},
        MidRunCase{"BeforeTheSchemaCommit", "slot 2: holder check after the attach",
                   "before the schema commit", engine::StageFailure::Stage::Schema, false},
        MidRunCase{"BeforeTheResetCommit", "slot 2: schema stage committed",
                   "before the estimate state reset commit",
                   engine::StageFailure::Stage::EstimateStateReset, true}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- A check that cannot look ------------------------------------------------------------------

// When the check cannot look, the database is not attached and the box says why, with what to
// do; a missing file is no such case: the client reports it in its own words, with its hint.
TEST_F(HeldDatabaseRun, DatabaseWhoseCheckCannotLookIsNotAttached) {
    const std::string file = CreateAppDb("app.fdb");
    ASSERT_NO_THROW(fs::create_symlink(File("loop"), File("loop")));
    struct Case {
        const char* what;
        std::string listed;
        std::string procFolder;
        std::string reason;  // empty: the client's own message, whose start is `clientStart`
        std::string hint;
        std::string check;  // what the record says the check before the attach found
    };
    const Case cases[] = {
        {"no process folder", file, File("no-proc"), engine::kProcessesUnreadable,
         engine::kProcessesUnreadableHint,
         "could not look: the processes cannot be listed (No such file or directory)"},
        {"identity unreadable", File("loop"), "/proc", engine::kFileIdentityUnreadable,
         engine::kFileIdentityUnreadableHint,
         "could not look: the file's identity cannot be read (Too many levels of symbolic "
         "links)"},
        {"no such file", File("missing.fdb"), "/proc", "",
         "데이터베이스 파일이 없습니다. User.ini에 적힌 데이터베이스 경로가 맞는지 확인하십시오.",
         "no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FileState before = StateOf(file);
        const engine::SiteList siteList(WriteSiteList({{1, c.listed}}), "");
        const engine::ConnectionSettings login = EmbeddedLogin();
        RecordingWindow window;
        MemoryRecord record;
        engine::UpgradeRun run(Objects(), window, siteList, login, {}, record, c.procFolder);
        std::string shown;
        try {
            run.Run();
            ADD_FAILURE() << "the run completed";
        } catch (const engine::UnattachableDatabase& error) {
            shown = error.what();
            EXPECT_EQ(error.hint(), c.hint);
            if (!c.reason.empty())
                EXPECT_EQ(error.reason(), c.reason);
            else
                EXPECT_EQ(error.reason().rfind("I/O error during \"open\" operation", 0), 0u)
                    << error.reason();
        } catch (const std::exception& other) {
            ADD_FAILURE() << "the run ended with another error: " << other.what();
        }
        if (!c.reason.empty()) {
            EXPECT_EQ(shown, std::string(kNotOpen) + "\r\n\r\n데이터베이스: " + c.listed +
                                 "\r\n원인: " + c.reason + "\r\n조치: " + c.hint);
        }
        EXPECT_EQ(window.calls(), std::vector<std::string>{});
        EXPECT_FALSE(IBDatabase1.Connected());
        EXPECT_EQ(StateOf(file), before) << "the database was written to";
        const std::vector<std::string> words = Words(record.lines);
        EXPECT_NE(std::find(words.begin(), words.end(),
                            "slot 1: holder check before the attach: " + c.check),
                  words.end())
            << ::testing::PrintToString(words);
    }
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

        ExpectTheRunToStopAtTheHeldSlotTwo(
            kWineProgramHolds, kCloseTheApplication,
            "hold_file.exe (PID " + std::to_string(program.pid()) + ")");

        EXPECT_EQ(program.Finish(), 0);
    }
    ASSERT_EQ(winetest::EndPrefixProcesses(prefix_), std::vector<int>{})
        << "Wine processes of the prefix still run";

    ExpectTheNextRunToComplete();
}

#endif  // HOLD_FILE_EXE

}  // namespace
}  // namespace enginetest
