// The program's say over the engine's shutdown, against the recording stand-in: what it
// registers with the client, what it answers when the client asks on a signal or at exit, its
// own shutdown, and that it withdraws itself.
#include <ibase.h>

#include <optional>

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

TEST_F(RecordedEngineShutdown, RefusesASignalShutdownUnlessOpenAndNeverAnyOther) {
    db::EngineShutdown shutdown(client_);
    struct Case {
        const char* name;
        std::optional<bool> outer;  // the state set by an outer scope, none for no scope
        std::optional<bool> inner;  // and by a scope inside it
        int onSignal;
    } cases[] = {
        {"closed from the start", std::nullopt, std::nullopt, 1},
        {"opened", true, std::nullopt, 0},
        {"opened, then closed inside", true, false, 1},
        {"closed, then opened inside", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<db::EngineShutdown::Scope> outer;
        if (c.outer)
            outer.emplace(shutdown, *c.outer);
        std::optional<db::EngineShutdown::Scope> inner;
        if (c.inner)
            inner.emplace(shutdown, *c.inner);
        EXPECT_EQ(Confirm(fb_shutrsn_signal), c.onSignal);
        EXPECT_EQ(shutdown.IsOpen(), c.onSignal == 0);
        EXPECT_EQ(Confirm(fb_shutrsn_exit_called), 0);
        EXPECT_EQ(Confirm(fb_shutrsn_app_stopped), 0);
        EXPECT_EQ(Confirm(db::EngineShutdown::kProgramEnding), 0);
    }
    // Every scope put back the state it found: closed.
    EXPECT_FALSE(shutdown.IsOpen());
    EXPECT_EQ(Confirm(fb_shutrsn_signal), 1);
}

TEST_F(RecordedEngineShutdown, ShutsTheEngineDownForTheProgramEvenWhileClosed) {
    db::EngineShutdown shutdown(client_);
    fake.clearLog();
    EXPECT_TRUE(shutdown.ShutDown());
    EXPECT_EQ(Log(), std::vector<std::string>{"shutdown timeout=3000 reason=1"});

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
