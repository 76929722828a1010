// The real user's entry in the passwd database, for the places where the environment does not
// say (HOME unset) or cannot be trusted to say (the user name an administrator is to act on).
#pragma once

#include <string>

namespace db {

/// The home folder of the real user (getuid()) from the passwd database; "" when there is no
/// entry or it names none. Throws nothing beyond std::bad_alloc.
std::string PasswdHome();

/// The login name of the real user from the passwd database; "" when there is no entry or it
/// names none. Throws nothing beyond std::bad_alloc.
std::string PasswdUserName();

}  // namespace db
