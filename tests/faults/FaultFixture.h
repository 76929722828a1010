// The upgrade run's fixture with the checks that show nothing was lost after a fault: states
// counted by value, the version 4.0 objects looked up by name, and Firebird's own tools.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "RunFixture.h"
#include "engine/ConnectionSettings.h"
#include "support/FbProbe.h"

namespace faulttest {

/// A test with its own folder and its own database objects, see enginetest::RunFixture.
class FaultFixture : public enginetest::RunFixture {
  protected:
    /// How many rows hold each value of a state column; NULL is nullopt.
    using StateCounts = std::map<std::optional<std::string>, long long>;

    /// What a run ends with when a listed database cannot be attached.
    static constexpr const char kNotOpen[] = "Cannot perform operation -- DB is not open";

    /// SYSDBA with password; embedded attachments ignore the password.
    static engine::ConnectionSettings Login(const std::string& password);

    /// The window calls of a run that visited `databases` listed databases, starting from an
    /// empty gauge: two gauge advances per database, nothing else. A run that ends this way
    /// showed no completion message and left Start enabled.
    static std::vector<std::string> VisitCalls(int databases);

    /// The state column of table ("estimate" or "es_detail") counted by value, so that a
    /// million rows can be compared at once. Throws fbtest::FbError.
    static StateCounts CountStates(fbtest::Probe& probe, const std::string& table);

    /// The counts of a table created with `rows` rows (fbtest::InitialState of 1..rows).
    static StateCounts InitialStateCounts(int rows);

    /// Which objects of version 4.0 the database holds, looked up by name in the system tables:
    /// the tables, their columns, the sequences, the key and foreign key with their indices and
    /// the three triggers, as "<kind> <name>", sorted. Empty means none of them is there.
    /// Throws fbtest::FbError.
    static std::vector<std::string> Version4ObjectsPresent(fbtest::Probe& probe);

    /// Runs the Firebird tool args[0] (found on PATH) with the remaining arguments, with the
    /// login in ISC_USER and ISC_PASSWORD of its environment (never on its command line), and
    /// waits for it. Returns what it printed. Throws std::runtime_error, with that output, when
    /// it cannot be started or exits with another status than 0.
    std::string RunTool(const std::vector<std::string>& args, const fbtest::Login& login);
};

}  // namespace faulttest
