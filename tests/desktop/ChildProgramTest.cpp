// Child programs started by this process, and their end when the process ends on a signal.
#include "desktop/ChildProgram.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include "TempFolder.h"

namespace {

using std::chrono::milliseconds;

TEST(ChildProgram, CollectsWhatTheChildPrintedAndHowItEnded) {
    const desktop::ChildEnd printed = desktop::RunChildProgram(
        {"sh", "-c", "echo out; echo err >&2; exit 3"}, desktop::EnvironmentWith({}, {}));
    EXPECT_EQ(printed.startError, 0);
    EXPECT_TRUE(printed.exited);
    EXPECT_EQ(printed.status, 3);
    EXPECT_EQ(printed.output, "out\nerr\n");
    EXPECT_EQ(printed.Describe(), "exit status 3");

    const desktop::ChildEnd missing = desktop::RunChildProgram(
        {"/nonexistent/program"}, desktop::EnvironmentWith({}, {}));
    EXPECT_EQ(missing.startError, ENOENT);
    EXPECT_FALSE(missing.Succeeded());
}

TEST(ChildProgram, GetsExactlyTheEnvironmentItIsGiven) {
    ::setenv("NERIVO_CHILD_DROPPED", "secret", 1);
    const desktop::ChildEnd end = desktop::RunChildProgram(
        {"sh", "-c", "echo \"[$NERIVO_CHILD_SET][$NERIVO_CHILD_DROPPED]\""},
        desktop::EnvironmentWith({"NERIVO_CHILD_SET=given"}, {"NERIVO_CHILD_DROPPED"}));
    ::unsetenv("NERIVO_CHILD_DROPPED");
    EXPECT_EQ(end.output, "[given][]\n");
}

// The child to end: `script` runs in sh and would write `late` after a moment. Once
// EndChildPrograms has returned the child is gone, so nothing is written however long one waits,
// the child ended by `signal`, and no later child starts. Run in a process of its own (a death
// test), since the end lets no child start for the rest of the process.
struct Ending {
    const char* name;
    const char* script;
    int signal;
};

const Ending kEachEnding[] = {
    {"TheChildEndsOnSigterm", "sleep 0.4; echo written > \"$1\"", SIGTERM},
    {"TheChildIgnoringSigtermIsKilled", "trap '' TERM; sleep 0.4; echo written > \"$1\"",
     SIGKILL},
};

void EndTheChildAndExit(const Ending& ending, const std::string& late) {
    desktop::ChildEnd end;
    std::thread runner([&] {
        end = desktop::RunChildProgram({"sh", "-c", ending.script, "sh", late},
                                       desktop::EnvironmentWith({}, {}));
    });
    std::this_thread::sleep_for(milliseconds(100));
    desktop::EndChildPrograms(milliseconds(200));
    std::this_thread::sleep_for(milliseconds(800));
    const bool written = std::filesystem::exists(late);
    runner.join();
    const desktop::ChildEnd later =
        desktop::RunChildProgram({"true"}, desktop::EnvironmentWith({}, {}));
    if (written)
        std::fprintf(stderr, "the child wrote after its end\n");
    if (end.exited || end.signal != ending.signal)
        std::fprintf(stderr, "the child ended with %s\n", end.Describe().c_str());
    if (later.startError != ECANCELED)
        std::fprintf(stderr, "a later child: %s\n", later.Describe().c_str());
    std::_Exit(written || end.exited || end.signal != ending.signal ||
                       later.startError != ECANCELED
                   ? 1
                   : 0);
}

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class ChildProgramEnd : public ::testing::TestWithParam<Ending> {};

TEST_P(ChildProgramEnd, LeavesNothingWrittenAfterItAndStartsNoOther) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const enginetest::TempFolder folder("child-end");
    ASSERT_FALSE(folder.path().empty());
    const std::string late = (folder.path() / "late").string();
    EXPECT_EXIT(EndTheChildAndExit(GetParam(), late), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(late));
}

INSTANTIATE_TEST_SUITE_P(Ends, ChildProgramEnd, ::testing::ValuesIn(kEachEnding),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
