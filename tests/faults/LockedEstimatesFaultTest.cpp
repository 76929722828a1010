// The application left running on another workstation, holding uncommitted changes to estimates
// in a database behind the server: the reset fails at once instead of waiting, is reported and
// undone, and succeeds once that user commits.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "BackgroundRun.h"
#include "FaultFixture.h"
#include "RecordingWindow.h"
#include "RunOutcome.h"
#include "engine/ConnectionSettings.h"
#include "engine/SiteList.h"
#include "engine/UpgradeRun.h"
#include "support/FbProbe.h"
#include "support/TestDatabases.h"
#include "support/TestServer.h"

namespace faulttest {
namespace {

using enginetest::RecordingWindow;
using fbtest::Probe;
using Ending = RunOutcome::Ending;
using Stage = engine::StageFailure::Stage;

struct LockCase {
    const char* label;
    const char* update;  // run by the other user in a transaction left open
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.label;
}

class FaultLockedEstimates : public FaultFixture, public ::testing::WithParamInterface<LockCase> {
  protected:
    void SetUp() override {
        FaultFixture::SetUp();
        server_ = fbtest::RequireServer();
    }

    fbtest::ServerInfo server_;
};

// Held in estimate, the reset's first update fails. Held in es_detail, the second fails after
// the first has changed every estimate in the reset's transaction, which the rollback must undo.
INSTANTIATE_TEST_SUITE_P(
    Rows, FaultLockedEstimates,
    ::testing::Values(LockCase{"estimate", "update estimate set es_state = 'Z' where es_no = 2"},
                      LockCase{"es_detail", "update es_detail set ed_state = 'Z' where ed_no = 3"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_P(FaultLockedEstimates, ThroughTheServerTheResetFailsAtOnceIsUndoneAndLaterSucceeds) {
    const std::string path = server_.Path(File("app.fdb"));
    fbtest::CreateApplicationDatabase(path, {}, server_.Sysdba());
    const engine::SiteList siteList(WriteSiteList({{1, path}}), "");
    const engine::ConnectionSettings login = Login(server_.password);
    Probe otherUser(path, server_.Sysdba());
    otherUser.Begin(fbtest::TxMode::Concurrency);
    otherUser.ExecuteInOpen(GetParam().update);
    RecordingWindow window;
    engine::UpgradeRun run(Objects(), window, siteList, login);

    bool ended = false;
    RunOutcome outcome;
    {
        BackgroundRun background(run);
        // A reset that waited for the lock would wait as long as the other user keeps it: give
        // it a minute, then release the lock so that the run can end and the test report it.
        ended = background.WaitFor(std::chrono::minutes(1));
        if (!ended)
            otherUser.Rollback();
        outcome = background.Join();
    }
    ASSERT_TRUE(ended) << "the reset waited for the other user's lock instead of failing at once";

    EXPECT_EQ(outcome.ending, Ending::Incomplete) << ::testing::PrintToString(outcome);
    ASSERT_EQ(outcome.failures.size(), 1u) << outcome.message;
    const engine::StageFailure& failure = outcome.failures[0];
    EXPECT_EQ(failure.database, path);
    EXPECT_EQ(failure.stage, Stage::EstimateStateReset);
    // The server's words: a lock conflict under nowait, not a wait that ran out.
    EXPECT_EQ(failure.message.substr(0, failure.message.find("\r\n")), "deadlock")
        << failure.message;
    EXPECT_NE(failure.message.find("\r\nupdate conflicts with concurrent update\r\n"),
              std::string::npos)
        << failure.message;
    EXPECT_NE(outcome.message.find("update conflicts with concurrent update"), std::string::npos)
        << outcome.message;
    EXPECT_EQ(window.calls(), VisitCalls(1));
    EXPECT_TRUE(window.startEnabled());
    // The failed reset was rolled back: the data transaction holds nothing open.
    EXPECT_FALSE(IBTransaction2.Active());
    {
        // The schema stage committed on its own; of the reset nothing stayed, in either table.
        // The other user's change is not committed, so it is not seen here either.
        Probe probe(path, server_.Sysdba());
        ExpectVersion4Schema(probe);
        ExpectInitialStates(probe, {});
    }

    otherUser.Commit();
    RecordingWindow secondWindow;
    engine::UpgradeRun second(Objects(), secondWindow, siteList, login);
    const RunOutcome secondOutcome = RunOutcome::Of(second);

    EXPECT_EQ(secondOutcome.ending, Ending::Completed) << ::testing::PrintToString(secondOutcome);
    Probe probe(path, server_.Sysdba());
    ExpectVersion4Schema(probe);
    // The row the other user committed as 'Z' is reset like every other.
    ExpectEveryStateN(probe, {});
}

}  // namespace
}  // namespace faulttest
