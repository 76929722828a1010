// The signal pipe in a child process whose only window thread is held where no event loop runs,
// as the program's thread is inside a long database call. Outside a run the first signal waits
// for the event loop; inside one (HeldScope) the pipe's own thread runs the engine end to its
// end and then ends the process, however long the end takes up to the last-resort bound, and
// whatever signal comes meanwhile. The child is this program again, started with
// NERIVO_SIGNAL_PIPE_CHILD set; its "engine end" is a stand-in that takes a given time.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "ProgramProcess.h"
#include "ui/SignalPipe.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// What the child does, from "key=value;..." in NERIVO_SIGNAL_PIPE_CHILD:
//   scope  none (held outside a run), held (in a HeldScope), dialog (in a LoopScope inside one)
//   hold   seconds the thread stays held before it leaves the scope and runs the event loop
//   end    seconds the stand-in engine end takes
//   last   the last-resort bound, in seconds
struct ChildPlan {
    std::string scope = "none";
    double hold = 0;
    double end = 0;
    unsigned last = ui::SignalPipe::kLastResortSeconds;
};

ChildPlan ReadChildPlan(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ';');) {
        const std::size_t equals = item.find('=');
        values[item.substr(0, equals)] = item.substr(equals + 1);
    }
    ChildPlan plan;
    if (values.count("scope"))
        plan.scope = values["scope"];
    if (values.count("hold"))
        plan.hold = std::stod(values["hold"]);
    if (values.count("end"))
        plan.end = std::stod(values["end"]);
    if (values.count("last"))
        plan.last = static_cast<unsigned>(std::stoul(values["last"]));
    return plan;
}

void Say(const char* line) {
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line, std::strlen(line));
}

// Keeps the thread busy for `duration` seconds; sleep() would return early on a signal.
void Hold(double duration) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(duration);
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(10));
}

int RunChild(char* name, const ChildPlan& plan) {
    int argc = 1;
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    ui::SignalPipe pipe(nullptr, plan.last);
    QObject::connect(&pipe, &ui::SignalPipe::Arrived, &application, [](int number) {
        Say("event loop ended the program\n");
        QCoreApplication::exit(128 + number);
    });
    const auto engineEnd = [&plan] {
        Say("engine end started\n");
        Hold(plan.end);
        Say("engine end done\n");
    };
    if (plan.scope == "none") {
        Say("held\n");
        Hold(plan.hold);
    } else {
        const ui::SignalPipe::HeldScope held(engineEnd);
        if (plan.scope == "dialog") {
            const ui::SignalPipe::LoopScope loop;
            Say("held\n");
            Hold(plan.hold);
        } else {
            Say("held\n");
            Hold(plan.hold);
        }
    }
    Say("left the scope\n");
    return application.exec();
}

bool Said(const signaltest::ProgramProcess& child, const std::string& line) {
    return child.Output().find(line) != std::string::npos;
}

class SignalPipeChild : public ::testing::Test {
  protected:
    // Starts the child and waits until it catches the three signals and says it is held.
    std::unique_ptr<signaltest::ProgramProcess> StartHeld(const std::string& plan) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string log =
            (std::filesystem::temp_directory_path() /
             ("signal-pipe-" + std::to_string(getpid()) + "-" + std::to_string(++children_)))
                .string();
        logs_.push_back(log);
        auto child = std::make_unique<signaltest::ProgramProcess>(
            self, std::vector<std::string>{"NERIVO_SIGNAL_PIPE_CHILD=" + plan},
            std::vector<std::string>{}, log);
        EXPECT_TRUE(child->WaitForOutput("held", seconds(30))) << child->Output();
        EXPECT_TRUE(child->Catches({SIGTERM, SIGINT, SIGHUP, SIGALRM}));
        return child;
    }

    // Sends `first`, then `second` (0: none) 10 ms after the child took the first: sent together,
    // they would be taken lowest number first.
    static void SendInTurn(signaltest::ProgramProcess& child, int first, int second) {
        child.Signal(first);
        if (second == 0)
            return;
        ASSERT_TRUE(child.WaitUntilTaken(first, seconds(30))) << child.Output();
        std::this_thread::sleep_for(milliseconds(10));
        child.Signal(second);
    }

    static std::optional<signaltest::Ending> WaitFor(signaltest::ProgramProcess& child) {
        return child.Wait(seconds(90));
    }

    void TearDown() override {
        for (const std::string& log : logs_)
            std::filesystem::remove(log);
    }

    int children_ = 0;
    std::vector<std::string> logs_;
};

// Outside a run the event loop ends the program, once it runs again; a second signal meanwhile
// (logind's pair) does not cut that short.
TEST_F(SignalPipeChild, OutsideARunTheEventLoopEndsTheProgramAndASecondSignalChangesNothing) {
    const struct {
        int first;
        int second;  // 0: none
    } cases[] = {{SIGTERM, 0}, {SIGTERM, SIGHUP}, {SIGINT, SIGTERM}, {SIGHUP, SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        auto child = StartHeld("scope=none;hold=2");
        SendInTurn(*child, c.first, c.second);
        std::this_thread::sleep_for(milliseconds(500));
        EXPECT_TRUE(child->Catches({SIGTERM})) << "a signal ended the held child at once";
        const std::optional<signaltest::Ending> ending = WaitFor(*child);
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->Describe(), "exit status " + std::to_string(128 + c.first));
        EXPECT_TRUE(Said(*child, "left the scope\nevent loop ended the program\n"))
            << child->Output();
        EXPECT_FALSE(Said(*child, "engine end")) << child->Output();
        EXPECT_FALSE(Said(*child, ui::SignalPipe::kLastResortLine)) << child->Output();
    }
}

// Inside a run the pipe's thread ends the engine while the window's thread stays held, then the
// process: the end runs to its end however long it takes, a second signal during it changes
// nothing, and the window's thread, when it leaves the run meanwhile, never goes on.
TEST_F(SignalPipeChild, InARunThePipesThreadEndsTheEngineToItsEndThenTheProcess) {
    const struct {
        const char* plan;
        int first;
        int second;  // 0: none
    } cases[] = {
        {"scope=held;hold=60;end=3", SIGTERM, 0},
        {"scope=held;hold=60;end=3", SIGTERM, SIGHUP},
        {"scope=held;hold=60;end=3", SIGINT, SIGINT},
        // The run ends while the engine is being ended: the thread waits in the scope's end.
        {"scope=held;hold=1;end=4", SIGHUP, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plan) + ", " + std::to_string(c.first) + " then " +
                     std::to_string(c.second));
        auto child = StartHeld(c.plan);
        SendInTurn(*child, c.first, c.second);
        const std::optional<signaltest::Ending> ending = WaitFor(*child);
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->Describe(), "exit status " + std::to_string(128 + c.first));
        EXPECT_EQ(child->Output(), "held\nengine end started\nengine end done\n");
        EXPECT_GE(ending->seconds, 2.5) << "the end was cut short";
        std::printf("[ measured ] the child ended %.3f s after the signal\n", ending->seconds);
    }
}

// A dialog inside a run gives signals back to the event loop: the loop ends the program, and the
// pipe's thread ends nothing itself.
TEST_F(SignalPipeChild, ADialogInARunLeavesTheSignalToTheEventLoop) {
    auto child = StartHeld("scope=dialog;hold=1;end=3");
    child->Signal(SIGTERM);
    const std::optional<signaltest::Ending> ending = WaitFor(*child);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->Describe(), "exit status 143");
    EXPECT_EQ(child->Output(), "held\nleft the scope\nevent loop ended the program\n");
}

// An engine that never ends: the last-resort bound ends the process, and says so.
TEST_F(SignalPipeChild, AnEngineEndThatNeverReturnsIsCutAtTheLastResortBoundAndSaysSo) {
    auto child = StartHeld("scope=held;hold=600;end=600;last=2");
    SendInTurn(*child, SIGHUP, SIGTERM);
    const std::optional<signaltest::Ending> ending = WaitFor(*child);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->Describe(), "exit status 129");
    EXPECT_GE(ending->seconds, 1.5);
    EXPECT_EQ(child->Output(),
              std::string("held\nengine end started\n") + ui::SignalPipe::kLastResortLine);
    std::printf("[ measured ] the last-resort bound ended the child after %.3f s\n",
                ending->seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* child = std::getenv("NERIVO_SIGNAL_PIPE_CHILD"))
        return RunChild(argv[0], ReadChildPlan(child));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
