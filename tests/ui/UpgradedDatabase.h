// What the window's tests read back from a database after a run: whether it was upgraded.
#pragma once

#include <QStringList>
#include <string>

#include "support/FbProbe.h"

namespace uitest {

/// Whether the database holds the order table, and the states of every estimate and line
/// (estimates first, each in number order; "NULL" for a null state).
struct DatabaseState {
    bool hasBalju = false;
    QStringList states;

    bool operator==(const DatabaseState& other) const {
        return hasBalju == other.hasBalju && states == other.states;
    }
};

DatabaseState ReadState(const std::string& path);

/// Whether state has the order table and at least one state, every one of them N.
bool AllUpgraded(const DatabaseState& state);

/// Whether the database at path, attached with login, holds the order table and has every
/// estimate and line in state N (none at all counts).
bool Upgraded(const std::string& path, const fbtest::Login& login = {});

/// Whether the database at path, attached with login, holds the order table.
bool HasOrderTable(const std::string& path, const fbtest::Login& login = {});

}  // namespace uitest
