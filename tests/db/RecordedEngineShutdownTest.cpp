// The program's say over the engine's shutdown, against the recording stand-in: what it
// registers with the client, what it answers when the client asks on a signal or for another
// reason, its own shutdown, and that it withdraws itself.
#include <ibase.h>

#include "RecordedClientFixture.h"
#include "db/EngineShutdown.h"

namespace {

class RecordedEngineShutdown : public RecordedClientFixture {
  protected:
    /// What the client's confirmation step gets from its callbacks: 0 goes on, 1 refuses.
    int Confirm(int reason) { return fake.runShutdownCallbacks(fb_shut_confirmation, reason); }
};

TEST_F(RecordedEngineShutdown, RegistersForConfirmationAndWithdrawsWhenDestroyed) {
    {
        db::EngineShutdown shutdown(client_);
        EXPECT_EQ(Log(), std::vector<std::string>{"shutdown_callback mask=1"});
        EXPECT_EQ(Confirm(fb_shutrsn_signal), 1);
    }
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"shutdown_callback mask=1", "shutdown_callback mask=0"}));
    // Withdrawn: nobody is left to refuse, and nothing calls into the destroyed object.
    EXPECT_EQ(Confirm(fb_shutrsn_signal), 0);
}

TEST_F(RecordedEngineShutdown, RefusesAShutdownOnASignalAndNoOther) {
    db::EngineShutdown shutdown(client_);
    const struct {
        int reason;
        int answer;
    } cases[] = {
        {fb_shutrsn_signal, 1},      {fb_shutrsn_exit_called, 0},
        {fb_shutrsn_app_stopped, 0}, {fb_shutrsn_svc_stopped, 0},
        {fb_shutrsn_services, 0},    {db::EngineShutdown::kProgramEnding, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(Confirm(c.reason), c.answer);
        // Only the confirmation step can refuse; the later steps never hear of it.
        EXPECT_EQ(fake.runShutdownCallbacks(fb_shut_finish, c.reason), 0);
    }
}

TEST_F(RecordedEngineShutdown, ShutsTheEngineDownForTheProgram) {
    db::EngineShutdown shutdown(client_);
    fake.clearLog();
    EXPECT_TRUE(shutdown.ShutDown());
    EXPECT_EQ(Log(), std::vector<std::string>{"shutdown timeout=0 reason=1"});

    Fail("shutdown", 1, "shutdown failed", -902);
    EXPECT_FALSE(shutdown.ShutDown());
}

TEST_F(RecordedEngineShutdown, RefusedRegistrationThrowsTheClientsError) {
    Fail("shutdown_callback", 1, "out of memory", -904);
    std::string message = "(nothing thrown)";
    try {
        db::EngineShutdown shutdown(client_);
    } catch (const db::ClientError& error) {
        message = error.what();
    }
    EXPECT_EQ(message, "out of memory");
    EXPECT_EQ(Confirm(fb_shutrsn_signal), 0);
}

}  // namespace
