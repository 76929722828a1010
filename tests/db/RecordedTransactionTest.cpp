// Recorded calls of the transactions: parameter blocks, the checks before a start, commit and
// rollback outcomes.
#include <functional>
#include <memory>

#include "RecordedClientFixture.h"

namespace {
// Has no final dot, because the layer would remove it and the messages compared with this constant
// would no longer match.
const char kConnectionLost[] = "Error reading data from the connection";
}  // namespace

// Adds the two preparations that the tests of failing ends share. The log is cleared after the
// start, so the entries compared begin with the first attempt to end the transaction.
class RecordedTransaction : public RecordedClientFixture {
  protected:
    /// Attaches database to the stand-in and starts transaction on it, then forgets those calls.
    void AttachAndStart(db::IBDatabase& database, db::IBTransaction& transaction) {
        Attach(database);
        transaction.StartTransaction();
        fake.clearLog();
    }

    /// Makes the next commit fail when commitFails (as one at a disconnect may), and the next
    /// `rollbacks` rollbacks fail as on a lost connection.
    void FailEnds(bool commitFails, int rollbacks) {
        if (commitFails)
            Fail("commit", 1, "lock time-out on wait transaction", -901);
        // Failures are set by call number: with 2, the first and second rollback fail and the
        // third succeeds. With 0, none is set.
        for (int nth = 1; nth <= rollbacks; ++nth)
            Fail("rollback", nth, kConnectionLost, -902);
    }
};

// An empty list sends no block at all, not one holding just the version byte. Three options give
// four bytes, the version followed by one byte each in the order listed.
TEST_F(RecordedTransaction, ParameterBlockIsSentExactly) {
    const struct {
        const char* label;
        std::vector<std::string> params;
        const char* expected;
    } cases[] = {
        {"no parameters: no block", {}, "start_multiple count=1 db=1 tpb=(none) length=0 -> 2"},
        // version3, read_committed, rec_version, nowait
        {"data transaction",
         {"read_committed", "rec_version", "nowait"},
         "start_multiple count=1 db=1 tpb=030f1107 length=4 -> 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.reset();
        db::IBDatabase database(client_);
        db::IBTransaction transaction(&database, c.params);
        Attach(database);
        fake.clearLog();

        transaction.StartTransaction();

        EXPECT_TRUE(transaction.Active());
        EXPECT_TRUE(transaction.InTransaction());
        EXPECT_EQ(Log(), std::vector<std::string>{c.expected});
    }
}

// Each refusal is decided on the client side, leaves the state as it was and sends nothing. The
// log is cleared once the running transaction has started, so any entry found later would come
// from a refused start.
TEST_F(RecordedTransaction, StartIsRefusedInOrderWithoutSendingAnything) {
    db::IBDatabase attached(client_);
    db::IBDatabase detached(client_);
    Attach(attached);
    db::IBTransaction running(&attached);
    running.StartTransaction();
    db::IBTransaction unbound(nullptr);
    db::IBTransaction onDetached(&detached);
    fake.clearLog();

    const struct {
        const char* label;
        db::IBTransaction* transaction;
        const char* message;
    } cases[] = {
        {"already active", &running, "Transaction is active"},
        {"no database", &unbound, "No databases are listed in transaction component"},
        {"database not attached", &onDetached, "Cannot perform operation -- DB is not open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MessageOf<db::DbError>([&] { c.transaction->StartTransaction(); }), c.message);
    }
    // A refused start must not disturb the transaction already running, nor mark the other two as
    // active.
    EXPECT_TRUE(running.Active());
    EXPECT_FALSE(unbound.Active());
    EXPECT_FALSE(onDetached.Active());
    EXPECT_TRUE(Log().empty()) << fake.log();

    // Asking for the active state that holds already is not a start.
    EXPECT_NO_THROW(running.SetActive(true));
    EXPECT_TRUE(Log().empty()) << fake.log();
}

// Covers three ways of being inactive: never started, already committed and bound to no database.
// The unbound one gets the same message, so activity is checked before the database.
TEST_F(RecordedTransaction, CommitAndRollbackRefusedWhenInactive) {
    db::IBDatabase database(client_);
    Attach(database);
    db::IBTransaction neverStarted(&database);
    db::IBTransaction committed(&database);
    committed.StartTransaction();
    committed.Commit();
    db::IBTransaction unbound(nullptr);
    fake.clearLog();

    for (db::IBTransaction* transaction : {&neverStarted, &committed, &unbound}) {
        EXPECT_EQ(MessageOf<db::DbError>([&] { transaction->Commit(); }),
                  "Transaction is not active");
        EXPECT_EQ(MessageOf<db::DbError>([&] { transaction->Rollback(); }),
                  "Transaction is not active");
    }
    EXPECT_TRUE(Log().empty()) << fake.log();
}

// Setting a transaction inactive rolls it back; work is kept only by an explicit Commit.
TEST_F(RecordedTransaction, CommitAndRollbackEndTheTransactionOnTheServer) {
    const struct {
        const char* label;
        std::function<void(db::IBTransaction&)> end;
        const char* expected;
    } cases[] = {
        {"commit", [](db::IBTransaction& t) { t.Commit(); }, "commit tr=2"},
        {"rollback", [](db::IBTransaction& t) { t.Rollback(); }, "rollback tr=2"},
        {"deactivate", [](db::IBTransaction& t) { t.SetActive(false); }, "rollback tr=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.reset();
        db::IBDatabase database(client_);
        db::IBTransaction transaction(&database);
        Attach(database);
        transaction.SetActive(true);
        fake.clearLog();

        c.end(transaction);

        EXPECT_FALSE(transaction.Active());
        EXPECT_EQ(Log(), std::vector<std::string>{c.expected});
        EXPECT_EQ(fake.countOpen("transaction"), 0);
        // Deactivating what is inactive sends nothing.
        transaction.SetActive(false);
        // The size is still 1, that is the entry of the end itself.
        EXPECT_EQ(Log().size(), 1u);
    }
}

// A failed end does not lose the handle: the transaction stays active and a later Rollback goes to
// the same number 2. For the rollback case the log therefore shows the failed call followed by the
// successful one.
TEST_F(RecordedTransaction, FailedCommitOrRollbackKeepsItActiveSoRollbackCanFollow) {
    const struct {
        const char* entry;
        std::function<void(db::IBTransaction&)> end;
    } cases[] = {
        {"commit", [](db::IBTransaction& t) { t.Commit(); }},
        {"rollback", [](db::IBTransaction& t) { t.Rollback(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        fake.reset();
        db::IBDatabase database(client_);
        db::IBTransaction transaction(&database, {"read_committed", "rec_version", "nowait"});
        AttachAndStart(database, transaction);
        Fail(c.entry, 1,
             "deadlock|update conflicts with concurrent update|concurrent transaction number is "
             "41",
             -913);

        // Filled from the handler so that text and code can be checked afterwards; its code 0
        // would fail those checks if nothing was thrown.
        db::ClientError caught("", 0, {});
        try {
            c.end(transaction);
            ADD_FAILURE() << "nothing thrown";
        } catch (const db::ClientError& error) {
            caught = error;
        }
        EXPECT_STREQ(caught.what(),
                     "deadlock\r\nupdate conflicts with concurrent update\r\nconcurrent "
                     "transaction number is 41");
        EXPECT_EQ(caught.sqlCode(), -913);
        EXPECT_TRUE(transaction.Active());

        transaction.Rollback();
        EXPECT_FALSE(transaction.Active());
        EXPECT_EQ(Log(), (std::vector<std::string>{std::string(c.entry) + " tr=2 -> error",
                                                   "rollback tr=2"}));
        EXPECT_EQ(fake.countOpen("transaction"), 0);
    }
}

// Work that a failed rollback left open was meant to be undone: neither the connection's close
// nor the transaction's end may commit it, as they commit any other transaction left open.
TEST_F(RecordedTransaction, AfterAFailedRollbackTheEndRollsBackInsteadOfCommitting) {
    const struct {
        const char* label;
        // Takes the owning pointer by reference, so that an end can also destroy the transaction.
        std::function<void(db::IBDatabase&, std::unique_ptr<db::IBTransaction>&)> end;
    } cases[] = {
        {"connection closed", [](db::IBDatabase& d, auto&) { d.Close(); }},
        {"transaction destroyed", [](db::IBDatabase&, auto& t) { t.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.reset();
        db::IBDatabase database(client_);
        auto transaction = std::make_unique<db::IBTransaction>(&database);
        AttachAndStart(database, *transaction);
        Fail("rollback", 1, "Error reading data from the connection", -902);
        // This failure is what marks the work as to be undone; the calls compared start after it.
        EXPECT_THROW(transaction->Rollback(), db::ClientError);
        fake.clearLog();

        c.end(database, transaction);

        const std::vector<std::string> log = Log();
        ASSERT_FALSE(log.empty());
        // Only the first entry is fixed, because closing the connection adds a detach after the
        // rollback while destroying the transaction does not.
        EXPECT_EQ(log.front(), "rollback tr=2") << ::testing::PrintToString(log);
        for (const std::string& line : log)
            EXPECT_NE(line.rfind("commit", 0), 0u) << line;
        EXPECT_EQ(fake.countOpen("transaction"), 0);
    }
}

namespace {

// The refusal that comes back from a detach while one transaction is still open. Close passes it
// on as its error.
const char kOpenTransaction[] = "cannot disconnect database with open transactions (1 active)";

// One way of ending a transaction, or the connection it is on.
using End = std::function<void(db::IBDatabase&, std::unique_ptr<db::IBTransaction>&)>;
const End kRollback = [](db::IBDatabase&, auto& t) { t->Rollback(); };
const End kDeactivate = [](db::IBDatabase&, auto& t) { t->SetActive(false); };
const End kDisconnect = [](db::IBDatabase& d, auto&) { d.Close(); };
// The pointer is empty afterwards, so later steps must test it before using the transaction.
const End kDestroy = [](db::IBDatabase&, auto& t) { t.reset(); };

}  // namespace

// The server keeps a transaction whose rollback failed, and refuses to detach while it does. So
// the object keeps it too: every later end tries the rollback again, never a commit, and the
// detach follows once one succeeds. Here the first two rollbacks fail.
TEST_F(RecordedTransaction, AFailedRollbackIsTriedAgainByEachLaterEndThenTheDetachFollows) {
    const struct {
        const char* label;
        bool commitFails;
        std::vector<End> ends;
        // One text for each entry of ends. Steps that raise nothing are listed as "(nothing
        // thrown)", which keeps both lists the same length.
        std::vector<std::string> thrown;  // by each end, in order
        std::vector<std::string> log;
    } cases[] = {
        {"rollback",
         false,
         {kRollback, kRollback, kRollback, kDisconnect},
         {kConnectionLost, kConnectionLost, "(nothing thrown)", "(nothing thrown)"},
         {"rollback tr=2 -> error", "rollback tr=2 -> error", "rollback tr=2", "detach db=1"}},
        {"deactivate",
         false,
         {kDeactivate, kDeactivate, kDeactivate, kDisconnect},
         {kConnectionLost, kConnectionLost, "(nothing thrown)", "(nothing thrown)"},
         {"rollback tr=2 -> error", "rollback tr=2 -> error", "rollback tr=2", "detach db=1"}},
        {"disconnect after a failed commit",
         true,
         {kDisconnect, kDisconnect, kDisconnect},
         {kOpenTransaction, kOpenTransaction, "(nothing thrown)"},
         {"commit tr=2 -> error", "rollback tr=2 -> error", "detach db=1 -> error",
          "rollback tr=2 -> error", "detach db=1 -> error", "rollback tr=2", "detach db=1"}},
        {"rollback, disconnect, destruction",
         false,
         {kRollback, kDisconnect, kDestroy, kDisconnect},
         {kConnectionLost, kOpenTransaction, "(nothing thrown)", "(nothing thrown)"},
         {"rollback tr=2 -> error", "rollback tr=2 -> error", "detach db=1 -> error",
          "rollback tr=2", "detach db=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.reset();
        db::IBDatabase database(client_);
        auto transaction = std::make_unique<db::IBTransaction>(&database);
        AttachAndStart(database, *transaction);
        // Two rollbacks fail in each case. In the disconnect case the first Close tries commit,
        // rollback and detach, all failing; the second skips the commit and fails at rollback and
        // detach; the third rolls back and detaches.
        FailEnds(c.commitFails, 2);

        std::vector<std::string> thrown;
        for (const End& end : c.ends) {
            // A failed Close reports the refused detach and not the rollback that failed before
            // it, although both are in the log.
            thrown.push_back(MessageOf<db::DbError>([&] { end(database, transaction); }));
            // The objects say what the server holds.
            if (transaction) {
                EXPECT_EQ(transaction->Active(), fake.countOpen("transaction") == 1);
            }
            EXPECT_EQ(database.Connected(), fake.countOpen("attachment") == 1);
        }

        EXPECT_EQ(thrown, c.thrown);
        EXPECT_EQ(Log(), c.log);
        EXPECT_FALSE(database.Connected());
        EXPECT_EQ(fake.countOpen("transaction"), 0);
        EXPECT_EQ(fake.countOpen("attachment"), 0);
    }
}

// Work that a failed rollback left open was to be undone: an explicit commit is refused with the
// layer's own error, sends nothing, and leaves the rollback to be tried again.
TEST_F(RecordedTransaction, CommitAfterAFailedRollbackIsRefusedAndCommitsNothing) {
    const struct {
        const char* label;
        bool commitFails;
        // The end whose rollback fails. For the disconnect, a failing commit has to come first,
        // since Close tries to commit a transaction that has had no failed rollback.
        End failedEnd;
    } cases[] = {
        {"rollback", false, kRollback},
        {"deactivate", false, kDeactivate},
        {"disconnect after a failed commit", true, kDisconnect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.reset();
        db::IBDatabase database(client_);
        auto transaction = std::make_unique<db::IBTransaction>(&database);
        AttachAndStart(database, *transaction);
        // Only the first rollback fails, so the explicit one further down succeeds.
        FailEnds(c.commitFails, 1);
        // With the disconnect, the error raised is that of the detach, which the open transaction
        // blocks.
        EXPECT_THROW(c.failedEnd(database, transaction), db::ClientError);
        fake.clearLog();

        EXPECT_EQ(MessageOf<db::DbError>([&] { transaction->Commit(); }),
                  "Cannot commit transaction -- a rollback failed, it can only be rolled back");
        EXPECT_TRUE(Log().empty()) << fake.log();
        EXPECT_TRUE(transaction->Active());
        // Still open: a second commit is refused alike, and a start as for any open transaction.
        EXPECT_EQ(MessageOf<db::DbError>([&] { transaction->Commit(); }),
                  "Cannot commit transaction -- a rollback failed, it can only be rolled back");
        EXPECT_EQ(MessageOf<db::DbError>([&] { transaction->StartTransaction(); }),
                  "Transaction is active");

        // Rollback is the way out of this state. After it Close finds no open transaction and
        // sends only the detach.
        transaction->Rollback();
        database.Close();
        EXPECT_EQ(Log(), (std::vector<std::string>{"rollback tr=2", "detach db=1"}));
        EXPECT_FALSE(transaction->Active());
        EXPECT_EQ(fake.countOpen("transaction"), 0);
    }
}

// After a failed start the object is inactive and can simply be started again. The second attempt
// receives handle 2, so the failed one used up no number.
TEST_F(RecordedTransaction, FailedStartStaysInactive) {
    db::IBDatabase database(client_);
    db::IBTransaction transaction(&database);
    Attach(database);
    fake.clearLog();
    Fail("start_multiple", 1, "lock time-out on wait transaction", -901);

    EXPECT_EQ(MessageOf<db::ClientError>([&] { transaction.StartTransaction(); }),
              "lock time-out on wait transaction");
    EXPECT_FALSE(transaction.Active());

    transaction.StartTransaction();
    EXPECT_TRUE(transaction.Active());
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"start_multiple count=1 db=1 tpb=(none) length=0 -> error",
                                        "start_multiple count=1 db=1 tpb=(none) length=0 -> 2"}));
}

// Setting the database that is already bound is accepted even while the transaction is active: it
// neither ends the transaction nor calls the server.
TEST_F(RecordedTransaction, BindingTheSameDatabaseAgainChangesNothing) {
    db::IBDatabase database(client_);
    db::IBTransaction transaction(&database);
    Attach(database);
    transaction.StartTransaction();
    fake.clearLog();

    EXPECT_NO_THROW(transaction.SetDefaultDatabase(&database));
    EXPECT_EQ(transaction.DefaultDatabase(), &database);
    EXPECT_TRUE(transaction.Active());
    EXPECT_TRUE(Log().empty()) << fake.log();
}
