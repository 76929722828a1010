// The user name and password the tool attaches with.
#pragma once

#include <string>

namespace engine {

class SiteList;

/// The login for every listed database. No password is built in: it comes from the environment
/// or from the operator, lives only in memory and is wiped when the settings are destroyed.
struct ConnectionSettings {
    static constexpr const char kDefaultUserName[] = "SYSDBA";

    /// Where the password came from; the run record names it.
    enum class PasswordSource {
        None,         ///< not given (yet)
        Environment,  ///< ISC_PASSWORD
        Prompt,       ///< typed by the operator at the login prompt
        NotNeeded,    ///< not asked: every listed database is a local file, whose embedded
                      ///< engine does not check it
    };

    std::string userName = kDefaultUserName;
    std::string password;
    /// Whether a password was given (an empty one counts); false until one is.
    bool passwordGiven = false;
    PasswordSource passwordSource = PasswordSource::None;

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

/// Whether a run over `siteList` needs a password: true when some listed name is opened by
/// anything but the embedded engine in this process (a server, or an alias), false when every
/// listed database is a local file, whose embedded engine checks no password. A name that cannot
/// be resolved needs none: the run stops at it before any login. Reads the site list and the
/// file system under its Wine prefix. Throws nothing beyond std::bad_alloc.
bool PasswordNeeded(const SiteList& siteList);

}  // namespace engine
