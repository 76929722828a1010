// A run over three databases, one of them at version 4.0 already, against the recording
// stand-in for the client library, failed at each of its calls in turn: every call of the clean
// run's own call list once; every commit, rollback and detach twice in a row; each call with the
// cleanup after it failing too; every kind of call from its k-th call on, so that the retries
// fail as well (a fault that stays: a network down, a disk full); and every call of any kind from
// the run's k-th call on (the network gone mid-run). The same failures again with another
// program opening the third database's file at each point where the run looks for one.
// Whatever fails, the run must not crash, commit what a failed call belonged to, claim
// completion for work that did not take effect, move the gauge for a stage that did not end,
// hide the failing call's own error behind a cleanup's, leave handles with the stand-in that it
// does not account for, stop for a failure it can go on from, or commit past the other program.
#include <gtest/gtest.h>
#include <ibase.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "LinuxHolder.h"
#include "RecordedClientFixture.h"
#include "RecordedRunObjects.h"
#include "engine/UpgradeStatements.h"
#include "engine/UserTexts.h"

namespace {

// The site list's three databases; the second holds the version 4.0 schema already. The rows
// with another program list files of the same names in the test's folder instead, which the
// check for other holders can look at.
const char* const kNames[] = {"head.fdb", "present.fdb", "branch.fdb"};
constexpr std::size_t kPresent = 1;  // index of the database at version 4.0
constexpr std::size_t kHeld = 2;     // index of the database the other program opens
constexpr int kSchemaStatements = 9;
constexpr int kResetStatements = 2;

constexpr int kDdl = isc_info_sql_stmt_ddl;
constexpr int kUpdate = isc_info_sql_stmt_update;

// The calls whose failure may end a run: a database that cannot be attached or left, a
// transaction that cannot be started, work that cannot be undone. Any other failure ends the
// stage it happens in, and the run goes on.
const std::set<std::string> kRunEnding = {"attach", "database_info", "start_multiple", "rollback",
                                          "detach"};

// The record, each event kept with what the stand-in said at that moment: how many attachments
// were open, so that "detached" and "still attached" can be checked against the moment they were
// written, and how many calls had been made, so that each event can be placed among the calls.
// A hook, when set, sees each line as it is written.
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
    std::function<void(const std::string& line)> hook;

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
        if (hook)
            hook(line);
    }

  private:
    decltype(&fake_count_open) countOpen_;
    decltype(&fake_log) log_;
};

// Which calls one failure makes fail: the nth call of entry; or, lasting, that call and every
// later call of entry; or every call of any kind from the run's nth call on.
struct Failure {
    enum class Span { Once, Lasting, EveryCall };
    std::string entry;  // "*" for EveryCall
    int nth;
    Span span = Span::Once;

    // Whether the call at `index` of the log, the nth call of `callEntry`, is one it fails.
    bool Covers(const std::string& callEntry, int callNth, std::size_t index) const {
        switch (span) {
            case Span::Once:
                return callEntry == entry && callNth == nth;
            case Span::Lasting:
                return callEntry == entry && callNth >= nth;
            case Span::EveryCall:
                return static_cast<int>(index) + 1 >= nth;
        }
        return false;
    }
};

// Where another program opens the held database's file in the rows with one, at each point
// where the run looks for holders after the attach: the row's words for it, and the record's
// line after which the program opens the file, the last one before the check (a stage's outcome
// is the last line before the estimate state reset), without its head "slot 3: ".
struct HolderPlace {
    const char* words;
    const char* cue;
};
const HolderPlace kHolderPlaces[] = {
    {", a holder after the attach", "holder check before the attach: "},
    {", a holder before the schema commit", "holder check after the attach: "},
    {", a holder before the reset commit", "schema stage "},
};

struct Row {
    std::string label;
    std::vector<Failure> failures;
    const HolderPlace* holder = nullptr;  // none: no other program
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string EntryOf(const std::string& line) {
    return line.substr(0, line.find(' '));
}

// What the stand-in hands out as the first line of an injected failure of the nth call of entry.
std::string InjectedFirstLine(const std::string& entry, int nth) {
    return "injected failure of " + entry + " #" + std::to_string(nth);
}

// The line of the stand-in's message for a schema statement on the database at version 4.0.
const char kAlreadyThere[] = "Table BALJU already exists";

// A call that failed in a run: where in the log, its entry, and the words it failed with.
struct Failed {
    std::size_t at;
    std::string entry;
    std::string line;
    std::string words;
};

// The record's words for the outcome of a stage of one slot, and whether the gauge moves for it.
struct StageEnd {
    const char* words;
    bool ended;
};
const StageEnd kStageOutcomes[] = {
    {" committed", true},
    {" rolled back, database already at version 4.0", true},
    {" failed and rolled back", true},
    {" failed, and so did its rollback", false},
    {" rolled back before its commit", false},
};
const char* const kStageWords[] = {"schema stage", "estimate state reset"};

// The record's words for the outcome of stage `stage` (0: schema, 1: estimate state reset) of
// slot `slot`, as in kStageOutcomes; "" when there is none.
std::string StageOutcome(const WitnessedRecord& record, int slot, int stage) {
    const std::string head = "slot " + std::to_string(slot) + ": " + kStageWords[stage];
    for (const WitnessedRecord::Line& line : record.lines) {
        for (const StageEnd& outcome : kStageOutcomes) {
            if (Contains(line.text, head + outcome.words))
                return outcome.words;
        }
    }
    return "";
}

// Handles counted for one kind: handed out, given back, and left by a failed call to give one
// back (a statement drop, a transaction rollback, a detach).
struct HandleBalance {
    int given;
    int givenBack;
    int leftByAFailedEnd;
};

class FailingCallSweep : public enginetest::RecordedSiteListFixture {
  protected:
    FailingCallSweep() : RecordedSiteListFixture(PlainNames()) {}

    static std::vector<std::string> PlainNames() {
        std::vector<std::string> names;
        for (const char* name : kNames)
            names.push_back(std::string("/data/") + name);
        return names;
    }

    // The files of the rows with another program, the site list that names them, and the
    // process folder their runs look in. It lists the other program alone, as a link to its
    // folder in /proc, so that each look for holders costs little; the look through the
    // system's whole /proc is the held database tests' own.
    void MakeHeldSiteList() {
        processes_ = folder_ + "/processes";
        ASSERT_TRUE(std::filesystem::create_directory(processes_));
        heldSiteList_ = folder_ + "/Held.ini";
        std::ofstream list(heldSiteList_, std::ios::binary);
        list << "[User]\r\n";
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            heldNames_.push_back(folder_ + "/" + kNames[i]);
            std::ofstream(heldNames_.back(), std::ios::binary) << "database";
            list << "Data_Path_" << i + 1 << "=" << heldNames_.back() << "\r\n";
        }
        ASSERT_TRUE(list.flush());
    }

    // Resets the stand-in with the database `present` at version 4.0.
    void ResetServer(const std::string& present) {
        fake.reset();
        fake.setSchemaPresent(present.c_str(), engine::kVersion4ObjectCount);
    }

    // The rows, from the clean run's calls: each call failed once; each commit, rollback and
    // detach failed twice in a row; each call failed with the cleanup after it failing too, the
    // next rollback or the next detach; each kind of call failed from its k-th call on; and every
    // call failed from the run's k-th call on. The calls before a failure are the clean run's, so
    // "the next rollback" is the one after as many as the clean run made before that call.
    static std::vector<Row> Rows(const std::vector<std::string>& cleanLog) {
        using Span = Failure::Span;
        std::vector<Row> once;
        std::vector<Row> twice;
        std::vector<Row> withCleanup;
        std::vector<Row> lasting;
        std::vector<Row> everyCall;
        std::map<std::string, int> seen;
        for (std::size_t i = 0; i < cleanLog.size(); ++i) {
            const std::string& line = cleanLog[i];
            const std::string entry = EntryOf(line);
            const int nth = ++seen[entry];
            const std::string call = " (" + line.substr(0, 70) + ")";
            const std::string label = entry + " #" + std::to_string(nth) + call;
            once.push_back({label, {{entry, nth}}});
            if (entry == "commit" || entry == "rollback" || entry == "detach")
                twice.push_back({label + " twice", {{entry, nth}, {entry, nth + 1}}});
            for (const char* cleanup : {"rollback", "detach"}) {
                if (entry != cleanup) {
                    withCleanup.push_back({label + " and the next " + cleanup,
                                           {{entry, nth}, {cleanup, seen[cleanup] + 1}}});
                }
            }
            lasting.push_back({entry + " from #" + std::to_string(nth) + " on" + call,
                               {{entry, nth, Span::Lasting}}});
            everyCall.push_back({"every call from #" + std::to_string(i + 1) + " on" + call,
                                 {{"*", static_cast<int>(i + 1), Span::EveryCall}}});
        }
        for (auto* more : {&twice, &withCleanup, &lasting, &everyCall})
            once.insert(once.end(), more->begin(), more->end());
        return once;
    }

    // The record's line after which the other program opens the held file at `place`.
    static std::string Cue(const HolderPlace& place) {
        return "slot " + std::to_string(kHeld + 1) + ": " + place.cue;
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
            const std::string entry = EntryOf(line);
            const int nth = ++seen[entry];
            if (!EndsWith(line, " -> error"))
                continue;
            if (entry == "free" && Contains(line, " option=2 "))
                continue;
            std::string words = "(a refusal nothing asked for)";
            for (const Failure& failure : row.failures) {
                if (failure.Covers(entry, nth, i))
                    words = InjectedFirstLine(entry, nth);
            }
            if (words[0] == '(' && entry == "execute")
                words = kAlreadyThere;
            failed.push_back({i, entry, line, words});
        }
        return failed;
    }

    // Each kind's handles: handed out, given back, and those that a failed call left with the
    // stand-in, from its log: a statement whose drop failed; a transaction whose rollback
    // failed; an attachment whose detach failed or that holds such a transaction (the server
    // refuses to detach it); and a statement not given back on such an attachment, which goes
    // with it. Any other handle not given back is one the layer lost.
    std::map<std::string, HandleBalance> Balance() const {
        std::map<std::string, std::string> attachmentOf;  // transaction or statement -> its db
        std::map<std::string, bool> endFailed;  // handle -> whether the last call to end it failed
        std::set<std::string> attachments;
        std::set<std::string> transactions;
        std::set<std::string> statements;
        for (const std::string& line : Log()) {
            const std::string entry = EntryOf(line);
            const bool failed = EndsWith(line, " -> error");
            const std::size_t arrow = line.rfind(" -> ");
            const std::string handed =
                failed || arrow == std::string::npos ? "" : line.substr(arrow + 4);
            if (entry == "attach" && !handed.empty()) {
                attachments.insert(handed);
            } else if (entry == "start_multiple" && !handed.empty()) {
                transactions.insert(handed);
                attachmentOf[handed] = Field(line, "db");
            } else if (entry == "alloc_statement2" && !handed.empty()) {
                statements.insert(handed);
                attachmentOf[handed] = Field(line, "db");
            } else if (entry == "free" && Contains(line, " option=2")) {
                endFailed[Field(line, "stmt")] = failed;
            } else if (entry == "commit" || entry == "rollback") {
                // A failed commit leaves the transaction to the rollback that must follow it.
                endFailed[Field(line, "tr")] = failed && entry == "rollback";
            } else if (entry == "detach") {
                endFailed[Field(line, "db")] = failed;
            }
        }
        const auto left = [&](const std::string& handle) {
            const auto end = endFailed.find(handle);
            return end != endFailed.end() && end->second;
        };
        std::set<std::string> leftAttachments;
        for (const std::string& db : attachments) {
            bool holdsLeft = left(db);
            for (const std::string& tr : transactions)
                holdsLeft = holdsLeft || (attachmentOf[tr] == db && left(tr));
            if (holdsLeft)
                leftAttachments.insert(db);
        }
        int leftTransactions = 0;
        for (const std::string& tr : transactions)
            leftTransactions += left(tr) ? 1 : 0;
        int leftStatements = 0;
        for (const std::string& stmt : statements) {
            const bool neverDropped = endFailed.count(stmt) == 0;
            const bool withAttachment =
                neverDropped && leftAttachments.count(attachmentOf[stmt]) != 0;
            leftStatements += left(stmt) || withAttachment ? 1 : 0;
        }
        std::map<std::string, HandleBalance> balance;
        const std::pair<const char*, int> kinds[] = {
            {"attachment", static_cast<int>(leftAttachments.size())},
            {"transaction", leftTransactions},
            {"statement", leftStatements}};
        for (const auto& [kind, leftByAFailedEnd] : kinds)
            balance[kind] = {fake.countGiven(kind), fake.countGivenBack(kind), leftByAFailedEnd};
        return balance;
    }

    // Every handle handed out was given back, but those that a failed call left.
    void ExpectHandlesBalanced(const char* when) const {
        for (const auto& [kind, count] : Balance()) {
            EXPECT_EQ(count.given - count.givenBack, count.leftByAFailedEnd)
                << kind << "s " << when << ": " << count.given << " handed out, " << count.givenBack
                << " given back\n"
                << fake.log();
        }
    }

    // What one row's run did, as the window, the record, the box and the stand-in saw it.
    struct SeenRun {
        explicit SeenRun(const Control& control)
            : fake(control), record(fake.countOpen, fake.log) {}

        const Control& fake;
        std::vector<std::string> names;  // the listed databases
        WitnessedRecord record;
        std::string recorded;                 // the record's lines, joined
        std::vector<std::string> calls;       // the window's
        std::vector<std::size_t> gaugeMoves;  // record lines written at each step of the gauge
        bool completed = false;
        std::string box;
        std::vector<engine::StageFailure> listed;  // the stages the box lists as failed
        std::vector<Failed> failed;
        std::unique_ptr<enginetest::SpawnedHolder> holder;
        int heldDdl = 0;  // what the held database had committed when the holder came
        int heldUpdates = 0;

        int Ddl(std::size_t i) const { return fake.countCommitted(names[i].c_str(), kDdl); }
        int Updates(std::size_t i) const { return fake.countCommitted(names[i].c_str(), kUpdate); }
        // "sleep (PID n)", as a check names the other program.
        std::string Program() const { return "sleep (PID " + std::to_string(holder->pid()) + ")"; }
    };

    // Runs the row's run and checks what must always hold. Adds to `reached` each point where
    // the held database's file is opened in the rows with another program that the run came to.
    void CheckRow(const Row& row, std::set<const HolderPlace*>& reached) {
        SCOPED_TRACE(row.label);
        const bool guarded = row.holder != nullptr;
        SeenRun seen(fake);
        seen.names = guarded ? heldNames_ : PlainNames();
        ResetServer(seen.names[kPresent]);
        for (const Failure& failure : row.failures) {
            const char* lines = "injected failure of {call}|the stand-in refused it";
            if (failure.span == Failure::Span::Once)
                Fail(failure.entry.c_str(), failure.nth, lines, -902);
            else
                ASSERT_EQ(fake.failFrom(failure.entry.c_str(), failure.nth, lines, -902), 0);
        }
        if (guarded) {
            seen.record.hook = [&, cue = Cue(*row.holder)](const std::string& line) {
                if (seen.holder || !Contains(line, cue))
                    return;
                seen.heldDdl = seen.Ddl(kHeld);
                seen.heldUpdates = seen.Updates(kHeld);
                seen.holder = std::make_unique<enginetest::SpawnedHolder>(seen.names[kHeld]);
                const std::string pid = std::to_string(seen.holder->pid());
                std::error_code error;
                std::filesystem::create_directory_symlink("/proc/" + pid, processes_ + "/" + pid,
                                                          error);
                EXPECT_FALSE(error) << error.message();
            };
        }
        // Destroyed before the last check: the window's end must commit nothing either.
        auto objects = std::make_unique<enginetest::RecordedRunObjects>(
            client_, guarded ? heldSiteList_ : siteListPath_, &seen.record,
            guarded ? processes_ : "/proc");
        objects->window.OnSetProgress([&] { seen.gaugeMoves.push_back(seen.record.lines.size()); });
        try {
            objects->run.Run();
            seen.completed = true;
        } catch (const engine::UpgradeIncomplete& error) {
            seen.box = error.what();
            seen.listed = error.failures();
        } catch (const std::exception& error) {
            seen.box = error.what();
        }
        seen.recorded = seen.record.All();
        seen.calls = objects->window.calls();
        seen.failed = FailedCalls(row);
        if (seen.holder) {
            ASSERT_TRUE(seen.holder->started()) << "the other program could not open the file";
        }
        ASSERT_TRUE(!seen.failed.empty() || seen.holder) << "nothing failed\n" << fake.log();
        ExpectEveryCoveredCallFailed(row);

        ExpectWorkOnlyWithCompletion(seen);
        ExpectTheGaugeToFollowTheStages(seen);
        ExpectEachDatabasesOwnOutcome(seen);
        ExpectTheRunToGoOn(seen);
        ExpectEveryErrorNamed(seen);
        ExpectTheConnectionAccountedFor(seen, objects->IBDatabase1.Connected());
        if (seen.holder)
            ExpectNothingCommittedPastTheHolder(row, seen);

        const int attachments = fake.countOpen("attachment");
        objects.reset();
        EXPECT_EQ(fake.countCommitsAfterFailure(), 0) << "when the objects went\n" << fake.log();
        // After the window's end, what is left was left at the run's end already, where the
        // record named it.
        ExpectHandlesBalanced("after the window's end");
        if (fake.countOpen("attachment") != 0) {
            EXPECT_EQ(attachments, 1) << fake.log();
        }

        if (seen.holder)
            std::filesystem::remove(processes_ + "/" + std::to_string(seen.holder->pid()));
        for (const HolderPlace& place : kHolderPlaces) {
            if (Contains(seen.recorded, Cue(place)))
                reached.insert(&place);
        }
    }

    // The stand-in failed every call that the row's failures cover.
    void ExpectEveryCoveredCallFailed(const Row& row) const {
        std::map<std::string, int> seen;
        const std::vector<std::string> log = Log();
        for (std::size_t i = 0; i < log.size(); ++i) {
            const std::string entry = EntryOf(log[i]);
            const int nth = ++seen[entry];
            for (const Failure& failure : row.failures) {
                if (failure.Covers(entry, nth, i)) {
                    EXPECT_TRUE(EndsWith(log[i], " -> error")) << log[i];
                }
            }
        }
    }

    // Nothing committed in a transaction after one of its calls failed; each stage's work took
    // effect whole or not at all; and the completion message only when the run ended without an
    // error and, for every listed database, the schema is in place and the reset committed.
    void ExpectWorkOnlyWithCompletion(const SeenRun& seen) const {
        EXPECT_EQ(fake.countCommitsAfterFailure(), 0) << fake.log();
        for (std::size_t i = 0; i < seen.names.size(); ++i) {
            EXPECT_TRUE(seen.Ddl(i) == 0 || seen.Ddl(i) == kSchemaStatements)
                << seen.names[i] << ": " << seen.Ddl(i) << "\n"
                << fake.log();
            EXPECT_TRUE(seen.Updates(i) == 0 || seen.Updates(i) == kResetStatements)
                << seen.names[i] << ": " << seen.Updates(i) << "\n"
                << fake.log();
        }
        const std::string completion =
            std::string("ShowMessage(") + engine::kCompletionMessage + ")";
        const auto shown = std::count(seen.calls.begin(), seen.calls.end(), completion);
        EXPECT_EQ(shown, seen.completed ? 1 : 0);
        if (shown == 0)
            return;
        for (std::size_t i = 0; i < seen.names.size(); ++i) {
            EXPECT_TRUE(i == kPresent || seen.Ddl(i) == kSchemaStatements)
                << seen.names[i] << ": schema not in place\n"
                << fake.log();
            EXPECT_EQ(seen.Updates(i), kResetStatements) << seen.names[i] << ": reset\n"
                                                         << fake.log();
        }
    }

    // The gauge: one step right after the record says that a stage of a database ended, and
    // none for a stage that did not end.
    void ExpectTheGaugeToFollowTheStages(const SeenRun& seen) const {
        int steps = 0;
        for (const std::string& call : seen.calls)
            steps += call.rfind("SetProgress(", 0) == 0 ? 1 : 0;
        std::vector<std::size_t> endedAt;
        for (std::size_t at = 0; at < seen.record.lines.size(); ++at) {
            for (const char* stage : kStageWords) {
                for (const StageEnd& outcome : kStageOutcomes) {
                    const std::string words = std::string(": ") + stage + outcome.words;
                    if (outcome.ended && Contains(seen.record.lines[at].text, words))
                        endedAt.push_back(at + 1);
                }
            }
        }
        int inEffect = 0;
        for (std::size_t i = 0; i < seen.names.size(); ++i) {
            inEffect += seen.Ddl(i) == kSchemaStatements ? 1 : 0;
            inEffect += seen.Updates(i) == kResetStatements ? 1 : 0;
        }
        EXPECT_EQ(steps, static_cast<int>(endedAt.size())) << seen.recorded;
        EXPECT_GE(steps, inEffect) << seen.recorded;
        if (seen.completed) {
            EXPECT_EQ(steps, 6);
        }
        EXPECT_EQ(seen.gaugeMoves, endedAt) << seen.recorded;
    }

    // The record says what each database's stages did, as the stand-in saw it; the box lists
    // exactly the stages that the record says failed, none that took effect, each once.
    void ExpectEachDatabasesOwnOutcome(const SeenRun& seen) const {
        std::set<std::pair<std::size_t, int>> failedInRecord;
        for (std::size_t i = 0; i < seen.names.size(); ++i) {
            SCOPED_TRACE(seen.names[i]);
            const int slot = static_cast<int>(i) + 1;
            const std::string schema = StageOutcome(seen.record, slot, 0);
            const std::string reset = StageOutcome(seen.record, slot, 1);
            EXPECT_EQ(schema == kStageOutcomes[0].words, seen.Ddl(i) == kSchemaStatements)
                << seen.recorded;
            if (schema == kStageOutcomes[1].words) {
                EXPECT_EQ(i, kPresent) << seen.recorded;
            }
            EXPECT_EQ(reset == kStageOutcomes[0].words, seen.Updates(i) == kResetStatements)
                << seen.recorded;
            for (int stage = 0; stage < 2; ++stage) {
                const std::string outcome = stage == 0 ? schema : reset;
                if (!outcome.empty() && outcome != kStageOutcomes[0].words &&
                    outcome != kStageOutcomes[1].words) {
                    failedInRecord.insert({i, stage});
                }
            }
            // A check that finds a holder fails the stage under way, or after the attach the
            // schema stage, even where the rollback that follows fails.
            for (const auto& [point, stage] :
                 {std::pair{"after the attach: ", 0}, std::pair{"before the schema commit: ", 0},
                  std::pair{"before the estimate state reset commit: ", 1}}) {
                const std::string check =
                    "slot " + std::to_string(slot) + ": holder check " + point;
                for (const WitnessedRecord::Line& line : seen.record.lines) {
                    if (Contains(line.text, check) && Contains(line.text, "held by "))
                        failedInRecord.insert({i, stage});
                }
            }
        }
        std::set<std::pair<std::size_t, int>> failedInBox;
        for (const engine::StageFailure& failure : seen.listed) {
            const auto name = std::find(seen.names.begin(), seen.names.end(), failure.database);
            ASSERT_NE(name, seen.names.end()) << failure.database;
            const std::size_t i = static_cast<std::size_t>(name - seen.names.begin());
            const int stage = failure.stage == engine::StageFailure::Stage::Schema ? 0 : 1;
            EXPECT_TRUE(failedInBox.insert({i, stage}).second) << failure.database << " twice";
            EXPECT_EQ(stage == 0 ? seen.Ddl(i) : seen.Updates(i), 0)
                << failure.database << ": listed, but the stand-in has it\n"
                << seen.box;
        }
        EXPECT_EQ(failedInBox, failedInRecord) << seen.box << "\n" << seen.recorded;
    }

    // The run goes on after a stage that failed: it stops only where a database cannot be
    // attached or left, a transaction cannot be started or undone, or another program holds the
    // file. Each database before the one it stopped at, and every one when it did not stop, has
    // both stages' outcomes in the record.
    void ExpectTheRunToGoOn(const SeenRun& seen) const {
        std::size_t visited = seen.names.size();
        for (const WitnessedRecord::Line& line : seen.record.lines) {
            const std::string head = "upgrade run stopped at slot ";
            const std::size_t at = line.text.find(head);
            if (at == std::string::npos)
                continue;
            visited = static_cast<std::size_t>(std::stoi(line.text.substr(at + head.size())) - 1);
            if (Contains(line.text, engine::kStoppedByHolder))
                continue;
            const Failed* cause = nullptr;
            for (const Failed& failure : seen.failed) {
                if (failure.at < line.calls)
                    cause = &failure;
            }
            ASSERT_NE(cause, nullptr) << "stopped with no failed call\n" << seen.recorded;
            EXPECT_EQ(kRunEnding.count(cause->entry), 1u) << "stopped after " << cause->line << "\n"
                                                          << seen.recorded;
        }
        for (std::size_t i = 0; i < visited; ++i) {
            for (int stage = 0; stage < 2; ++stage) {
                EXPECT_NE(StageOutcome(seen.record, static_cast<int>(i) + 1, stage), "")
                    << seen.names[i] << " " << kStageWords[stage] << " never ended\n"
                    << seen.recorded;
            }
        }
    }

    // The run asks for nothing a server refuses; and the failing call's own error is in the box
    // and in the record, each later failure beside it, never instead of it. A failure inside the
    // schema stage of the database at 4.0 is no error: the look at its system tables that
    // follows finds the schema there (the next event says so). A failure that the run recovered
    // from (a transaction start it tries again) is named in the record only. The detach inside
    // the attach's own cleanup has no words of its own: the layer keeps the connection attached,
    // and the record says the detach failed. A holder found before the first error is what ended
    // the run, and the box says so first; an error after it, in the cleanup, is named beside it.
    void ExpectEveryErrorNamed(const SeenRun& seen) const {
        std::size_t holderFound = std::string::npos;
        for (const WitnessedRecord::Line& line : seen.record.lines) {
            if (holderFound == std::string::npos && seen.holder &&
                Contains(line.text, "held by " + seen.Program()))
                holderFound = line.calls;
        }
        const std::vector<Failed>& failed = seen.failed;
        std::vector<const Failed*> errors;
        for (std::size_t k = 0; k < failed.size(); ++k) {
            const Failed& failure = failed[k];
            EXPECT_NE(failure.words[0], '(') << failure.line << "\n" << fake.log();
            const auto next = std::find_if(
                seen.record.lines.begin(), seen.record.lines.end(),
                [&](const WitnessedRecord::Line& line) { return line.calls > failure.at; });
            if (next != seen.record.lines.end() && Contains(next->text, "already at version 4.0"))
                continue;
            if (Contains(seen.recorded, "trying again: " + failure.words))
                continue;
            if (k > 0 && failed[k - 1].at + 1 == failure.at &&
                failed[k - 1].line.rfind("database_info ", 0) == 0 &&
                Contains(seen.recorded, "and the detach failed: " + failed[k - 1].words)) {
                continue;
            }
            errors.push_back(&failure);
        }
        if (errors.empty())
            return;
        const std::string& first = errors.front()->words;
        if (!seen.completed && errors.front()->at < holderFound) {
            EXPECT_TRUE(Contains(seen.box, first)) << first << "\n" << seen.box;
        }
        for (const Failed* error : errors) {
            EXPECT_TRUE(Contains(seen.recorded, error->words) || Contains(seen.box, error->words))
                << error->words << "\n"
                << seen.recorded;
        }
        EXPECT_TRUE(Contains(seen.recorded, first)) << first << "\n" << seen.recorded;
    }

    // "detached" and "still attached" say what the connection was when they were written. At the
    // end every handle is released and the connection detached, or the record's last word on
    // the connection says it is still attached; and every handle the stand-in handed out was
    // given back, but what a failed drop, rollback or detach left: a statement, released with
    // its attachment, or what stays with the connection that the record says is still attached.
    void ExpectTheConnectionAccountedFor(const SeenRun& seen, bool connected) const {
        for (const WitnessedRecord::Line& line : seen.record.lines) {
            if (EndsWith(line.text, ": detached\n")) {
                EXPECT_EQ(line.attachments, 0) << line.text;
            }
            if (Contains(line.text, ": still attached")) {
                EXPECT_EQ(line.attachments, 1) << line.text;
            }
        }
        const int attachments = fake.countOpen("attachment");
        EXPECT_EQ(connected, attachments == 1) << fake.log();
        if (attachments == 0) {
            EXPECT_EQ(fake.countOpen("transaction"), 0) << fake.log();
            EXPECT_EQ(fake.countOpen("statement"), 0) << fake.log();
        } else {
            std::string last;
            for (const WitnessedRecord::Line& line : seen.record.lines) {
                if (EndsWith(line.text, ": detached\n") ||
                    Contains(line.text, ": still attached") ||
                    Contains(line.text, ": detach failed"))
                    last = line.text;
            }
            EXPECT_TRUE(Contains(last, ": still attached")) << seen.recorded;
        }
        ExpectHandlesBalanced("at the run's end");
    }

    // Another program opened the held file: no completion, nothing of that database's stages
    // committed from then on, and every check from then on found the program, which the box
    // then names.
    void ExpectNothingCommittedPastTheHolder(const Row& row, const SeenRun& seen) const {
        EXPECT_FALSE(seen.completed);
        EXPECT_EQ(seen.Ddl(kHeld), seen.heldDdl) << seen.recorded;
        EXPECT_EQ(seen.Updates(kHeld), seen.heldUpdates) << seen.recorded;
        const std::string checked = "slot " + std::to_string(kHeld + 1) + ": holder check ";
        bool came = false;
        bool found = false;
        for (const WitnessedRecord::Line& line : seen.record.lines) {
            if (came && Contains(line.text, checked)) {
                EXPECT_TRUE(Contains(line.text, "held by " + seen.Program())) << line.text;
                found = true;
            }
            came = came || Contains(line.text, Cue(*row.holder));
        }
        if (found) {
            EXPECT_TRUE(Contains(seen.box, seen.Program())) << seen.Program() << "\n" << seen.box;
        }
    }

    std::string processes_;
    std::string heldSiteList_;
    std::vector<std::string> heldNames_;
};

TEST_F(FailingCallSweep, EveryCallOfARunFailedInTurnKeepsWhatMustAlwaysHold) {
    MakeHeldSiteList();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> plainNames = PlainNames();

    // The clean run: every database upgraded, the second found at version 4.0 already, and
    // every handle given back.
    std::vector<std::string> cleanLog;
    {
        ResetServer(plainNames[kPresent]);
        enginetest::RecordedRunObjects objects(client_, siteListPath_);
        ASSERT_NO_THROW(objects.run.Run());
        cleanLog = Log();
        ASSERT_EQ(fake.countCommitted(plainNames[0].c_str(), kDdl), kSchemaStatements)
            << fake.log();
        ASSERT_EQ(fake.countCommitted(plainNames[kPresent].c_str(), kDdl), 0) << fake.log();
        ASSERT_EQ(fake.countCommitted(plainNames[2].c_str(), kUpdate), kResetStatements)
            << fake.log();
        for (const char* kind : {"attachment", "transaction", "statement"}) {
            std::size_t handedOut = 0;
            for (const std::string& line : cleanLog) {
                const std::string entry = EntryOf(line);
                handedOut +=
                    Contains(line, " -> ") && ((entry == "attach" && kind[0] == 'a') ||
                                               (entry == "start_multiple" && kind[0] == 't') ||
                                               (entry == "alloc_statement2" && kind[0] == 's'))
                        ? 1
                        : 0;
            }
            ASSERT_EQ(fake.countGiven(kind), static_cast<int>(handedOut)) << kind;
            ASSERT_EQ(fake.countGivenBack(kind), fake.countGiven(kind)) << kind;
        }
    }

    // Each row, then each again with another program opening the held file at each point
    // that its run came to. A run that never came to a point does what the row without the
    // other program did: the checks before it find nothing, and the calls are the same.
    const std::vector<Row> rows = Rows(cleanLog);
    std::vector<Row> held;
    for (const Row& row : rows) {
        std::set<const HolderPlace*> reached;
        CheckRow(row, reached);
        for (const HolderPlace* place : reached)
            held.push_back({row.label + place->words, row.failures, place});
    }
    for (const Row& row : held) {
        std::set<const HolderPlace*> reached;
        CheckRow(row, reached);
    }
    RecordProperty("rows", static_cast<int>(rows.size()));
    RecordProperty("rows with another program", static_cast<int>(held.size()));
}

}  // namespace
