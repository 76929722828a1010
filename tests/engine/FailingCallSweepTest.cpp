// A run over three databases, one of them at version 4.0 already, against the recording
// stand-in for the client library, failed at each of its calls in turn: every call of the clean
// run's own call list once, and every commit, rollback and detach twice in a row. Whatever call
// fails, the run must not crash, commit what a failed call belonged to, claim completion for work
// that did not take effect, move the gauge for a stage that did not end, hide the failing call's
// own error behind a cleanup's, or leave handles open without saying so.
#include <gtest/gtest.h>
#include <ibase.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RecordedClientFixture.h"
#include "RecordedRunObjects.h"
#include "engine/UpgradeStatements.h"
#include "engine/UserTexts.h"

namespace {

// The site list's three databases; the second holds the version 4.0 schema already.
const char* const kDatabases[] = {"/data/head.fdb", "/data/present.fdb", "/data/branch.fdb"};
const char kPresent[] = "/data/present.fdb";

constexpr int kDdl = isc_info_sql_stmt_ddl;
constexpr int kUpdate = isc_info_sql_stmt_update;

// The record, each event kept with what the stand-in said at that moment: how many attachments
// were open, so that "detached" and "still attached" can be checked against the moment they were
// written, and how many calls had been made, so that each event can be placed among the calls.
class WitnessedRecord final : public engine::RunRecord {
  public:
    WitnessedRecord(decltype(&fake_count_open) countOpen, decltype(&fake_log) log)
        : countOpen_(countOpen), log_(log) {}

    struct Line {
        std::string text;
        int attachments;    // open on the stand-in when the line was written
        std::size_t calls;  // calls made before the line was written
    };
    std::vector<Line> lines;

    std::string All() const {
        std::string all;
        for (const Line& line : lines)
            all += line.text;
        return all;
    }

  protected:
    void WriteLine(const std::string& line) noexcept override {
        const std::string log = log_();
        lines.push_back({line, countOpen_("attachment"),
                         static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'))});
    }

  private:
    decltype(&fake_count_open) countOpen_;
    decltype(&fake_log) log_;
};

// One call of the clean run's list: the entry and which call of that entry it is.
struct Call {
    std::string entry;
    int nth;
};

struct Row {
    std::string label;
    std::vector<Call> failures;
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The message of the injected failure of `call`: unique, so that the box and the record can be
// searched for it.
std::string InjectedFirstLine(const Call& call) {
    return "injected failure of " + call.entry + " #" + std::to_string(call.nth);
}

// The line of the stand-in's message for a schema statement on the database at version 4.0.
const char kAlreadyThere[] = "Table BALJU already exists";

// A call that failed in a run: where in the log, and the words it failed with.
struct Failed {
    std::size_t at;
    std::string line;
    std::string words;
};

class FailingCallSweep : public enginetest::RecordedSiteListFixture {
  protected:
    FailingCallSweep()
        : RecordedSiteListFixture(
              std::vector<std::string>(std::begin(kDatabases), std::end(kDatabases))) {}

    // Resets the stand-in with the second database at version 4.0.
    void ResetServer() {
        fake.reset();
        fake.setSchemaPresent(kPresent, engine::kVersion4ObjectCount);
    }

    // The rows, from the clean run's calls: each call failed once; each commit, rollback and
    // detach failed twice in a row; and each call failed with the cleanup after it failing too,
    // the next rollback or the next detach. The calls before a failure are the clean run's, so
    // "the next rollback" is the one after as many as the clean run made before that call.
    static std::vector<Row> Rows(const std::vector<std::string>& cleanLog) {
        std::vector<Row> once;
        std::vector<Row> twice;
        std::vector<Row> withCleanup;
        std::map<std::string, int> seen;
        for (const std::string& line : cleanLog) {
            const std::string entry = line.substr(0, line.find(' '));
            const int nth = ++seen[entry];
            const std::string label =
                entry + " #" + std::to_string(nth) + " (" + line.substr(0, 70) + ")";
            once.push_back({label, {{entry, nth}}});
            if (entry == "commit" || entry == "rollback" || entry == "detach")
                twice.push_back({label + " twice", {{entry, nth}, {entry, nth + 1}}});
            for (const char* cleanup : {"rollback", "detach"}) {
                if (entry != cleanup) {
                    withCleanup.push_back({label + " and the next " + cleanup,
                                           {{entry, nth}, {cleanup, seen[cleanup] + 1}}});
                }
            }
        }
        once.insert(once.end(), twice.begin(), twice.end());
        once.insert(once.end(), withCleanup.begin(), withCleanup.end());
        return once;
    }

    // The calls of the last run that failed, in order, with the words they failed with: the
    // injected failure's own, or the refusal of a schema statement on the database at 4.0. A
    // statement drop that fails is left out: the layer lets go of the handle, and the server
    // releases the statement with its attachment.
    std::vector<Failed> FailedCalls(const Row& row) const {
        std::vector<Failed> failed;
        std::map<std::string, int> seen;
        const std::vector<std::string> log = Log();
        for (std::size_t i = 0; i < log.size(); ++i) {
            const std::string& line = log[i];
            const std::string entry = line.substr(0, line.find(' '));
            const int nth = ++seen[entry];
            if (!EndsWith(line, " -> error"))
                continue;
            if (entry == "free" && Contains(line, " option=2 "))
                continue;
            std::string words = "(a refusal nothing asked for)";
            for (const Call& call : row.failures) {
                if (call.entry == entry && call.nth == nth)
                    words = InjectedFirstLine(call);
            }
            if (words[0] == '(' && entry == "execute")
                words = kAlreadyThere;
            failed.push_back({i, line, words});
        }
        return failed;
    }
};

TEST_F(FailingCallSweep, EveryCallOfARunFailedInTurnKeepsWhatMustAlwaysHold) {
    // The clean run: every database upgraded, the second found at version 4.0 already.
    std::vector<std::string> cleanLog;
    {
        ResetServer();
        enginetest::RecordedRunObjects objects(client_, siteListPath_);
        ASSERT_NO_THROW(objects.run.Run());
        cleanLog = Log();
        ASSERT_EQ(fake.countCommitted(kDatabases[0], kDdl), 9) << fake.log();
        ASSERT_EQ(fake.countCommitted(kPresent, kDdl), 0) << fake.log();
        ASSERT_EQ(fake.countCommitted(kDatabases[2], kUpdate), 2) << fake.log();
    }

    const std::vector<Row> rows = Rows(cleanLog);
    RecordProperty("rows", static_cast<int>(rows.size()));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ResetServer();
        for (const Call& call : row.failures) {
            const std::string lines = InjectedFirstLine(call) + "|the stand-in refused it";
            Fail(call.entry.c_str(), call.nth, lines.c_str(), -902);
        }
        WitnessedRecord record(fake.countOpen, fake.log);
        std::string box;
        bool completed = false;
        // Destroyed before the last check: the window's end must commit nothing either.
        auto objects =
            std::make_unique<enginetest::RecordedRunObjects>(client_, siteListPath_, &record);
        try {
            objects->run.Run();
            completed = true;
        } catch (const std::exception& error) {
            box = error.what();
        }
        const std::string recorded = record.All();
        const std::vector<Failed> failed = FailedCalls(row);
        ASSERT_TRUE(Contains(fake.log(), " -> error")) << "nothing failed\n" << fake.log();

        // Nothing committed in a transaction after one of its calls failed.
        EXPECT_EQ(fake.countCommitsAfterFailure(), 0) << fake.log();

        // Completion only when every database has both stages in effect or was at 4.0.
        const std::string completion =
            std::string("ShowMessage(") + engine::kCompletionMessage + ")";
        const std::vector<std::string>& calls = objects->window.calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), completion), completed ? 1 : 0);
        if (completed) {
            for (const char* database : kDatabases) {
                SCOPED_TRACE(database);
                if (std::string(database) != kPresent) {
                    EXPECT_EQ(fake.countCommitted(database, kDdl), 9) << fake.log();
                }
                EXPECT_EQ(fake.countCommitted(database, kUpdate), 2) << fake.log();
            }
        }

        // The gauge: one step after each stage that ended, and none for one that did not.
        int steps = 0;
        for (const std::string& call : calls)
            steps += call.rfind("SetProgress(", 0) == 0 ? 1 : 0;
        int ended = 0;
        for (const WitnessedRecord::Line& line : record.lines) {
            for (const char* words :
                 {": schema stage committed", ": schema stage rolled back, database already",
                  ": schema stage failed and rolled back", ": estimate state reset committed",
                  ": estimate state reset failed and rolled back"}) {
                ended += Contains(line.text, words) ? 1 : 0;
            }
        }
        int inEffect = 0;
        for (const char* database : kDatabases) {
            inEffect += fake.countCommitted(database, kDdl) == 9 ? 1 : 0;
            inEffect += fake.countCommitted(database, kUpdate) == 2 ? 1 : 0;
        }
        EXPECT_EQ(steps, ended) << recorded;
        EXPECT_GE(steps, inEffect) << recorded;
        if (completed) {
            EXPECT_EQ(steps, 6);
        }

        // The run asks for nothing a server refuses; and the failing call's own error is in the
        // box and in the record, each later failure beside it, never instead of it. A failure
        // inside the schema stage of the database at 4.0 is no error: the look at its system
        // tables that follows finds the schema there (the next event says so).
        // A failure that the run recovered from (a transaction start it tries again) is named
        // in the record only. The detach inside the attach's own cleanup has no words of its
        // own: the layer keeps the connection attached, and the record says the detach failed.
        std::vector<std::string> errors;
        for (std::size_t k = 0; k < failed.size(); ++k) {
            const Failed& failure = failed[k];
            EXPECT_NE(failure.words[0], '(') << failure.line << "\n" << fake.log();
            const auto next = std::find_if(
                record.lines.begin(), record.lines.end(),
                [&](const WitnessedRecord::Line& line) { return line.calls > failure.at; });
            if (next != record.lines.end() && Contains(next->text, "already at version 4.0"))
                continue;
            if (Contains(recorded, "trying again: " + failure.words))
                continue;
            if (k > 0 && failed[k - 1].at + 1 == failure.at &&
                failed[k - 1].line.rfind("database_info ", 0) == 0 &&
                Contains(recorded, "and the detach failed: " + failed[k - 1].words)) {
                continue;
            }
            errors.push_back(failure.words);
        }
        if (!errors.empty()) {
            if (!completed) {
                EXPECT_TRUE(Contains(box, errors.front())) << errors.front() << "\n" << box;
            }
            for (const std::string& error : errors) {
                EXPECT_TRUE(Contains(recorded, error) || Contains(box, error)) << error << "\n"
                                                                               << recorded;
            }
            EXPECT_TRUE(Contains(recorded, errors.front())) << errors.front() << "\n" << recorded;
        }

        // "detached" and "still attached" say what the connection was when they were written.
        for (const WitnessedRecord::Line& line : record.lines) {
            if (EndsWith(line.text, ": detached\n")) {
                EXPECT_EQ(line.attachments, 0) << line.text;
            }
            if (Contains(line.text, ": still attached")) {
                EXPECT_EQ(line.attachments, 1) << line.text;
            }
        }

        // At the end every handle is released and the connection detached, or the record's last
        // word on the connection says it is still attached.
        const int attachments = fake.countOpen("attachment");
        EXPECT_EQ(objects->IBDatabase1.Connected(), attachments == 1) << fake.log();
        if (attachments == 0) {
            EXPECT_EQ(fake.countOpen("transaction"), 0) << fake.log();
            EXPECT_EQ(fake.countOpen("statement"), 0) << fake.log();
        } else {
            std::string last;
            for (const WitnessedRecord::Line& line : record.lines) {
                if (EndsWith(line.text, ": detached\n") ||
                    Contains(line.text, ": still attached") ||
                    Contains(line.text, ": detach failed"))
                    last = line.text;
            }
            EXPECT_TRUE(Contains(last, ": still attached")) << recorded;
        }
        objects.reset();
        EXPECT_EQ(fake.countCommitsAfterFailure(), 0) << "when the objects went\n" << fake.log();
    }
}

}  // namespace
