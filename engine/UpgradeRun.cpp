#include "engine/UpgradeRun.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "db/DbError.h"
#include "db/ErrorCodes.h"
#include "desktop/EngineLockFolder.h"
#include "desktop/FileHolders.h"
#include "engine/ClientStart.h"
#include "engine/DatabaseName.h"
#include "engine/Hints.h"

namespace engine {

namespace {

const char* StageName(StageFailure::Stage stage) {
    switch (stage) {
        case StageFailure::Stage::Schema:
            return kSchemaStageName;
        case StageFailure::Stage::EstimateStateReset:
            return kResetStageName;
    }
    return "";
}

// The run's failures as the box lists them, after the error that stopped it, if any.
std::string DescribeFailures(const std::string& stoppedBy,
                             const std::vector<StageFailure>& failures) {
    std::vector<std::string> entries;
    for (const StageFailure& failure : failures) {
        entries.push_back(FailedStageEntry(failure.database, StageName(failure.stage),
                                           failure.message, failure.hint));
    }
    return IncompleteRunText(stoppedBy, entries);
}

// The lock folder the engine uses: the one the process decided on, else the engine's own
// choice, which FIREBIRD_LOCK overrides.
desktop::EngineLockFolder LockFolderOf(const DatabaseObjects& objects) {
    return objects.start != nullptr
               ? objects.start->lockFolder
               : desktop::EngineDefaultLockFolder(std::getenv("FIREBIRD_LOCK"));
}

// What the start found of Firebird 3's engine; nothing needed when it decided nothing.
Firebird3Engine Firebird3Of(const DatabaseObjects& objects) {
    return objects.start != nullptr ? objects.start->firebird3 : Firebird3Engine();
}

// The hint for an error of a stage: only the client's errors carry the codes it is told by.
// `firebird3Only`: the attach gave the file to Firebird 3's engine alone.
std::string HintOf(const db::DbError& error, FailurePoint point, const DatabaseObjects& objects,
                   bool firebird3Only = false) {
    const auto* clientError = dynamic_cast<const db::ClientError*>(&error);
    return clientError != nullptr ? HintFor(*clientError, point, LockFolderOf(objects),
                                            Firebird3Of(objects), firebird3Only)
                                  : std::string();
}
// The stage's name in the record.
const char* StageWords(StageFailure::Stage stage) {
    return stage == StageFailure::Stage::Schema ? "schema stage" : "estimate state reset";
}

using Clock = std::chrono::steady_clock;

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

// Where the password came from, in words for the record; never the password itself.
std::string LoginWords(const ConnectionSettings& settings) {
    using Source = ConnectionSettings::PasswordSource;
    std::string words = "login: user " + settings.userName + ", ";
    switch (settings.passwordSource) {
        case Source::Environment:
            return words + "password from ISC_PASSWORD";
        case Source::Prompt:
            return words + "password asked at the prompt";
        case Source::NotNeeded:
            return words + "password not asked: every listed database is a local file";
        case Source::None:
            break;
    }
    return words + (settings.passwordGiven ? "password given" : "no password");
}

}  // namespace

UpgradeIncomplete::UpgradeIncomplete(std::vector<StageFailure> failures, std::string stoppedBy)
    : std::runtime_error(DescribeFailures(stoppedBy, failures)),
      failures_(std::move(failures)),
      stoppedBy_(std::move(stoppedBy)) {}

UnattachableDatabase::UnattachableDatabase(const std::string& error, std::string database,
                                           std::string path, std::string reason, std::string hint)
    : db::DbError(UnattachableText(error, database, path, reason, hint)),
      database_(std::move(database)),
      path_(std::move(path)),
      reason_(std::move(reason)),
      hint_(std::move(hint)) {}

UpgradeRun::UpgradeRun(DatabaseObjects objects, WindowOperations& window, const SiteList& siteList,
                       const ConnectionSettings& settings, UpgradeStatements statements,
                       RunRecord& record, std::string procFolder)
    : UpgradeRun(objects, window, siteList, settings, std::move(statements), record, nullptr) {
    ownGuard_ = std::make_unique<HolderGuard>(std::move(procFolder));
    guard_ = ownGuard_.get();
}

UpgradeRun::UpgradeRun(DatabaseObjects objects, WindowOperations& window, const SiteList& siteList,
                       const ConnectionSettings& settings, UpgradeStatements statements,
                       RunRecord& record, HolderGuard* guard)
    : db_(objects),
      window_(window),
      siteList_(siteList),
      settings_(settings),
      statements_(std::move(statements)),
      record_(record),
      guard_(guard) {}

void UpgradeRun::Run() {
    const Clock::time_point started = Clock::now();
    RecordStart();
    slot_ = 0;
    if (!db_.database.Connected())
        attachedSlot_ = 0;
    loginRefused_ = false;
    // The watches end with the run, however it ends.
    struct EndWatches {
        HolderGuard* guard;
        ~EndWatches() {
            if (guard != nullptr)
                guard->Clear();
        }
    } endWatches{guard_};
    std::vector<StageFailure> failures;
    try {
        const std::vector<std::string> localFiles = ListedLocalFiles();
        PrepareHolderGuard(localFiles);
        VisitSlots(failures);
        LeaveDatabase();
    } catch (const db::DbError& error) {
        LeaveDatabaseAfterError();
        record_.Event("upgrade run stopped at slot " + std::to_string(slot_) + Took(started) +
                      ": " + FirstLine(error.what()));
        // The error ends the run; what was recorded before it must not be lost with it.
        if (failures.empty())
            throw;
        throw UpgradeIncomplete(std::move(failures), error.what());
    }
    if (!failures.empty()) {
        record_.Event("upgrade run incomplete: " + std::to_string(failures.size()) +
                      (failures.size() == 1 ? " stage" : " stages") + " failed" + Took(started));
        throw UpgradeIncomplete(std::move(failures));
    }
    record_.Event("upgrade run completed" + Took(started));

    window_.ShowMessage(kCompletionMessage);
    window_.DisableStart();
    window_.FocusExit();
}

void UpgradeRun::VisitSlots(std::vector<StageFailure>& failures) {
    bool reachedOne = false;
    for (int slot = SiteList::kFirstSlot; slot <= SiteList::kLastSlot; ++slot) {
        const std::string value = siteList_.ReadSlot(slot);
        if (value.empty())
            continue;
        slot_ = slot;

        // Leave the previous database. A failure here ends the run. A connection that an
        // earlier run left attached is recorded as it goes, under the slot it was attached for.
        if (db_.database.Connected() && !reachedOne) {
            LeaveDatabase();
        } else {
            db_.database.Close();
        }
        reachedOne = true;

        Attempt attempt = AttachSlot(value, failures);
        const Stage schemaStage{StageFailure::Stage::Schema, db_.schemaTransaction,
                                CheckPoint::BeforeSchemaCommit, FailurePoint::SchemaStage,
                                &UpgradeRun::SendSchemaStatements};
        if (RunStage(attempt, schemaStage, failures) == StageOutcome::LeftByACrash) {
            const RepairOutcome repair = OfferRepair(attempt, failures.back());
            if (repair != RepairOutcome::NotMade)
                attempt = AttachSlot(value, failures);
            if (repair == RepairOutcome::Made) {
                failures.pop_back();
                RunStage(attempt, schemaStage, failures);
            }
        }
        AdvanceGauge();

        if (!db_.dataTransaction.InTransaction())
            db_.dataTransaction.StartTransaction();
        RunStage(attempt,
                 {StageFailure::Stage::EstimateStateReset, db_.dataTransaction,
                  CheckPoint::BeforeResetCommit, FailurePoint::EstimateStateReset,
                  &UpgradeRun::SendEstimateStateReset},
                 failures);
        AdvanceGauge();
    }
}

// Points the connection at the slot's database, starts the schema transaction and checks the
// file again for other holders. The connection is closed when this is called. Ends the run when
// the database cannot be attached, or another program opened its file meanwhile.
UpgradeRun::Attempt UpgradeRun::AttachSlot(const std::string& value,
                                           std::vector<StageFailure>& failures) {
    db_.schemaTransaction.SetActive(false);
    db_.database.ClearParams();

    Attempt attempt = Connect(value);
    RecordSlot(attempt);
    if (db_.database.Connected())
        attachedSlot_ = slot_;
    // The attach went through but the query after it failed, and so did the detach that
    // undoes it: the attachment is left for the run's end to detach, and not used.
    if (!attempt.opened && db_.database.Connected()) {
        throw UnattachableDatabase(db::messages::kDatabaseClosed, attempt.database, attempt.path,
                                   attempt.failure, attempt.hint);
    }

    // Not guarded: when the attach failed this raises "DB is not open" and ends the run, naming
    // the database and why it could not be attached.
    if (!db_.schemaTransaction.InTransaction()) {
        try {
            db_.schemaTransaction.StartTransaction();
        } catch (const db::DbError& error) {
            if (db_.database.Connected())
                throw;
            throw UnattachableDatabase(error.what(), attempt.database, attempt.path,
                                       attempt.failure, attempt.hint);
        }
    }
    // Another program may have opened the file between the check and the attach.
    Refusal refusal;
    if (!LookForHolders(attempt, CheckPoint::AfterAttach, refusal)) {
        StopForHolders(attempt, StageFailure::Stage::Schema, refusal, failures, nullptr,
                       Clock::now());
    }
    return attempt;
}

// The local files of the listed databases, in slot order. A name that cannot be used is skipped
// here; its slot reports it.
std::vector<std::string> UpgradeRun::ListedLocalFiles() const {
    std::vector<std::string> paths;
    for (int slot = SiteList::kFirstSlot; slot <= SiteList::kLastSlot; ++slot) {
        const std::string value = siteList_.ReadSlot(slot);
        if (value.empty())
            continue;
        try {
            const DatabaseName name = ResolveDatabaseName(value, siteList_.winePrefix());
            if (name.localFile)
                paths.push_back(name.target);
        } catch (const DatabaseNameError&) {
        }
    }
    return paths;
}

// Watches the local files of every listed database and looks at every process once for all of
// them, so that the check before each attach needs to look again only where another process
// opened a file since.
void UpgradeRun::PrepareHolderGuard(const std::vector<std::string>& paths) {
    if (guard_ == nullptr || paths.empty())
        return;
    const desktop::ProcessScan scan = guard_->Prepare(paths);
    record_.Event("holder check at the start: " + DescribeStartCheck(paths.size(), scan));
}

// Resolves the listed name, points the connection at the database and starts both
// transactions. A failure does not leave here: it is kept in the attempt, and the step after
// finds the connection closed or a transaction inactive, and starts it again.
UpgradeRun::Attempt UpgradeRun::Connect(const std::string& value) {
    Attempt attempt;
    try {
        const DatabaseName name = ResolveDatabaseName(value, siteList_.winePrefix());
        attempt.database = name.listed;
        attempt.path = name.target;
        attempt.localFile = name.localFile;
        // The embedded engine's lock keeps out other Firebird engines only: the application
        // under Wine, or any other program, could be writing the file while this one does.
        Refusal refusal;
        if (!LookForHolders(attempt, CheckPoint::BeforeAttach, refusal, &attempt.check)) {
            attempt.failure = refusal.reason;
            attempt.hint = refusal.hint;
            return attempt;
        }
        db_.database.SetDatabaseName(name.target);
        db_.database.AddParam("user_name", settings_.userName);
        db_.database.AddParam("password", settings_.password);
        // A file of Firebird 3 beside a client of Firebird 4: only Firebird 3's engine opens it.
        if (db_.start != nullptr && name.localFile) {
            attempt.configuration = AttachConfiguration(*db_.start, name.target);
            if (!attempt.configuration.empty())
                db_.database.AddParam("config", attempt.configuration);
        }
        db_.database.Open();
        attempt.opened = true;
        db_.schemaTransaction.SetDefaultDatabase(&db_.database);
        db_.dataTransaction.SetDefaultDatabase(&db_.database);
        try {
            db_.schemaTransaction.StartTransaction();
            db_.dataTransaction.StartTransaction();
        } catch (const db::DbError& error) {
            attempt.transactionFailure = error.what();
        }
    } catch (const DatabaseNameError& error) {
        attempt.database = error.listed();
        attempt.failure = error.what();
    } catch (const db::ClientError& error) {
        attempt.failure = error.what();
        attempt.hint = HintOf(error, FailurePoint::Attach, db_, !attempt.configuration.empty());
        if (error.hasGdsCode(db::gds::kLogin))
            loginRefused_ = true;
    } catch (const db::DbError& error) {
        attempt.failure = error.what();
    }
    return attempt;
}

void UpgradeRun::RecordSlot(const Attempt& attempt) {
    const std::string slot = SlotWords(slot_);
    if (attempt.path.empty() || attempt.path == attempt.database) {
        record_.Event(slot + attempt.database);
    } else {
        record_.Event(slot + attempt.database + " (opened as " + attempt.path + ")");
    }
    if (!attempt.check.empty())
        record_.Event(slot + attempt.check);
    if (!attempt.configuration.empty())
        record_.Event(slot + "a file of Firebird 3 (ODS 12): attached with " +
                      attempt.configuration);
    if (!db_.database.Connected())
        record_.Event(slot + "not attached: " + attempt.failure);
    else if (!attempt.opened)
        record_.Event(slot + "attached, but not usable, and the detach failed: " + attempt.failure);
    else if (!attempt.transactionFailure.empty())
        record_.Event(slot +
                      "transaction start failed, trying again: " + attempt.transactionFailure);
}

void UpgradeRun::RecordStart() {
    record_.Event("upgrade run started: nerivo_update " NERIVO_VERSION);
    record_.Event("site list: " + siteList_.path());
    record_.Event(LoginWords(settings_));
    if (db_.start != nullptr && !db_.start->client.empty())
        record_.Event(db_.start->client);
    if (db_.start != nullptr)
        record_.Event(desktop::DescribeEngineLockFolder(db_.start->lockFolder));
}

// Checks the attempt's local file for other holders at `point` and records what the check found,
// or leaves the words in `words` when given (before the attach they wait for RecordSlot). False,
// with the reason and what to do in `refusal`, when another process holds the file or the check
// could not look.
bool UpgradeRun::LookForHolders(const Attempt& attempt, CheckPoint point, Refusal& refusal,
                                std::string* words) {
    if (guard_ == nullptr || !attempt.localFile)
        return true;
    const HolderCheck check = guard_->Check(attempt.path);
    const char* when = "";
    switch (point) {
        case CheckPoint::BeforeAttach:
            when = "before the attach";
            break;
        case CheckPoint::AfterAttach:
            when = "after the attach";
            break;
        case CheckPoint::BeforeSchemaCommit:
            when = "before the schema commit";
            break;
        case CheckPoint::BeforeResetCommit:
            when = "before the estimate state reset commit";
            break;
        case CheckPoint::BeforeRepair:
            when = "before the repair";
            break;
        case CheckPoint::BeforeRepairedFileInPlace:
            when = "before the repaired file is put in place";
            break;
    }
    const std::string found = std::string("holder check ") + when + ": " + check.RecordWords();
    if (words != nullptr)
        *words = found;
    else
        record_.Event(SlotWords(slot_) + found);
    if (check.Clear())
        return true;
    refusal.blind = !check.scan.CouldLook();
    refusal.reason =
        refusal.blind ? DescribeBlindCheck(check.scan) : DescribeFileHolders(check.scan.holders);
    refusal.hint = refusal.blind ? BlindCheckHint(check.scan) : FileHoldersHint(check.scan.holders);
    refusal.holders = check.scan.holders;
    return false;
}

// Ends the run at a database whose file another process opened while the run used it (or whose
// check could not look): the stage is undone, so that nothing of it commits, and the error that
// leaves here makes Run detach and report the failure. The failure is kept before the rollback,
// so that a rollback that fails itself ends the run with both.
void UpgradeRun::StopForHolders(const Attempt& attempt, StageFailure::Stage stage,
                                const Refusal& refusal, std::vector<StageFailure>& failures,
                                db::IBTransaction* transaction, Clock::time_point started) {
    failures.push_back({attempt.database, stage, refusal.reason, refusal.hint});
    if (transaction != nullptr) {
        transaction->Rollback();
        record_.Event(SlotWords(slot_) + StageWords(stage) + " rolled back before its commit" +
                      Took(started));
    }
    throw db::DbError(refusal.blind ? kStoppedUnchecked : kStoppedByHolder);
}

// Detaches from the last database reached, or from the one an earlier run left attached. Its
// stages have ended by then, and what did not commit was rolled back or is marked to be, so the
// detach commits nothing. Records whether the detach happened; throws db::DbError when it failed.
void UpgradeRun::LeaveDatabase() {
    if (!db_.database.Connected())
        return;
    const std::string slot = SlotWords(attachedSlot_);
    try {
        db_.database.Close();
    } catch (const db::DbError& error) {
        record_.Event(slot + "detach failed: " + error.what());
        throw;
    }
    record_.Event(slot + (db_.database.Connected() ? "still attached" : "detached"));
}

// After an error that ends the run, a transaction may still be open on the database: what it
// holds never committed and must not be committed by the detach, so it is rolled back first.
// When it cannot be, the connection stays attached rather than commit it; the next run's
// disconnect or the window's end tries again. The record says what the connection is
// afterwards, not what was tried.
void UpgradeRun::LeaveDatabaseAfterError() noexcept {
    try {
        if (!db_.database.Connected())
            return;
        const std::string slot = SlotWords(attachedSlot_);
        std::string failure;
        // Each transaction is rolled back on its own: one that cannot be must not leave the
        // other open, to be committed by a later disconnect. The detach follows only when both
        // ended.
        for (db::IBTransaction* transaction : {&db_.schemaTransaction, &db_.dataTransaction}) {
            try {
                transaction->SetActive(false);
            } catch (const db::DbError& error) {
                failure += (failure.empty() ? "" : "; ") + std::string(error.what());
            }
        }
        if (failure.empty()) {
            try {
                db_.database.Close();
            } catch (const db::DbError& error) {
                failure = error.what();
            }
        }
        if (!db_.database.Connected())
            record_.Event(slot + "detached");
        else if (failure.empty())
            record_.Event(slot + "still attached");
        else
            record_.Event(slot + "still attached: " + failure);
    } catch (...) {
        // Out of memory: the connection stays as it is.
    }
}

// Runs one stage in its transaction: its statements, the check for other holders, the commit.
// A failure undoes the whole stage. The failure is kept before the rollback, so that a rollback
// that fails too ends the run with both, the stage's own error not lost behind the rollback's.
UpgradeRun::StageOutcome UpgradeRun::RunStage(const Attempt& attempt, const Stage& stage,
                                              std::vector<StageFailure>& failures) {
    const Clock::time_point started = Clock::now();
    const std::string slot = SlotWords(slot_);
    const std::string words = StageWords(stage.which);
    Refusal refusal;
    bool clear = true;
    try {
        (this->*stage.send)();
        clear = LookForHolders(attempt, stage.beforeCommit, refusal);
        if (clear) {
            stage.transaction.Commit();
            record_.Event(slot + words + " committed" + Took(started));
        }
    } catch (const db::DbError& error) {
        StageFailure failure{attempt.database, stage.which, error.what(),
                             HintOf(error, stage.failurePoint, db_)};
        try {
            stage.transaction.Rollback();
        } catch (const db::DbError&) {
            record_.Event(slot + words + " failed, and so did its rollback" + Took(started) + ": " +
                          error.what());
            failures.push_back(std::move(failure));
            throw;
        }
        // A database upgraded before refuses the first statement; it is at version 4.0 already.
        // One with none of the objects may be a file that a crash left inside an earlier schema
        // commit, on which no schema stage can succeed. Any failure to look counts as neither.
        bool leftByACrash = false;
        if (stage.which == StageFailure::Stage::Schema) {
            const long long objects =
                CountInItsOwnTransaction(Version4ObjectCountQuery(), "version 4.0 check");
            if (objects == kVersion4ObjectCount) {
                record_.Event(slot + "schema stage rolled back, database already at version 4.0" +
                              Took(started));
                return StageOutcome::AlreadyThere;
            }
            leftByACrash = objects == 0 && LeftByACrashInTheSchemaCommit();
        }
        record_.Event(slot + words + " failed and rolled back" + Took(started) + ": " +
                      error.what());
        failures.push_back(std::move(failure));
        return leftByACrash ? StageOutcome::LeftByACrash : StageOutcome::Failed;
    }
    if (!clear)
        StopForHolders(attempt, stage.which, refusal, failures, &stage.transaction, started);
    return StageOutcome::Committed;
}

// All or nothing: the statements share the schema transaction, so one failure undoes them all.
void UpgradeRun::SendSchemaStatements() {
    for (const std::string& statement : statements_.schema) {
        db_.sql.Close();
        db_.sql.SetSQL(statement);
        db_.sql.ExecQuery();
    }
}

void UpgradeRun::SendEstimateStateReset() {
    for (const StatementLines& statement : statements_.reset) {
        db_.query.Close();
        db_.query.ClearSQL();
        for (const std::string& line : statement)
            db_.query.AddSQL(line);
        db_.query.ParamByName(kStateParam).SetAsString(kResetState);
        db_.query.ExecSQL();
    }
}

// "slot 3: ", the head of the record's events about one slot.
std::string UpgradeRun::SlotWords(int slot) const {
    return "slot " + std::to_string(slot) + ": ";
}

void UpgradeRun::AdvanceGauge() {
    window_.SetProgress(window_.ReadProgress() + 1);
}

// Runs `query`, which counts, in a transaction of its own on the schema transaction. Returns -1
// on a failure, which is recorded as `what` failing.
long long UpgradeRun::CountInItsOwnTransaction(const std::string& query, const char* what) {
    try {
        db_.schemaTransaction.StartTransaction();
        db_.sql.Close();
        db_.sql.SetSQL(query);
        const long long count = db_.sql.ExecQueryForInteger();
        db_.schemaTransaction.Commit();
        return count;
    } catch (const db::DbError& error) {
        std::string words = SlotWords(slot_) + what + " failed: " + error.what();
        try {
            if (db_.schemaTransaction.Active())
                db_.schemaTransaction.Rollback();
        } catch (const db::DbError& rollbackError) {
            // Still active: the next disconnect ends it.
            words += "; its rollback failed: " + std::string(rollbackError.what());
        }
        record_.Event(words);
        return -1;
    }
}

// After a failed schema stage that left none of the version 4.0 objects: whether the file is one
// that a crash left inside an earlier schema commit, on which no schema stage can succeed: pages
// are registered for relations that do not exist, the tables that never committed, whose
// relation ids the stage's CREATE TABLE takes again.
bool UpgradeRun::LeftByACrashInTheSchemaCommit() {
    const long long pages = CountInItsOwnTransaction(UnregisteredPagesQuery(),
                                                     "check for pages of tables that do not exist");
    if (pages <= 0)
        return false;
    record_.Event(SlotWords(slot_) + std::to_string(pages) +
                  " pages are registered for tables that do not exist, left by a crash inside an "
                  "earlier schema commit: the schema stage cannot succeed before a repair");
    return true;
}

// Offers the repair of the attempt's file where one can be made, and makes it on Yes. `failure`
// is the failed schema stage's; its hint is set to why no repair was made, where none was.
UpgradeRun::RepairOutcome UpgradeRun::OfferRepair(const Attempt& attempt, StageFailure& failure) {
    const std::string slot = SlotWords(slot_);
    if (!attempt.localFile) {
        failure.hint = kRepairOnServerHint;
        record_.Event(slot + "no repair offered: the database is on a server");
        return RepairOutcome::NotMade;
    }
    const RepairObstacle obstacle = FindRepairObstacle(attempt.path);
    switch (obstacle.kind) {
        case RepairObstacle::Kind::None:
            break;
        case RepairObstacle::Kind::NoRoom:
            failure.hint = RepairNoRoomHint(attempt.path.substr(0, attempt.path.rfind('/')),
                                            obstacle.needed, obstacle.available);
            record_.Event(slot +
                          "no repair offered: too little room: " + std::to_string(obstacle.needed) +
                          " bytes needed, " + std::to_string(obstacle.available) + " free");
            return RepairOutcome::NotMade;
        case RepairObstacle::Kind::OtherOwner:
            failure.hint = kRepairOtherOwnerHint;
            record_.Event(slot + "no repair offered: the file belongs to another user");
            return RepairOutcome::NotMade;
        case RepairObstacle::Kind::Unreadable:
            failure.hint = RepairUnreadableHint(obstacle.reason);
            record_.Event(slot +
                          "no repair offered: the file cannot be looked at: " + obstacle.reason);
            return RepairOutcome::NotMade;
    }
    Refusal refusal;
    if (!LookForHolders(attempt, CheckPoint::BeforeRepair, refusal)) {
        failure.hint =
            refusal.blind ? RepairUnreadableHint(refusal.reason) : RepairHeldHint(refusal.holders);
        record_.Event(slot + "no repair offered: " +
                      (refusal.blind ? "the check for other holders could not look"
                                     : "another program has the file open"));
        return RepairOutcome::NotMade;
    }
    const RepairFiles files = RepairFilesFor(attempt.path, std::time(nullptr), ::getpid());
    record_.Event(slot + "repair offered, the original to be kept as " + files.kept);
    if (!window_.AskYesNo(RepairQuestion(attempt.database, files.kept), {files.kept})) {
        failure.hint = RepairDeclinedHint(attempt.path);
        record_.Event(slot + "repair declined");
        return RepairOutcome::NotMade;
    }
    return Repair(attempt, failure, files);
}

// The repair the user agreed to: the original's shape read, the file let go, a copy made by
// backup and restore and checked against that shape, then put in place.
UpgradeRun::RepairOutcome UpgradeRun::Repair(const Attempt& attempt, StageFailure& failure,
                                             const RepairFiles& files) {
    const std::string slot = SlotWords(slot_);
    const Clock::time_point started = Clock::now();
    failure.hint = kRepairFailedHint;
    DatabaseShape before;
    try {
        db_.schemaTransaction.StartTransaction();
        before = ReadDatabaseShape(db_.sql);
        db_.schemaTransaction.Commit();
    } catch (const db::DbError& error) {
        record_.Event(slot + "repair failed: the original could not be read: " + error.what());
        LeaveDatabaseAfterError();
        return db_.database.Connected() ? RepairOutcome::NotMade : RepairOutcome::NotMadeDetached;
    }
    record_.Event(slot + "repair: the original has " + before.Describe());
    // Another engine, the backup's, is to open the file: this process's lets it go.
    LeaveDatabaseAfterError();
    if (db_.database.Connected())
        return RepairOutcome::NotMade;

    const RepairFailure made = MakeRestoredCopy(
        files, db_.start, static_cast<long>(before.odsMajor), settings_.userName, record_, slot);
    if (made.kind == RepairFailure::Kind::ToolMissing)
        failure.hint = kRepairToolMissingHint;
    if (made.kind != RepairFailure::Kind::None)
        return RepairOutcome::NotMadeDetached;

    // Only a copy checked here, through this process's engine, is put in place.
    DatabaseShape after;
    long long unregistered = -1;
    try {
        OpenForTheRepair(files.restored);
        db_.schemaTransaction.StartTransaction();
        after = ReadDatabaseShape(db_.sql);
        db_.sql.SetSQL(UnregisteredPagesQuery());
        unregistered = db_.sql.ExecQueryForInteger();
        db_.sql.Close();
        db_.schemaTransaction.Commit();
        db_.database.Close();
    } catch (const db::DbError& error) {
        record_.Event(slot + "repair failed: the new file could not be read: " + error.what());
        LeaveDatabaseAfterError();
        RemoveRepairTemporaries(files);
        return db_.database.Connected() ? RepairOutcome::NotMade : RepairOutcome::NotMadeDetached;
    }
    if (after != before || unregistered != 0) {
        record_.Event(slot + "repair failed: the new file has " + after.Describe() + " and " +
                      std::to_string(unregistered) +
                      " pages of tables that do not exist; it is removed");
        RemoveRepairTemporaries(files);
        return RepairOutcome::NotMadeDetached;
    }
    record_.Event(slot + "repair: the new file has the same " + after.Describe() +
                  ", and no pages of tables that do not exist");

    Refusal refusal;
    if (!LookForHolders(attempt, CheckPoint::BeforeRepairedFileInPlace, refusal)) {
        failure.hint =
            refusal.blind ? RepairUnreadableHint(refusal.reason) : RepairHeldHint(refusal.holders);
        RemoveRepairTemporaries(files);
        return RepairOutcome::NotMadeDetached;
    }
    std::string kept;
    const std::string problem = PutRestoredInPlace(files, kept);
    if (!problem.empty()) {
        record_.Event(slot + "repair failed: " + problem);
        RemoveRepairTemporaries(files);
        return RepairOutcome::NotMadeDetached;
    }
    failure.hint.clear();
    record_.Event(slot + "repair done" + Took(started) +
                  ": the new file is in place, the original kept as " + kept);
    return RepairOutcome::Made;
}

// Attaches the file at `path` for the repair's checks, with the login and, for a file of
// Firebird 3 beside a client of Firebird 4, the engine that opens it.
void UpgradeRun::OpenForTheRepair(const std::string& path) {
    db_.database.ClearParams();
    db_.database.SetDatabaseName(path);
    db_.database.AddParam("user_name", settings_.userName);
    db_.database.AddParam("password", settings_.password);
    if (db_.start != nullptr) {
        const std::string configuration = AttachConfiguration(*db_.start, path);
        if (!configuration.empty())
            db_.database.AddParam("config", configuration);
    }
    db_.database.Open();
    attachedSlot_ = slot_;
    db_.schemaTransaction.SetDefaultDatabase(&db_.database);
}

}  // namespace engine
