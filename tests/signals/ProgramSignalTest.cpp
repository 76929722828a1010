// SIGTERM, SIGINT and SIGHUP sent to the real program from outside: idle, with each of its
// dialogs open, and in the middle of the estimate state reset of a database of a million
// estimate lines. The program runs as a child process on a private X server (Xvfb), where the
// tests find its windows by title and press keys in them as a user would, or at the offscreen
// platform where nothing needs to be pressed.
//
// Usage, besides the usual GoogleTest options: program_signal_tests --make-big-database PATH
// builds the large database the mid-run tests copy (CTest does it once, as a fixture).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProgramProcess.h"
#include "XDisplay.h"
#include "engine/UpgradeStatements.h"
#include "support/FbProbe.h"
#include "support/SilentPort.h"
#include "support/TestDatabases.h"
#include "ui/SignalPipe.h"

namespace signaltest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The titles: the window's caption, and the application title that captions every dialog.
const char kWindowTitle[] = "nerivo_update_4.0";
const char kDialogTitle[] = "nerivo_update";

// The large database: a million estimate lines, a size a shop may have, under a tenth as many
// estimates.
constexpr int kBigEstimates = 100000;
constexpr int kBigLines = 1000000;

// Generous limits that turn a hang into a clear failure; what the tests measure is printed.
constexpr milliseconds kWindowGuard = seconds(60);
constexpr milliseconds kEndGuard = seconds(30);
constexpr milliseconds kRunGuard = seconds(600);

// The program's orderly end after a signal takes about a tenth of a second. Should it stall (a
// detach that never returns, a signal the event loop never hears of), the grace time's alarm ends
// the program instead, with the same exit status, after kGraceSeconds: this bound, far from both,
// tells the two apart on a busy machine.
constexpr double kOrderlyEndSeconds = ui::SignalPipe::kGraceSeconds / 2.0;

const char* SignalName(int number) {
    switch (number) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
    }
    return "?";
}

std::string ParamName(const ::testing::TestParamInfo<int>& info) {
    return SignalName(info.param);
}

// A temporary Wine prefix whose site list names databases kept in the same folder.
class Prefix {
  public:
    Prefix() : folder_(fbtest::MakeTempDir("signals")) {
        std::filesystem::create_directories(std::filesystem::path(folder_) / "drive_c" / "zelmora");
    }
    ~Prefix() {
        try {
            fbtest::RemoveTree(folder_);
        } catch (const std::exception&) {
            // A leftover temporary folder is not worth failing a test for.
        }
    }
    Prefix(const Prefix&) = delete;
    Prefix& operator=(const Prefix&) = delete;

    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    const std::string& folder() const { return folder_; }

    void WriteSiteList(const std::map<int, std::string>& names) const {
        std::ofstream file(Path("drive_c/zelmora/User.ini"), std::ios::binary);
        file << "[User]\r\n";
        for (const auto& [slot, name] : names)
            file << "Data_Path_" << slot << '=' << name << "\r\n";
    }

  private:
    std::string folder_;
};

// Counts of a state column by value; "(null)" stands for NULL.
std::map<std::string, long long> StateCounts(fbtest::Probe& probe, const std::string& table,
                                             const std::string& column) {
    std::map<std::string, long long> counts;
    for (const fbtest::Row& row :
         probe.Query("select " + column + ", count(*) from " + table + " group by 1")) {
        counts[row[0].value_or("(null)")] = std::stoll(*row[1]);
    }
    return counts;
}

// What StateCounts gives for a table freshly made with `rows` rows.
std::map<std::string, long long> InitialCounts(int rows) {
    std::map<std::string, long long> counts;
    for (int n = 1; n <= rows; ++n)
        ++counts[fbtest::InitialState(n).value_or("(null)")];
    return counts;
}

// Where an interrupted database stands: each stage either fully there or not at all.
struct Standing {
    bool schemaThere = false;
    bool resetThere = false;
};

// Reads the standing of a database made by fbtest::CreateApplicationDatabase with the given row
// counts, and fails the test when either stage is there in part.
Standing ReadStanding(const std::string& path, int estimates, int lines) {
    fbtest::Probe probe(path);
    const long long objects = std::stoll(probe.Scalar(engine::Version4ObjectCountQuery()));
    EXPECT_TRUE(objects == 0 || objects == engine::kVersion4ObjectCount)
        << "the schema stage is there in part: " << objects << " of "
        << engine::kVersion4ObjectCount << " objects";
    const auto estimateStates = StateCounts(probe, "estimate", "es_state");
    const auto lineStates = StateCounts(probe, "es_detail", "ed_state");
    const std::map<std::string, long long> allEstimatesN = {{"N", estimates}};
    const std::map<std::string, long long> allLinesN = {{"N", lines}};
    const bool resetThere = estimateStates == allEstimatesN && lineStates == allLinesN;
    const bool resetAbsent =
        estimateStates == InitialCounts(estimates) && lineStates == InitialCounts(lines);
    EXPECT_TRUE(resetThere || resetAbsent) << "the estimate state reset is there in part";
    return {objects == engine::kVersion4ObjectCount, resetThere};
}

class ProgramFixture : public ::testing::Test {
  protected:
    static constexpr const char kPassword[] = "pw-that-must-not-be-recorded-7Qx";

    // The program at the offscreen platform, or on the test's X server when onScreen.
    std::unique_ptr<ProgramProcess> Start(bool onScreen, bool passwordGiven = true) {
        std::vector<std::string> env = {"WINEPREFIX=" + prefix_.folder()};
        std::vector<std::string> unset = {"ISC_USER"};
        if (passwordGiven) {
            // Embedded databases do not check it; it must never reach the program's output.
            env.push_back("ISC_PASSWORD=" + std::string(kPassword));
        } else {
            unset.push_back("ISC_PASSWORD");
        }
        if (onScreen) {
            if (!display_)
                display_ = std::make_unique<XDisplay>();
            env.push_back("DISPLAY=" + display_->name());
            env.push_back("QT_QPA_PLATFORM=xcb");
        } else {
            env.push_back("QT_QPA_PLATFORM=offscreen");
        }
        const std::string log = prefix_.Path("program-" + std::to_string(++launches_) + ".log");
        return std::make_unique<ProgramProcess>(NERIVO_PROGRAM, env, unset, log);
    }

    // Polls the program's visible windows until `ready` picks one; fails the test and returns
    // an empty window when the guard runs out first.
    Window WaitFor(const ProgramProcess& program, const std::string& what,
                   const std::function<bool(const std::vector<Window>&, Window*)>& ready,
                   milliseconds guard = kWindowGuard) {
        const auto deadline = std::chrono::steady_clock::now() + guard;
        while (std::chrono::steady_clock::now() < deadline) {
            Window found;
            if (ready(display_->WindowsOf(program.pid()), &found))
                return found;
            std::this_thread::sleep_for(milliseconds(50));
        }
        ADD_FAILURE() << "no " << what << " within " << guard.count() << " ms\n"
                      << program.Output();
        return {};
    }

    // The window titled title, once it is the only one of that title shown.
    Window WaitForTitle(const ProgramProcess& program, const std::string& title,
                        milliseconds guard = kWindowGuard) {
        return WaitFor(
            program, "window titled \"" + title + "\"",
            [&](const std::vector<Window>& windows, Window* found) {
                for (const Window& window : windows) {
                    if (window.title == title) {
                        *found = window;
                        return true;
                    }
                }
                return false;
            },
            guard);
    }

    // Waits until the program's only visible window is its main window again.
    void WaitForDialogsGone(const ProgramProcess& program, milliseconds guard = kWindowGuard) {
        WaitFor(
            program, "main window without dialogs",
            [&](const std::vector<Window>& windows, Window*) {
                return windows.size() == 1 && windows[0].title == kWindowTitle;
            },
            guard);
    }

    // Closes a dialog with Enter, as a user would; presses once more should the first key have
    // reached the dialog before it took the keyboard.
    void CloseDialog(const ProgramProcess& program, const Window& dialog) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            display_->PressKey(dialog.id, "Return");
            const auto deadline = std::chrono::steady_clock::now() + seconds(3);
            while (std::chrono::steady_clock::now() < deadline) {
                const std::vector<Window> windows = display_->WindowsOf(program.pid());
                if (windows.size() == 1 && windows[0].title == kWindowTitle)
                    return;
                std::this_thread::sleep_for(milliseconds(50));
            }
        }
        WaitForDialogsGone(program);
    }

    // Presses Start, which has the keyboard when the window comes up.
    void PressStart(const ProgramProcess& program) {
        const Window window = WaitForTitle(program, kWindowTitle);
        ASSERT_FALSE(window.id.empty());
        display_->PressKey(window.id, "Return");
    }

    // Sends number and expects the program to end with 128 + number, in its orderly way: in
    // well under the grace time, and without the line the grace time's alarm writes.
    void ExpectEndsOn(ProgramProcess& program, int number) {
        program.Signal(number);
        const std::optional<Ending> ending = program.Wait(kEndGuard);
        ASSERT_TRUE(ending) << SignalName(number) << " did not end the program within "
                            << kEndGuard.count() << " ms\n"
                            << program.Output();
        EXPECT_EQ(ending->Describe(), "exit status " + std::to_string(128 + number))
            << program.Output();
        EXPECT_EQ(program.Output().find(ui::SignalPipe::kGraceOverLine), std::string::npos)
            << "the grace time ended the program, not its orderly end\n"
            << program.Output();
        EXPECT_LT(ending->seconds, kOrderlyEndSeconds) << program.Output();
        std::printf("[ measured ] %s ended the program in %.3f s\n", SignalName(number),
                    ending->seconds);
    }

    Prefix prefix_;
    std::unique_ptr<XDisplay> display_;
    int launches_ = 0;
};

// --- Idle and with each dialog open -----------------------------------------------------------

class ProgramSignal : public ProgramFixture, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramSignal, EndsTheProgramIdleAtStart) {
    prefix_.WriteSiteList({});
    auto program = Start(false);
    // Nothing to see at the offscreen platform: wait until the program catches the signals.
    const auto deadline = std::chrono::steady_clock::now() + kWindowGuard;
    while (!program->Catches({SIGTERM, SIGINT, SIGHUP}) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(program->Catches({SIGTERM, SIGINT, SIGHUP})) << program->Output();
    std::this_thread::sleep_for(milliseconds(500));  // into the event loop
    ExpectEndsOn(*program, GetParam());
}

// After a run the client library has attached a database and caught SIGINT and SIGTERM itself.
TEST_P(ProgramSignal, EndsTheProgramIdleAfterACompletedRun) {
    fbtest::CreateApplicationDatabase(prefix_.Path("s1.fdb"));
    prefix_.WriteSiteList({{1, prefix_.Path("s1.fdb")}});
    auto program = Start(true);
    PressStart(*program);
    const Window dialog = WaitForTitle(*program, kDialogTitle);
    ASSERT_FALSE(dialog.id.empty());
    CloseDialog(*program, dialog);
    ExpectEndsOn(*program, GetParam());
}

TEST_P(ProgramSignal, EndsTheProgramWithTheCompletionDialogOpen) {
    fbtest::CreateApplicationDatabase(prefix_.Path("s1.fdb"));
    prefix_.WriteSiteList({{1, prefix_.Path("s1.fdb")}});
    auto program = Start(true);
    PressStart(*program);
    ASSERT_FALSE(WaitForTitle(*program, kDialogTitle).id.empty());
    ExpectEndsOn(*program, GetParam());
    // The run had completed before the dialog came up; ending the program took nothing back.
    const Standing standing = ReadStanding(prefix_.Path("s1.fdb"), 3, 5);
    EXPECT_TRUE(standing.schemaThere && standing.resetThere);
}

TEST_P(ProgramSignal, EndsTheProgramWithTheErrorBoxOpenAfterARefusedAttach) {
    prefix_.WriteSiteList({{1, prefix_.Path("missing.fdb")}});
    auto program = Start(true);
    PressStart(*program);
    ASSERT_FALSE(WaitForTitle(*program, kDialogTitle).id.empty());
    ExpectEndsOn(*program, GetParam());
}

// The login is asked for only when a listed database is reached through a server: the site list
// names a local database first, then one on a server that is never reached, since the prompt
// comes before any attach.
TEST_P(ProgramSignal, EndsTheProgramWithTheLoginPromptOpen) {
    fbtest::CreateApplicationDatabase(prefix_.Path("s1.fdb"));
    const fbtest::SilentPort silent;
    prefix_.WriteSiteList({{1, prefix_.Path("s1.fdb")}, {2, silent.Path(prefix_.Path("s2.fdb"))}});
    auto program = Start(true, false);
    PressStart(*program);
    ASSERT_FALSE(WaitForTitle(*program, kDialogTitle).id.empty());
    ExpectEndsOn(*program, GetParam());
    // Nothing was run: not even the local database before the server's was upgraded.
    const Standing standing = ReadStanding(prefix_.Path("s1.fdb"), 3, 5);
    EXPECT_FALSE(standing.schemaThere || standing.resetThere);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         ParamName);

// --- In the middle of a run -------------------------------------------------------------------

// The large database made once per test run, see main().
std::string BigDatabase() {
    const char* path = std::getenv("NERIVO_SIGNAL_BIG_DB");
    return path != nullptr ? path : "";
}

class ProgramSignalMidRun : public ProgramFixture {
  protected:
    void SetUp() override {
        if (BigDatabase().empty() || !std::filesystem::exists(BigDatabase()))
            GTEST_SKIP() << "NERIVO_SIGNAL_BIG_DB names no database (CTest's fixture makes it)";
        std::filesystem::copy_file(BigDatabase(), Path());
        prefix_.WriteSiteList({{1, Path()}});
    }

    std::string Path() const { return prefix_.Path("big.fdb"); }

    // Firebird's own full validation finds nothing wrong with the interrupted database; gfix
    // runs through scripts/fb-tool.sh, on the client's own configuration as the file is its.
    void ExpectValidates() {
        int status = -1;
        const std::string report =
            Capture({"bash", NERIVO_FB_TOOL, "gfix", "-v", "-full", Path()},
                    {"ISC_USER=SYSDBA", "ISC_PASSWORD="}, &status);
        EXPECT_EQ(status, 0) << report;
        EXPECT_EQ(report, "");
    }

    // Presses Start and returns once the run is deep in the estimate state reset: the schema
    // stage writes little, the reset of a million lines writes all the tables' pages, so many
    // megabytes written mean the reset is under way. Fails the test when the run ends first.
    void StartRunIntoTheReset(ProgramProcess& program) {
        const long long before = program.BytesWritten();
        PressStart(program);
        const auto pressed = std::chrono::steady_clock::now();
        while (program.BytesWritten() >= 0 && program.BytesWritten() - before < kResetWritten &&
               std::chrono::steady_clock::now() - pressed < kRunGuard) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        std::printf(
            "[ measured ] %.1f MB written %.3f s after Start\n",
            (program.BytesWritten() - before) / 1e6,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count());
        ASSERT_GE(program.BytesWritten() - before, kResetWritten)
            << "the run never got into the reset\n"
            << program.Output();
    }

    // Runs the program again on the same database to the completion dialog, closes it and
    // leaves with Exit, as a user finishing the work would.
    void CompleteWithASecondRun() {
        auto program = Start(true);
        PressStart(*program);
        const Window dialog = WaitForTitle(*program, kDialogTitle, kRunGuard);
        ASSERT_FALSE(dialog.id.empty());
        CloseDialog(*program, dialog);
        // The run gave Exit the keyboard.
        display_->PressKey(WaitForTitle(*program, kWindowTitle).id, "Return");
        const std::optional<Ending> ending = program->Wait(kEndGuard);
        ASSERT_TRUE(ending) << program->Output();
        EXPECT_EQ(ending->Describe(), "exit status 0") << program->Output();
        const Standing standing = ReadStanding(Path(), kBigEstimates, kBigLines);
        EXPECT_TRUE(standing.schemaThere && standing.resetThere);
    }

    static constexpr long long kResetWritten = 16 * 1000 * 1000;
};

class ProgramSignalInTheReset : public ProgramSignalMidRun,
                                public ::testing::WithParamInterface<int> {};

// The signal falls inside the reset: the program ends at once, the committed schema stage stays,
// the reset is rolled back, no dialog claims anything, and a second run finishes the work.
TEST_P(ProgramSignalInTheReset, RollsTheStageBackAndASecondRunCompletesIt) {
    auto program = Start(true);
    StartRunIntoTheReset(*program);
    ASSERT_FALSE(HasFatalFailure());
    // Whatever the program shows while it ends, until it is gone.
    std::atomic<bool> ended{false};
    std::atomic<bool> dialogSeen{false};
    std::thread watcher([&] {
        while (!ended) {
            for (const Window& window : display_->WindowsOf(program->pid())) {
                if (window.title != kWindowTitle)
                    dialogSeen = true;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    ExpectEndsOn(*program, GetParam());
    ended = true;
    watcher.join();
    EXPECT_FALSE(dialogSeen) << "a dialog came up while the program ended";
    // The run record went as far as the reset, and named no password on the way.
    const std::string output = program->Output();
    EXPECT_NE(output.find("login: user SYSDBA, password from ISC_PASSWORD"), std::string::npos)
        << output;
    EXPECT_NE(output.find("schema stage committed"), std::string::npos) << output;
    EXPECT_EQ(output.find(kPassword), std::string::npos) << output;

    const Standing standing = ReadStanding(Path(), kBigEstimates, kBigLines);
    EXPECT_TRUE(standing.schemaThere) << "the committed schema stage was lost";
    EXPECT_FALSE(standing.resetThere) << "the signal came after the reset had committed";
    ExpectValidates();
    CompleteWithASecondRun();
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalInTheReset,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP), ParamName);

}  // namespace
}  // namespace signaltest

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--make-big-database") {
        try {
            std::filesystem::remove(argv[2]);
            fbtest::AppDbOptions options;
            options.estimateRows = signaltest::kBigEstimates;
            options.detailRows = signaltest::kBigLines;
            fbtest::CreateApplicationDatabase(argv[2], options);
            return 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
