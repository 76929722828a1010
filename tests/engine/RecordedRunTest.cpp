// One whole upgrade run over a one-slot site list, against the recording stand-in for the client
// library: the login block the run sends, the parameter blocks of its two transactions, and in
// which transaction each statement runs and is committed.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MemoryRecord.h"
#include "RecordedClientFixture.h"
#include "RecordedRunObjects.h"
#include "RecordedRunSteps.h"
#include "RecordingWindow.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "db/DbError.h"
#include "db/ErrorCodes.h"
#include "engine/ConnectionSettings.h"
#include "engine/SiteList.h"
#include "engine/UpgradeRun.h"

namespace {

const char kCompletion[] = "업그레이드를 완료하였습니다. [종료]버튼을 눌러 종료하십시오.";

// A site list whose only slot names the stand-in's database.
class RecordedRun : public enginetest::RecordedSiteListFixture {
  protected:
    RecordedRun() : RecordedSiteListFixture({recordedrun::kDatabase}) {}
};

using OneSlotRun = enginetest::RecordedRunObjects;

TEST_F(RecordedRun, OneDatabaseIsAttachedWithTheLoginAndEachStageRunsInItsOwnTransaction) {
    OneSlotRun objects(client_, siteListPath_);

    objects.run.Run();

    EXPECT_EQ(recordedrun::Steps(fake.log()), recordedrun::ExpectedSteps()) << fake.log();
    EXPECT_EQ(objects.window.calls(),
              (std::vector<std::string>{
                  "ReadProgress", "SetProgress(1)", "ReadProgress", "SetProgress(2)",
                  std::string("ShowMessage(") + kCompletion + ")", "DisableStart", "FocusExit"}));
    // Both stages ended in their commits, and the run detached.
    EXPECT_FALSE(objects.IBTransaction1.Active());
    EXPECT_FALSE(objects.IBTransaction2.Active());
    EXPECT_FALSE(objects.IBDatabase1.Connected());
    EXPECT_EQ(fake.countOpen("transaction"), 0);
    EXPECT_EQ(fake.countOpen("attachment"), 0);
}

// A run that an error ends leaves the database it reached: the detach is its last call, after
// whatever the failed stage left open was rolled back, and its record says "detached" exactly
// when that detach went through. The failures are made in the stand-in's calls.
TEST_F(RecordedRun, ARunEndedByAnErrorEndsWithTheDetachAndRecordsItOnlyWhenItHappened) {
    // The schema stage's statements are the run's first nine executes, the reset's updates the
    // tenth and eleventh.
    const char kLost[] = "Error reading data from the connection";
    const struct {
        const char* label;
        std::vector<std::pair<const char*, int>> failures;  // entry, nth call from the start
        std::vector<std::string> commits;                   // the only ones sent
        const char* lastStep;
    } cases[] = {
        {"the schema transaction cannot start",
         {{"start_multiple", 1}, {"start_multiple", 2}},
         {},
         "detach db=1"},
        {"the schema stage's rollback fails", {{"execute", 1}, {"rollback", 1}}, {}, "detach db=1"},
        {"the estimate state reset's rollback fails",
         {{"execute", 11}, {"rollback", 1}},
         {"commit tr=2"},
         "detach db=1"},
        {"the detach fails",
         {{"start_multiple", 1}, {"start_multiple", 2}, {"detach", 1}},
         {},
         "detach db=1 -> error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.reset();
        OneSlotRun objects(client_, siteListPath_);
        for (const auto& [entry, nth] : c.failures)
            Fail(entry, nth, kLost, -902);

        EXPECT_THROW(objects.run.Run(), std::exception);

        const std::vector<std::string> steps = recordedrun::Steps(fake.log());
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), c.lastStep) << fake.log();
        const bool detached = steps.back() == "detach db=1";
        EXPECT_EQ(objects.IBDatabase1.Connected(), !detached);
        EXPECT_EQ(fake.countOpen("attachment"), detached ? 0 : 1);
        // Nothing of the failed stage was committed on the way out.
        EXPECT_EQ(LinesOf("commit"), c.commits) << fake.log();
        int saysDetached = 0;
        for (const std::string& line : objects.record.lines) {
            const std::string words = " slot 1: detached\n";
            if (line.size() >= words.size() &&
                line.compare(line.size() - words.size(), words.size(), words) == 0) {
                ++saysDetached;
            }
        }
        EXPECT_EQ(saysDetached, detached ? 1 : 0) << ::testing::PrintToString(objects.record.lines);
    }
}

// The database is attached, but the schema transaction cannot start on it (each of the two
// tries fails, as a damaged header page makes it). The run ends with the server's own words for
// that, not as a database that could not be attached: it is attached, and "DB is not open" would
// send the user looking for the wrong cause.
TEST_F(RecordedRun, ATransactionThatCannotStartOnAnAttachedDatabaseEndsTheRunWithItsOwnError) {
    OneSlotRun objects(client_, siteListPath_);
    const char kServerSaid[] =
        "I/O error during \"read\" operation for file \"/data/sales.fdb\"|Error while trying to "
        "read from file|Input/output error";
    Fail("start_multiple", 1, kServerSaid, -902);
    Fail("start_multiple", 2, kServerSaid, -902);

    std::string ended = "(nothing thrown)";
    try {
        objects.run.Run();
    } catch (const engine::UnattachableDatabase& error) {
        ended = std::string("(as unattachable) ") + error.what();
    } catch (const db::ClientError& error) {
        ended = error.what();
        EXPECT_EQ(error.sqlCode(), -902);
    } catch (const std::exception& error) {
        ended = std::string("(other error) ") + error.what();
    }

    EXPECT_EQ(ended,
              "I/O error during \"read\" operation for file \"/data/sales.fdb\"\r\nError while "
              "trying to read from file\r\nInput/output error");
    const std::vector<std::string> steps = recordedrun::Steps(fake.log());
    ASSERT_GE(steps.size(), 3u) << fake.log();
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 3),
              (std::vector<std::string>{
                  recordedrun::ExpectedSteps()[0],
                  "start_multiple count=1 db=1 tpb=(none) length=0 -> error",
                  "start_multiple count=1 db=1 tpb=(none) length=0 -> error",
              }))
        << fake.log();
    // Nothing ran on the database, and nothing was shown or counted as done.
    EXPECT_TRUE(LinesOf("prepare").empty() && LinesOf("commit").empty()) << fake.log();
    EXPECT_EQ(fake.countOpen("transaction"), 0);
    EXPECT_TRUE(objects.window.calls().empty()) << ::testing::PrintToString(objects.window.calls());
}

// The record says "detached" only when the connection was detached, and says when a detach
// failed: at the run's end, and after an error that ends the run, where the transactions left
// open must be rolled back before the detach, each on its own: only one whose rollback failed
// stays open.
TEST_F(RecordedRun, TheRecordSaysWhetherTheDetachHappened) {
    const char kRefused[] = "connection refused the detach|still busy";
    const std::string refused = "connection refused the detach / still busy";
    const char kRollbackFailed[] = "rollback failed|lost";
    const std::string rollbackFailed = "rollback failed / lost";
    struct Failure {
        const char* entry;
        int nthCall;
        const char* lines;
    };
    struct Case {
        const char* what;
        std::vector<Failure> failures;
        std::vector<std::string> recordEnd;
        int attachmentsLeft;
        int transactionsLeft;
    };
    const Case cases[] = {
        {"the detach at the end fails once, then succeeds",
         {{"detach", 1, kRefused}},
         {"slot 1: detach failed: " + refused, "slot 1: detached",
          "upgrade run stopped at slot 1 (T): connection refused the detach"},
         0,
         0},
        {"the detach at the end fails twice",
         {{"detach", 1, kRefused}, {"detach", 2, kRefused}},
         {"slot 1: detach failed: " + refused, "slot 1: still attached: " + refused,
          "upgrade run stopped at slot 1 (T): connection refused the detach"},
         1,
         0},
        // The first schema statement fails and so does its rollback, which ends the run; the
        // second rollback succeeds and the detach follows.
        {"a failed rollback ends the run, then the detach",
         {{"execute", 1, "bad statement"}, {"rollback", 1, kRollbackFailed}},
         {"slot 1: detached", "upgrade run stopped at slot 1 (T): rollback failed"},
         0,
         0},
        {"a rollback that fails twice keeps the connection",
         {{"execute", 1, "bad statement"},
          {"rollback", 1, kRollbackFailed},
          {"rollback", 2, kRollbackFailed}},
         {"slot 1: still attached: " + rollbackFailed,
          "upgrade run stopped at slot 1 (T): rollback failed"},
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.reset();
        {
            OneSlotRun objects(client_, siteListPath_);
            for (const Failure& failure : c.failures)
                Fail(failure.entry, failure.nthCall, failure.lines, -902);
            EXPECT_THROW(objects.run.Run(), std::exception);
            const std::vector<std::string> words = enginetest::Words(objects.record.lines);
            ASSERT_GE(words.size(), c.recordEnd.size());
            EXPECT_EQ(std::vector<std::string>(words.end() - c.recordEnd.size(), words.end()),
                      c.recordEnd);
            EXPECT_EQ(fake.countOpen("attachment"), c.attachmentsLeft);
            EXPECT_EQ(fake.countOpen("transaction"), c.transactionsLeft) << fake.log();
            EXPECT_EQ(objects.IBDatabase1.Connected(), c.attachmentsLeft == 1);
        }
    }
}

// A run that could not roll back leaves the connection attached; the next run's first step
// detaches it. The record says so under the slot it was attached for, whether that detach goes
// through or fails.
TEST_F(RecordedRun, TheNextRunRecordsTheDetachOfTheConnectionAnEarlierRunLeft) {
    const char kRefused[] = "connection refused the detach|still busy";
    const std::string refused = "connection refused the detach / still busy";
    const struct {
        const char* what;
        int failedDetaches;  // of the next run's first close
        std::vector<std::string> recordStart;
    } cases[] = {
        {"the detach goes through", 0, {"slot 1: detached", "slot 1: /data/sales.fdb"}},
        {"the detach fails",
         1,
         {"slot 1: detach failed: " + refused, "slot 1: detached",
          "upgrade run stopped at slot 1 (T): connection refused the detach"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.reset();
        OneSlotRun objects(client_, siteListPath_);
        Fail("execute", 1, "bad statement", -902);
        Fail("rollback", 1, "rollback failed|lost", -902);
        Fail("rollback", 2, "rollback failed|lost", -902);
        EXPECT_THROW(objects.run.Run(), std::exception);
        ASSERT_TRUE(objects.IBDatabase1.Connected());

        objects.record.lines.clear();
        for (int i = 1; i <= c.failedDetaches; ++i)
            Fail("detach", i, kRefused, -902);
        try {
            objects.run.Run();
        } catch (const std::exception&) {
        }
        std::vector<std::string> words = enginetest::Words(objects.record.lines);
        // After the run's start, its site list, its login and the holder check at the start.
        ASSERT_GE(words.size(), 4 + c.recordStart.size());
        EXPECT_EQ(
            std::vector<std::string>(words.begin() + 4, words.begin() + 4 + c.recordStart.size()),
            c.recordStart);
    }
}

// With no lock folder decided by the process, the run's hints quote the folder the engine uses
// then: FIREBIRD_LOCK's when it is set, not the engine's built-in default.
TEST_F(RecordedRun, WithNoLockFolderDecidedTheHintQuotesTheFolderFirebirdLockNames) {
    const enginetest::ScopedEnv lock("FIREBIRD_LOCK", "/var/lib/nerivo-test/lock");
    OneSlotRun objects(client_, siteListPath_);
    ASSERT_EQ(
        fake.failWithCodes("attach", 1, "operating system directive open failed|Permission denied",
                           -902, db::gds::kSystemRequest, EACCES),
        0);

    std::string box;
    try {
        objects.run.Run();
    } catch (const engine::UnattachableDatabase& error) {
        box = error.what();
    }

    EXPECT_NE(box.find("Firebird 잠금 폴더(/var/lib/nerivo-test/lock)"), std::string::npos) << box;
}

// The attach's parameter block for each kind of start and of file: the login alone, byte for
// byte, but for a file of Firebird 3 where the start made Firebird 3's engine ready beside a
// client of Firebird 4, which also carries that engine as the attach's only provider; the slot's
// record line says so.
TEST_F(RecordedRun, TheAttachNamesFirebird3sEngineOnlyForItsFilesWhereTheStartMadeItReady) {
    auto header = [&](const std::string& name, char major) {
        enginetest::WriteFile(folder_ + "/" + name, enginetest::HeaderPage(major));
        return folder_ + "/" + name;
    };
    const std::vector<std::string> files = {header("ods12.fdb", '\x0c'),
                                            header("ods13.fdb", '\x0d'),
                                            header("ods11.fdb", '\x0b'), folder_ + "/missing.fdb"};
    const std::string siteList = folder_ + "/Kinds.ini";
    {
        std::ofstream out(siteList, std::ios::binary);
        out << "[User]\r\n";
        for (std::size_t slot = 1; slot <= files.size(); ++slot)
            out << "Data_Path_" << slot << "=" << files[slot - 1] << "\r\n";
    }
    // Version byte, then the user name and the password: 1c 06 "SYSDBA", 1d 09 "masterkey".
    const std::string login =
        "011c06535953444241"
        "1d096d61737465726b6579";
    // isc_dpb_config (0x57), 18 bytes: "Providers=Engine12".
    const std::string engine12 =
        "5712"
        "50726f7669646572733d456e67696e653132";
    using State = engine::Firebird3Engine::State;
    const struct {
        const char* name;
        bool decided;
        State state;
    } cases[] = {
        {"no start decided (as the tests of the database layer)", false, State::NotNeeded},
        {"Firebird 3's client, whose own engine opens them", true, State::NotNeeded},
        {"Firebird 4's client with Firebird 3's engine ready", true, State::Ready},
        {"Firebird 4's client without Firebird 3's engine", true, State::ModuleMissing},
        {"Firebird 4's client, no private configuration", true, State::NoConfiguration},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        engine::ClientStart start;
        start.firebird3.state = c.state;
        enginetest::MemoryRecord record;
        OneSlotRun objects(client_, siteList, &record, "/proc", c.decided ? &start : nullptr);
        try {
            objects.run.Run();
        } catch (const std::exception&) {
            // The stand-in upgrades every file alike; only the attaches matter here.
        }
        const std::vector<std::string> attaches = LinesOf("attach");
        ASSERT_EQ(attaches.size(), files.size()) << fake.log();
        for (std::size_t n = 0; n < files.size(); ++n) {
            const bool withEngine = c.state == State::Ready && n == 0;
            EXPECT_EQ(attaches[n].substr(0, attaches[n].find(" -> ")),
                      "attach name=" + files[n] + " dpb=" + login + (withEngine ? engine12 : ""))
                << n;
            bool recorded = false;
            for (const std::string& line : enginetest::Words(record.lines)) {
                recorded = recorded || line == "slot " + std::to_string(n + 1) +
                                                   ": a file of Firebird 3 (ODS 12): attached "
                                                   "with Providers=Engine12";
            }
            EXPECT_EQ(recorded, withEngine) << n;
        }
    }
}

}  // namespace
