// The upgrade of every database that the site list names.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "db/IBDatabase.h"
#include "db/IBQuery.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "engine/ConnectionSettings.h"
#include "engine/SiteList.h"
#include "engine/UpgradeStatements.h"
#include "engine/WindowOperations.h"

namespace engine {

/// The database objects the run works through; the window owns them.
struct DatabaseObjects {
    db::IBDatabase& database;              ///< the one connection
    db::IBTransaction& schemaTransaction;  ///< the schema stage's transaction
    db::IBTransaction& dataTransaction;    ///< the estimate state reset's transaction
    db::IBSQL& sql;                        ///< plain executor, bound to schemaTransaction
    db::IBQuery& query;                    ///< parameterised query, bound to dataTransaction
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

/// The message shown when every listed database has been brought up to date.
inline constexpr const char kCompletionMessage[] =
    "업그레이드를 완료하였습니다. [종료]버튼을 눌러 종료하십시오.";

/// A stage of the upgrade of one database that did not take effect.
struct StageFailure {
    enum class Stage { Schema, EstimateStateReset };
    std::string database;  ///< the name from the site list
    Stage stage;
    std::string message;  ///< the server's message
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
    UpgradeRun(DatabaseObjects objects, WindowOperations& window, const SiteList& siteList,
               const ConnectionSettings& settings, UpgradeStatements statements = {});

    /// Runs to the end. When every stage took effect (a schema stage that fails on a database
    /// already at version 4.0 counts as taking effect) it shows the completion message, disables
    /// Start and focuses Exit. Throws UpgradeIncomplete when some stage did not. Ends at once
    /// when a database cannot be reached (for an unattachable one "Cannot perform operation --
    /// DB is not open"), a transaction cannot be started or rolled back, or the previous
    /// connection cannot be closed: it then throws that db::DbError, or, when failures were
    /// recorded before it, UpgradeIncomplete with the error's text first. The connection stays
    /// attached to the last database reached.
    void Run();

  private:
    void VisitSlots(std::vector<StageFailure>& failures);
    void Connect(const std::string& databaseName);
    void SchemaStage(const std::string& databaseName, std::vector<StageFailure>& failures);
    void ResetStage(const std::string& databaseName, std::vector<StageFailure>& failures);
    void AdvanceGauge();
    bool HoldsVersion4Schema();

    DatabaseObjects db_;
    WindowOperations& window_;
    const SiteList& siteList_;
    const ConnectionSettings& settings_;
    UpgradeStatements statements_;
};

}  // namespace engine
