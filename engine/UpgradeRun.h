// The upgrade of every database that the site list names.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/DbError.h"
#include "db/IBDatabase.h"
#include "db/IBQuery.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "desktop/EngineLockFolder.h"
#include "engine/ClientStart.h"
#include "engine/ConnectionSettings.h"
#include "engine/DatabaseRepair.h"
#include "engine/Hints.h"
#include "engine/HolderGuard.h"
#include "engine/RunRecord.h"
#include "engine/SiteList.h"
#include "engine/UpgradeStatements.h"
#include "engine/UserTexts.h"
#include "engine/WindowOperations.h"

namespace engine {

/// The database objects the run works through; the window owns them.
struct DatabaseObjects {
    db::IBDatabase& database;              ///< the one connection
    db::IBTransaction& schemaTransaction;  ///< the schema stage's transaction
    db::IBTransaction& dataTransaction;    ///< the estimate state reset's transaction
    db::IBSQL& sql;                        ///< plain executor, bound to schemaTransaction
    db::IBQuery& query;                    ///< parameterised query, bound to dataTransaction
    /// What the program decided before the client library was loaded: the record names the
    /// client and the embedded engine's lock folder, the hint for a lock folder the user cannot
    /// use quotes it, and a local file of Firebird 3 is opened with that engine where the start
    /// made it ready. Null when the process decided nothing (the engine's default folder, the
    /// client's own configuration).
    const ClientStart* start = nullptr;
};

/// The parameters of the data transaction: a lock held by another user fails the estimate
/// state reset at once instead of waiting. The schema transaction has none (the server's
/// default).
inline const std::vector<std::string>& DataTransactionParams() {
    static const std::vector<std::string> params = {"read_committed", "rec_version", "nowait"};
    return params;
}

/// The two statement lists a run sends; version 4.0's by default.
struct UpgradeStatements {
    std::vector<std::string> schema = UpgradeScript();
    std::vector<StatementLines> reset = EstimateStateReset();
};

/// A stage of the upgrade of one database that did not take effect.
struct StageFailure {
    enum class Stage { Schema, EstimateStateReset };
    std::string database;  ///< the name from the site list, decoded
    Stage stage;
    std::string message;  ///< the server's message
    std::string hint;     ///< what the user can do about it, in one Korean line; may be empty
};

/// Ends a run at a listed database that could not be attached. The message keeps the error that
/// ended the run as its first line ("Cannot perform operation -- DB is not open"), then names
/// the database as listed, the path it was mapped to where that differs, why the attach failed
/// (the client's message, why the name could not be used, or which program holds the file) and,
/// where the cause is one the user can act on, what to do.
class UnattachableDatabase : public db::DbError {
  public:
    UnattachableDatabase(const std::string& error, std::string database, std::string path,
                         std::string reason, std::string hint = {});
    /// The name from the site list, decoded.
    const std::string& database() const { return database_; }
    /// The name handed to the client; empty when the name could not be used.
    const std::string& path() const { return path_; }
    /// Why the attach failed.
    const std::string& reason() const { return reason_; }
    /// What the user can do about it, one Korean line; empty when the cause is not known.
    const std::string& hint() const { return hint_; }

  private:
    std::string database_;
    std::string path_;
    std::string reason_;
    std::string hint_;
};

/// Ends a run that could not upgrade some databases. Its message, in Korean, names each such
/// database with its stage and the server's message. When an error stopped the run after such
/// failures were recorded, the message starts with that error's text, so neither is lost.
class UpgradeIncomplete : public std::runtime_error {
  public:
    explicit UpgradeIncomplete(std::vector<StageFailure> failures, std::string stoppedBy = {});
    const std::vector<StageFailure>& failures() const { return failures_; }
    /// The text of the error that stopped the run before its last slot; empty when it visited
    /// every slot.
    const std::string& stoppedBy() const { return stoppedBy_; }

  private:
    std::vector<StageFailure> failures_;
    std::string stoppedBy_;
};

/// Visits slots 1 to 10 of the site list and, for each listed database, attaches with the
/// settings and runs the schema stage and the estimate state reset, each in its own
/// transaction, advancing the gauge after each stage. One thread; it cannot be cancelled.
class UpgradeRun {
  public:
    /// A run over `siteList` that records its events (start, each listed database, each check
    /// for other holders of a local file, each stage's outcome and time, its end) in `record`,
    /// which must outlive it. The checks look at the processes in `procFolder`: the system's
    /// "/proc", or another for the tests of a check that cannot look.
    UpgradeRun(DatabaseObjects objects, WindowOperations& window, const SiteList& siteList,
               const ConnectionSettings& settings, UpgradeStatements statements = {},
               RunRecord& record = StandardErrorRecord(), std::string procFolder = "/proc");

    /// The same run with the caller's guard, which must outlive it; null runs without any check
    /// for other holders, only to measure what the checks cost.
    UpgradeRun(DatabaseObjects objects, WindowOperations& window, const SiteList& siteList,
               const ConnectionSettings& settings, UpgradeStatements statements, RunRecord& record,
               HolderGuard* guard);

    /// Runs to the end. Each listed name is resolved first (ResolveDatabaseName, in the site
    /// list's Wine prefix): decoded from the application's code page and, for a local Windows
    /// path, mapped to the file Wine opens. When every stage took effect (a schema stage that
    /// fails on a database already at version 4.0 counts as taking effect) it shows the
    /// completion message, disables Start and focuses Exit. Throws UpgradeIncomplete when some
    /// stage did not. Ends at once when a database cannot be attached or its name cannot be used
    /// (UnattachableDatabase, whose first line is "Cannot perform operation -- DB is not open"),
    /// a transaction cannot be started or rolled back, or the previous connection cannot be
    /// closed: it then throws that db::DbError, or, when failures were recorded before it,
    /// UpgradeIncomplete with the error's text first.
    ///
    /// A local database file that another program has open (the application under Wine, whose
    /// engine does not see this one's lock) is never attached: the run ends there as at any
    /// database that cannot be attached. So is one for which the check cannot look (the process
    /// folder cannot be read, or the file's identity cannot be read), with that reason; a file
    /// that does not exist is handed to the client, which reports it. The check is made again
    /// right after the attach and right before each stage's commit (HolderGuard: at little cost
    /// when no other process opened the file since). When it then finds another holder, or
    /// cannot look, the stage is rolled back, the database detached, the gauge not advanced for
    /// that stage, and the run ends with UpgradeIncomplete: kStoppedByHolder (or
    /// kStoppedUnchecked) first, then the failures, the last naming the database, the stage,
    /// why and what to do (after the attach, before any stage, the stage named is the schema
    /// stage). However the run ends, it detaches from the last database it reached, rolling
    /// back whatever did not commit, so that the application can open its databases while the
    /// window stays up; the record says whether the detach happened. A connection that an earlier
    /// run could not detach is detached first, and the record says so under its slot.
    ///
    /// Where the start made Firebird 3's engine ready beside a client of Firebird 4, the attach
    /// of a local file that Firebird 3 wrote names that engine alone (AttachConfiguration), and
    /// the record says so under its slot; nothing is written for a run.
    ///
    /// A schema stage that fails on a file that a crash left inside an earlier schema commit
    /// (pages registered for relations that do not exist, and none of the version 4.0 objects:
    /// no later run of the stage can succeed) is met with a repair: where one can be made (a
    /// local file, room for a backup and a copy, no other holder, the user's own file), the user
    /// is asked (WindowOperations::AskYesNo) and on Yes the file is made anew by Firebird's
    /// backup and restore (DatabaseRepair.h), checked, put in place with the original kept
    /// beside it, attached again, and the schema stage runs again. Otherwise, or when the repair
    /// fails, the stage's failure carries the line that says why and what to do, and the run
    /// goes on with the estimate state reset.
    void Run();

    /// Whether a server refused the login (user name or password) in the last Run.
    bool LoginRefused() const { return loginRefused_; }

  private:
    /// What connecting to one listed database did.
    struct Attempt {
        std::string database;    ///< the name as listed, decoded
        std::string path;        ///< the name handed to the client; empty when unusable
        bool localFile = false;  ///< whether `path` is a file on this machine
        bool opened = false;     ///< whether the attach, with its dialect query, went through
        std::string failure;     ///< why it could not be attached; empty when it was
        /// Why a transaction could not start right after the attach; the run tries again.
        std::string transactionFailure;
        std::string hint;   ///< what the user can do about the failure; may be empty
        std::string check;  ///< the record's words for the check before the attach
        /// The configuration item the attach carried (AttachConfiguration); empty for none.
        std::string configuration;
    };

    /// Where in the upgrade of one database the holders of its file are looked for.
    enum class CheckPoint {
        BeforeAttach,
        AfterAttach,
        BeforeSchemaCommit,
        BeforeResetCommit,
        BeforeRepair,
        BeforeRepairedFileInPlace,
    };

    /// What a stage came to.
    enum class StageOutcome {
        Committed,
        AlreadyThere,  ///< the schema stage, on a database already at version 4.0
        Failed,
        LeftByACrash,  ///< the schema stage failed on a file a crash left inside its commit
    };

    /// What an offered repair came to.
    enum class RepairOutcome {
        NotMade,          ///< not made; the database is still attached
        NotMadeDetached,  ///< not made, after the database was detached for it
        Made,             ///< the file was made anew and put in place; the database is detached
    };

    /// What sets the two stages apart: their statements, transaction and words.
    struct Stage {
        StageFailure::Stage which;
        db::IBTransaction& transaction;
        CheckPoint beforeCommit;
        FailurePoint failurePoint;
        void (UpgradeRun::*send)();  ///< sends the stage's statements in its transaction
    };

    /// Why a check that found the file not clear stops the run.
    struct Refusal {
        std::string reason;  ///< for the user: the holders, or why the check could not look
        std::string hint;    ///< what to do, one line
        bool blind = false;  ///< the check could not look
        std::vector<desktop::FileHolder> holders;  ///< the other holders found
    };

    void VisitSlots(std::vector<StageFailure>& failures);
    Attempt AttachSlot(const std::string& value, std::vector<StageFailure>& failures);
    std::vector<std::string> ListedLocalFiles() const;
    void PrepareHolderGuard(const std::vector<std::string>& paths);
    Attempt Connect(const std::string& value);
    void RecordSlot(const Attempt& attempt);
    bool LookForHolders(const Attempt& attempt, CheckPoint point, Refusal& refusal,
                        std::string* words = nullptr);
    [[noreturn]] void StopForHolders(const Attempt& attempt, StageFailure::Stage stage,
                                     const Refusal& refusal, std::vector<StageFailure>& failures,
                                     db::IBTransaction* transaction,
                                     std::chrono::steady_clock::time_point started);
    StageOutcome RunStage(const Attempt& attempt, const Stage& stage,
                          std::vector<StageFailure>& failures);
    bool LeftByACrashInTheSchemaCommit();
    RepairOutcome OfferRepair(const Attempt& attempt, StageFailure& failure);
    RepairOutcome Repair(const Attempt& attempt, StageFailure& failure, const RepairFiles& files);
    void SendSchemaStatements();
    void SendEstimateStateReset();
    std::string SlotWords(int slot) const;
    void AdvanceGauge();
    long long CountInItsOwnTransaction(const std::string& query, const char* what);
    void OpenForTheRepair(const std::string& path);
    void RecordStart();
    void LeaveDatabase();
    void LeaveDatabaseAfterError() noexcept;

    DatabaseObjects db_;
    WindowOperations& window_;
    const SiteList& siteList_;
    const ConnectionSettings& settings_;
    UpgradeStatements statements_;
    RunRecord& record_;
    std::unique_ptr<HolderGuard> ownGuard_;  ///< the guard the run made, if it made one
    HolderGuard* guard_;                     ///< null: no checks
    int slot_ = 0;                           ///< the slot being visited, for the record
    int attachedSlot_ = 0;  ///< the slot of the database attached last, for the record; kept
                            ///< from run to run while the connection stays attached
    bool loginRefused_ = false;
};

}  // namespace engine
