// The signal pipe's handlers in a child process whose only thread is held where no event loop
// runs, as the program's thread is inside a long database call: a first signal alone waits for
// the event loop (or, failing that, the grace time), a second one ends the process at once, and
// with EndAtOnce on the first one does. The child is this program again, started with --child.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "ProgramProcess.h"
#include "ui/SignalPipe.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The child: the program's wiring of the pipe, then its thread held for `holdSeconds` before the
// event loop runs.
int RunChild(char* name, bool endAtOnce, unsigned holdSeconds) {
    int argc = 1;
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    ui::SignalPipe pipe;
    QObject::connect(&pipe, &ui::SignalPipe::Arrived, &application,
                     [](int number) { QCoreApplication::exit(128 + number); });
    ui::SignalPipe::EndAtOnce(endAtOnce);
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    // sleep() would return early on the first signal; the thread is to stay held.
    const auto until = std::chrono::steady_clock::now() + seconds(holdSeconds);
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(10));
    return application.exec();
}

// Whether the child wrote the line of the grace time's end.
bool SaidGraceOver(const signaltest::ProgramProcess& child) {
    return child.Output().find(ui::SignalPipe::kGraceOverLine) != std::string::npos;
}

class SignalPipeChild : public ::testing::Test {
  protected:
    // Starts the child and waits until it catches the three signals and says it is held.
    std::unique_ptr<signaltest::ProgramProcess> StartHeld(bool endAtOnce, unsigned holdSeconds) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string log =
            (std::filesystem::temp_directory_path() /
             ("signal-pipe-" + std::to_string(getpid()) + "-" + std::to_string(++children_)))
                .string();
        logs_.push_back(log);
        auto child = std::make_unique<signaltest::ProgramProcess>(
            self,
            std::vector<std::string>{
                "NERIVO_SIGNAL_PIPE_CHILD=" + std::string(endAtOnce ? "at-once" : "in-order") +
                ":" + std::to_string(holdSeconds)},
            std::vector<std::string>{}, log);
        const auto deadline = std::chrono::steady_clock::now() + seconds(30);
        while (child->Output().find("held") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        EXPECT_NE(child->Output().find("held"), std::string::npos) << child->Output();
        EXPECT_TRUE(child->Catches({SIGTERM, SIGINT, SIGHUP, SIGALRM}));
        return child;
    }

    void TearDown() override {
        for (const std::string& log : logs_)
            std::filesystem::remove(log);
    }

    int children_ = 0;
    std::vector<std::string> logs_;
};

TEST_F(SignalPipeChild, FirstSignalWaitsForTheEventLoopThenEndsWithItsNumber) {
    auto child = StartHeld(false, 2);
    child->Signal(SIGTERM);
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_TRUE(child->Catches({SIGTERM})) << "the first signal ended the held child at once";
    const std::optional<signaltest::Ending> ending = child->Wait(seconds(30));
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->Describe(), "exit status 143");
    EXPECT_FALSE(SaidGraceOver(*child)) << child->Output();
}

TEST_F(SignalPipeChild, SecondSignalEndsTheProcessAtOnceWithItsNumber) {
    const struct {
        int first;
        int second;
    } cases[] = {{SIGTERM, SIGINT}, {SIGINT, SIGHUP}, {SIGHUP, SIGTERM}, {SIGTERM, SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        auto child = StartHeld(false, 60);
        child->Signal(c.first);
        std::this_thread::sleep_for(milliseconds(300));
        ASSERT_TRUE(child->Catches({c.first})) << "the first signal ended the held child";
        child->Signal(c.second);
        const std::optional<signaltest::Ending> ending = child->Wait(seconds(30));
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->Describe(), "exit status " + std::to_string(128 + c.second));
        EXPECT_LT(ending->seconds, ui::SignalPipe::kGraceSeconds - 1.0);
        EXPECT_FALSE(SaidGraceOver(*child)) << child->Output();
        std::printf("[ measured ] the second signal ended the child in %.3f s\n", ending->seconds);
    }
}

// The event loop never comes back in time: the grace time ends the process, and says so.
TEST_F(SignalPipeChild, FirstSignalEndsAHeldProcessAfterTheGraceTime) {
    auto child = StartHeld(false, 60);
    child->Signal(SIGHUP);
    const std::optional<signaltest::Ending> ending = child->Wait(seconds(30));
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->Describe(), "exit status 129");
    EXPECT_GE(ending->seconds, ui::SignalPipe::kGraceSeconds - 1.0);
    EXPECT_EQ(child->Output(), std::string("held\n") + ui::SignalPipe::kGraceOverLine);
    std::printf("[ measured ] the grace time ended the child after %.3f s\n", ending->seconds);
}

TEST_F(SignalPipeChild, WithEndAtOnceTheFirstSignalEndsTheProcess) {
    auto child = StartHeld(true, 60);
    child->Signal(SIGINT);
    const std::optional<signaltest::Ending> ending = child->Wait(seconds(30));
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->Describe(), "exit status 130");
    EXPECT_LT(ending->seconds, ui::SignalPipe::kGraceSeconds - 1.0);
    EXPECT_FALSE(SaidGraceOver(*child)) << child->Output();
    std::printf("[ measured ] the first signal ended the child in %.3f s\n", ending->seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* child = std::getenv("NERIVO_SIGNAL_PIPE_CHILD")) {
        const std::string mode = child;
        const std::size_t colon = mode.find(':');
        return RunChild(argv[0], mode.substr(0, colon) == "at-once",
                        static_cast<unsigned>(std::stoul(mode.substr(colon + 1))));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
