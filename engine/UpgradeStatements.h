// The SQL that brings an application database to version 4.0.
#pragma once

#include <string>
#include <vector>

namespace engine {

/// A statement as a list of text lines.
using StatementLines = std::vector<std::string>;

/// The schema statements of version 4.0, in the order they must run: the order table balju, the
/// order-line table ba_detail, their sequences, the primary and foreign key and the three
/// triggers. Each text is its lines joined by CR LF, with no line break after the last line.
const std::vector<std::string>& UpgradeScript();

/// The updates that set the state of every estimate and every estimate line to the value of the
/// parameter "state".
const std::vector<StatementLines>& EstimateStateReset();

/// The name of the parameter of the estimate state reset, and the value it is given.
inline constexpr const char kStateParam[] = "state";
inline constexpr const char kResetState[] = "N";

/// A singleton select that counts how many of the nine objects of the version 4.0 schema a
/// database holds: 9 means that the database is at version 4.0 already.
const std::string& Version4ObjectCountQuery();
inline constexpr long long kVersion4ObjectCount = 9;

}  // namespace engine
