// The user this program runs as: the home folder and the login name, from the environment where
// it says and from the real user's entry in the passwd database where it does not (HOME unset) or
// cannot be trusted to (the user name an administrator is to act on).
#pragma once

#include <string>

namespace desktop {

/// The home folder of the real user (getuid()) from the passwd database; "" when there is no
/// entry or it names none. Throws nothing beyond std::bad_alloc.
std::string PasswdHome();

/// The login name of the real user from the passwd database; "" when there is no entry or it
/// names none. Throws nothing beyond std::bad_alloc.
std::string PasswdUserName();

/// The home folder of this user: $HOME, else (HOME unset or empty) the home folder of the real
/// user's passwd entry. Returns "" when neither gives one. Reads only the environment and the
/// passwd database. Throws nothing beyond std::bad_alloc.
std::string HomeFolder();

/// The real user's login name (PasswdUserName()), or its number when it has none. Throws nothing
/// beyond std::bad_alloc.
std::string RealUserName();

}  // namespace desktop
