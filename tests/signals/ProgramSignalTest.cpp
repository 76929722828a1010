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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramProcess.h"
#include "XDisplay.h"
#include "engine/UpgradeStatements.h"
#include "support/CrashLeftSchema.h"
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

// Generous limits that turn a hang into a clear failure; what the tests measure is printed. The
// end after a signal may take as long as the engine needs to end what it is doing, up to the
// program's last-resort bound, after which the program says so and ends at once: the guard
// leaves room to see that line.
constexpr milliseconds kWindowGuard = seconds(60);
constexpr milliseconds kEndGuard = seconds(ui::SignalPipe::kLastResortSeconds + 30);
constexpr milliseconds kRunGuard = seconds(600);

// logind ends a session with SIGTERM and SIGHUP together; the tests send the second this long
// after the first.
constexpr milliseconds kSecondSignalAfter = milliseconds(10);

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

// What a test sends: one signal, or several in a row kSecondSignalAfter apart.
struct Sending {
    const char* name;
    std::vector<int> numbers;
    // The same signals in the words of the preloaded library (tests/signals/SignalAtCall.cpp).
    std::string AtCallWords() const {
        std::string words;
        for (int number : numbers) {
            words += words.empty() ? "" : ",";
            words += std::string(SignalName(number)).substr(3);
            if (number != numbers.front())
                words +=
                    "@" + std::to_string(std::chrono::microseconds(kSecondSignalAfter).count());
        }
        return words;
    }
};

const Sending kEachSending[] = {
    {"SIGTERM", {SIGTERM}},
    {"SIGINT", {SIGINT}},
    {"SIGHUP", {SIGHUP}},
    {"SIGTERM_then_SIGHUP", {SIGTERM, SIGHUP}},
};

void PrintTo(const Sending& sending, std::ostream* out) {
    *out << sending.name;
}

std::string SendingName(const ::testing::TestParamInfo<Sending>& info) {
    return info.param.name;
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

// The names in `folder` that are database files or made from them (every name with ".fdb"),
// sorted: a repair's backup, copy and kept original among them.
// The counts of gfix's summary lines ("\tNumber of pointer page warnings\t: 2"), by kind.
std::map<std::string, long> ValidationCounts(const std::string& report) {
    std::map<std::string, long> counts;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t number = line.find("Number of ");
        const std::size_t colon = line.rfind(':');
        if (number == std::string::npos || colon == std::string::npos || colon < number)
            continue;
        std::string kind = line.substr(number + 10, colon - number - 10);
        while (!kind.empty() && (kind.back() == '\t' || kind.back() == ' '))
            kind.pop_back();
        counts[kind] = std::atol(line.c_str() + colon + 1);
    }
    return counts;
}

std::vector<std::string> DatabaseFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".fdb") != std::string::npos)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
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
    // `extraEnv` adds to the program's environment.
    std::unique_ptr<ProgramProcess> Start(bool onScreen, bool passwordGiven = true,
                                          const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> env = {"WINEPREFIX=" + prefix_.folder()};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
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

    // Sends number and expects the program to end with 128 + number, in its orderly way: without
    // the line the last-resort bound writes.
    void ExpectEndsOn(ProgramProcess& program, int number) {
        ExpectEndsOn(program, Sending{SignalName(number), {number}});
    }

    // Sends the signals of `sending` and expects the program to end with 128 + the first one's
    // number, in its orderly way. The later ones follow kSecondSignalAfter apart once the record
    // says the program took the first: signals pending together are taken lowest number first,
    // whatever order they were sent in, and a loaded machine may not run the program between two
    // sends. So these go only where a run has started, and its record names the signal.
    void ExpectEndsOn(ProgramProcess& program, const Sending& sending) {
        for (int number : sending.numbers) {
            if (number != sending.numbers.front()) {
                ASSERT_TRUE(program.WaitForOutput(std::string(SignalName(sending.numbers.front())) +
                                                      " received: ending the database engine",
                                                  kEndGuard))
                    << program.Output();
                std::this_thread::sleep_for(kSecondSignalAfter);
            }
            program.Signal(number);
        }
        ExpectOrderlyEnd(program, sending.numbers.front(), sending.name);
    }

    // Waits for the program to end after `number` reached it, and expects the exit status
    // 128 + number without the line of the last-resort bound.
    void ExpectOrderlyEnd(ProgramProcess& program, int number, const std::string& what) {
        const std::optional<Ending> ending = program.Wait(kEndGuard);
        ASSERT_TRUE(ending) << what << " did not end the program within " << kEndGuard.count()
                            << " ms\n"
                            << program.Output();
        EXPECT_EQ(ending->Describe(), "exit status " + std::to_string(128 + number))
            << program.Output();
        EXPECT_EQ(program.Output().find(ui::SignalPipe::kLastResortLine), std::string::npos)
            << "the last-resort bound ended the program, not its orderly end\n"
            << program.Output();
        std::printf("[ measured ] %s ended the program in %.3f s\n", what.c_str(), ending->seconds);
        // The record's lines about the end, for whoever reads the test's output.
        std::istringstream lines(program.Output());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("database engine") != std::string::npos ||
                line.find("signal-at-call") != std::string::npos ||
                line.find(" stage") != std::string::npos)
                std::printf("[ record   ] %s\n", line.c_str());
        }
    }

    // Firebird's full validation, read-only (-n), of the database at `path` finds nothing: run
    // before anything else opens the file, since a read repairs some damage and would hide it.
    // gfix runs through scripts/fb-tool.sh, on the client's own configuration as the file is
    // its.
    void ExpectValidates(const std::string& path) {
        EXPECT_EQ(ValidationReport(path), "") << "gfix -v -full -n " << path;
    }

    // What `gfix -v -full -n` prints about `path`; fails the test when gfix itself fails.
    std::string ValidationReport(const std::string& path) {
        int status = -1;
        const std::string report =
            Capture({"bash", NERIVO_FB_TOOL, "gfix", "-v", "-full", "-n", path},
                    {"ISC_USER=SYSDBA", "ISC_PASSWORD="}, &status);
        EXPECT_EQ(status, 0) << report;
        return report;
    }

    // A file a crash left inside the schema commit validates with warnings of its own (`before`,
    // gfix's report of it), which the engine's own work on the file may lessen. Validated before
    // anything else reads it, it must show no error and no warning more than it had.
    void ExpectNoNewDamage(const std::string& path, const std::string& before) {
        const std::map<std::string, long> had = ValidationCounts(before);
        const std::string after = ValidationReport(path);
        for (const auto& [kind, count] : ValidationCounts(after)) {
            EXPECT_EQ(kind.find("errors"), std::string::npos) << after;
            EXPECT_LE(count, had.count(kind) != 0 ? had.at(kind) : 0) << kind << "\n" << after;
        }
    }

    // Makes `name` in the prefix a database that a crash left inside the schema commit, as the
    // site list's only database.
    void MakeStuckFileListed(const std::string& name, const fbtest::AppDbOptions& options = {}) {
        fbtest::CreateApplicationDatabase(prefix_.Path("pristine.fdb"), options);
        fbtest::MakeFileLeftByACrashInTheSchemaCommit(prefix_.Path("pristine.fdb"),
                                                      prefix_.Path(name));
        std::filesystem::remove(prefix_.Path("pristine.fdb"));
        prefix_.WriteSiteList({{1, prefix_.Path(name)}});
    }

    // Runs the program again over the site list to the completion dialog, closes it and leaves
    // with Exit, as a user finishing the work would.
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
    ExpectValidates(prefix_.Path("s1.fdb"));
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
    ExpectValidates(prefix_.Path("s1.fdb"));
    // Nothing was run: not even the local database before the server's was upgraded.
    const Standing standing = ReadStanding(prefix_.Path("s1.fdb"), 3, 5);
    EXPECT_FALSE(standing.schemaThere || standing.resetThere);
}

// The repair of a file that a crash left inside the schema commit is asked before it is made: a
// signal with the question open ends the program with nothing made or replaced.
TEST_P(ProgramSignal, EndsTheProgramWithTheRepairQuestionOpen) {
    MakeStuckFileListed("s1.fdb");
    const std::string validated = ValidationReport(prefix_.Path("s1.fdb"));
    auto program = Start(true);
    PressStart(*program);
    ASSERT_FALSE(WaitForTitle(*program, kDialogTitle).id.empty());
    ExpectEndsOn(*program, GetParam());
    ExpectNoNewDamage(prefix_.Path("s1.fdb"), validated);
    EXPECT_EQ(DatabaseFilesIn(prefix_.folder()), std::vector<std::string>{"s1.fdb"});
    EXPECT_TRUE(fbtest::LeftByACrashInTheSchemaCommit(prefix_.Path("s1.fdb")));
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

    static constexpr long long kResetWritten = 16 * 1000 * 1000;
};

class ProgramSignalInTheReset : public ProgramSignalMidRun,
                                public ::testing::WithParamInterface<Sending> {};

// The signal falls inside the reset: the program ends the engine, which rolls the reset back and
// closes the file, then ends; the committed schema stage stays, no dialog claims anything, the
// file is whole, and a second run finishes the work.
TEST_P(ProgramSignalInTheReset, RollsTheStageBackLeavesTheFileWholeAndASecondRunCompletesIt) {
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
    ExpectValidates(Path());
    EXPECT_FALSE(dialogSeen) << "a dialog came up while the program ended";
    // The run record went as far as the reset, and named no password on the way; it says which
    // signal ended the engine and how long that took.
    const std::string output = program->Output();
    EXPECT_NE(output.find("login: user SYSDBA, password from ISC_PASSWORD"), std::string::npos)
        << output;
    EXPECT_NE(output.find("schema stage committed"), std::string::npos) << output;
    EXPECT_NE(output.find(std::string(SignalName(GetParam().numbers.front())) +
                          " received: ending the database engine"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("database engine ended in "), std::string::npos) << output;
    EXPECT_EQ(output.find(kPassword), std::string::npos) << output;

    const Standing standing = ReadStanding(Path(), kBigEstimates, kBigLines);
    EXPECT_TRUE(standing.schemaThere) << "the committed schema stage was lost";
    EXPECT_FALSE(standing.resetThere) << "the signal came after the reset had committed";
    CompleteWithASecondRun();
    const Standing after = ReadStanding(Path(), kBigEstimates, kBigLines);
    EXPECT_TRUE(after.schemaThere && after.resetThere);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalInTheReset, ::testing::ValuesIn(kEachSending),
                         SendingName);

// The X server goes away in the middle of the reset, as at a logout on Debian, and no signal
// comes: the run goes on to its end, the next database included; the toolkit ends the program
// afterwards, when it next talks to the display; both files are whole and upgraded.
TEST_F(ProgramSignalMidRun, TheDisplayLostInTheResetLetsTheRunFinish) {
    fbtest::CreateApplicationDatabase(prefix_.Path("s2.fdb"));
    prefix_.WriteSiteList({{1, Path()}, {2, prefix_.Path("s2.fdb")}});
    auto program = Start(true);
    StartRunIntoTheReset(*program);
    ASSERT_FALSE(HasFatalFailure());
    display_->End();
    const std::optional<Ending> ending = program->Wait(kRunGuard);
    ASSERT_TRUE(ending) << program->Output();
    EXPECT_TRUE(ending->exited) << ending->Describe() << "\n" << program->Output();
    std::printf("[ measured ] the program ended %.3f s after the display, with %s\n",
                ending->seconds, ending->Describe().c_str());
    ExpectValidates(Path());
    ExpectValidates(prefix_.Path("s2.fdb"));
    EXPECT_NE(program->Output().find("upgrade run completed"), std::string::npos)
        << program->Output();
    const Standing big = ReadStanding(Path(), kBigEstimates, kBigLines);
    EXPECT_TRUE(big.schemaThere && big.resetThere);
    const Standing small = ReadStanding(prefix_.Path("s2.fdb"), 3, 5);
    EXPECT_TRUE(small.schemaThere && small.resetThere);
}

// A signal while the repair's backup program starts or runs in a child process: the child ends
// before the program removes what the repair made, no later step starts, so that nothing is
// left behind, and the file stays as it was, in its place. With an engine whose end takes
// seconds, the repair must not go on meanwhile.
struct RepairMoment {
    const char* name;
    milliseconds after;   // from the record of the repair's start
    const char* slowEnd;  // microseconds the engine's end waits before it begins, or nullptr
};

const RepairMoment kEachRepairMoment[] = {
    {"AsTheBackupStarts", milliseconds(0), nullptr},
    {"WhileTheBackupRuns", milliseconds(100), nullptr},
    {"WithAnEngineSlowToEnd", milliseconds(100), "10000000"},
};

void PrintTo(const RepairMoment& moment, std::ostream* out) {
    *out << moment.name;
}

class ProgramRepairSignal : public ProgramFixture,
                            public ::testing::WithParamInterface<RepairMoment> {};

TEST_P(ProgramRepairSignal, LeavesTheOriginalInPlaceAndNothingElse) {
    // Large enough that the backup takes a moment.
    fbtest::AppDbOptions options;
    options.estimateRows = 20000;
    options.detailRows = 200000;
    MakeStuckFileListed("s1.fdb", options);
    const std::string validated = ValidationReport(prefix_.Path("s1.fdb"));
    std::vector<std::string> environment;
    if (GetParam().slowEnd != nullptr) {
        environment = {"LD_PRELOAD=" NERIVO_SIGNAL_AT_LIBRARY,
                       "NERIVO_SLOW_END=" + std::string(GetParam().slowEnd)};
    }
    auto program = Start(true, true, environment);
    PressStart(*program);
    const Window question = WaitForTitle(*program, kDialogTitle);
    ASSERT_FALSE(question.id.empty());
    display_->PressKey(question.id, "Return");
    ASSERT_TRUE(program->WaitForOutput("repair: the original has", kWindowGuard))
        << program->Output();
    std::this_thread::sleep_for(GetParam().after);
    ExpectEndsOn(*program, Sending{"SIGTERM_then_SIGHUP", {SIGTERM, SIGHUP}});
    const std::string output = program->Output();
    EXPECT_EQ(output.find("repair done"), std::string::npos) << "the repair ran to its end\n"
                                                             << output;
    EXPECT_EQ(output.find("restored into a new file"), std::string::npos)
        << "a step of the repair began after the signal\n"
        << output;
    // Looked at again after a while: a child that outlived the program would write meanwhile.
    std::this_thread::sleep_for(milliseconds(500));
    // The backup's end, a kill included, left the original as the crash had: validated before
    // anything else reads it.
    ExpectNoNewDamage(prefix_.Path("s1.fdb"), validated);
    EXPECT_EQ(DatabaseFilesIn(prefix_.folder()), std::vector<std::string>{"s1.fdb"})
        << program->Output();
    EXPECT_TRUE(fbtest::LeftByACrashInTheSchemaCommit(prefix_.Path("s1.fdb")));
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramRepairSignal, ::testing::ValuesIn(kEachRepairMoment),
                         [](const ::testing::TestParamInfo<RepairMoment>& info) {
                             return std::string(info.param.name);
                         });

// --- At each point of the work with a database --------------------------------------------

// Where the signals fall: at the start of the n-th call of an entry point of the client, or
// that long into it (tests/signals/SignalAtCall.cpp). The run calls the client's attach once,
// commits the schema stage first and the reset second, and detaches once, at its end.
struct Point {
    const char* name;
    const char* call;  // ENTRY#N@DELAY
};

const Point kEachPoint[] = {
    {"TheAttach", "isc_attach_database#1@0"},
    {"TheSchemaCommit", "isc_commit_transaction#1@20000"},
    {"TheResetCommit", "isc_commit_transaction#2@0"},
    {"TheDetach", "isc_detach_database#1@0"},
};

void PrintTo(const Point& point, std::ostream* out) {
    *out << point.name;
}

class ProgramSignalAtAPoint : public ProgramFixture, public ::testing::WithParamInterface<Point> {};

// logind's SIGTERM and SIGHUP, sent by the program's own client calls at that point: the program
// ends in order, the file is whole, each stage is there whole or not at all, and a second run
// finishes the work.
TEST_P(ProgramSignalAtAPoint, EndsInOrderLeavesTheFileWholeAndASecondRunCompletesIt) {
    const std::string path = prefix_.Path("s1.fdb");
    fbtest::CreateApplicationDatabase(path);
    prefix_.WriteSiteList({{1, path}});
    const Sending pair = kEachSending[3];
    auto program =
        Start(true, true,
              {"LD_PRELOAD=" NERIVO_SIGNAL_AT_LIBRARY,
               "NERIVO_SIGNAL_AT=" + std::string(GetParam().call) + ":" + pair.AtCallWords()});
    PressStart(*program);
    ExpectOrderlyEnd(*program, pair.numbers.front(), pair.name);
    ExpectValidates(path);
    const std::string output = program->Output();
    const std::string call = GetParam().call;
    EXPECT_NE(output.find("signal-at-call: " + call.substr(0, call.find('#')) + " #"),
              std::string::npos)
        << "the run never reached the point\n"
        << output;
    EXPECT_NE(output.find("SIGTERM received: ending the database engine"), std::string::npos)
        << output;
    ReadStanding(path, 3, 5);
    CompleteWithASecondRun();
    const Standing after = ReadStanding(path, 3, 5);
    EXPECT_TRUE(after.schemaThere && after.resetThere);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalAtAPoint, ::testing::ValuesIn(kEachPoint),
                         [](const ::testing::TestParamInfo<Point>& info) {
                             return std::string(info.param.name);
                         });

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
