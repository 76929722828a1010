// The user this program runs as: the home folder and the login name, from the environment where
// it says and from the real user's entry in the passwd database where it does not (HOME unset) or
// cannot be trusted to (the user name an administrator is to act on); and the user's folders that
// the XDG base directory variables name.
#pragma once

#include <string>
#include <string_view>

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

/// The folder that an XDG base directory variable names, `value` being the variable's value
/// (nullptr when unset): the value when it is an absolute path; otherwise (unset, empty, or
/// relative, which would depend on the current folder and which XDG tools ignore too)
/// `belowHome` under `home` (e.g. ".cache" for XDG_CACHE_HOME), one "/" between them unless home
/// ends in one. "" when the value is not used and `home` is "", so that a variable without a
/// default below the home folder (XDG_RUNTIME_DIR) passes "" for home. `home` is taken as it is
/// given (HomeFolder() for this user); a caller that needs an absolute folder checks the result.
/// Pure. Throws nothing beyond std::bad_alloc.
std::string XdgFolder(const char* value, const std::string& home, std::string_view belowHome);

}  // namespace desktop
