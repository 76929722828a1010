// The user name and password the tool attaches with.
#pragma once

#include <string>

namespace engine {

/// The login for every listed database. No password is built in: it comes from the environment
/// or from the operator, lives only in memory and is wiped when the settings are destroyed.
struct ConnectionSettings {
    static constexpr const char kDefaultUserName[] = "SYSDBA";

    std::string userName = kDefaultUserName;
    std::string password;
    /// Whether a password was given (an empty one counts); false until one is.
    bool passwordGiven = false;

    /// The Firebird client's own convention: the user name from ISC_USER ("SYSDBA" when unset or
    /// empty), the password from ISC_PASSWORD (passwordGiven false when unset).
    static ConnectionSettings FromEnvironment();

    ConnectionSettings() = default;
    ConnectionSettings(const ConnectionSettings&) = default;
    ConnectionSettings(ConnectionSettings&&) = default;
    ConnectionSettings& operator=(const ConnectionSettings&) = default;
    ConnectionSettings& operator=(ConnectionSettings&&) = default;
    ~ConnectionSettings();
};

}  // namespace engine
