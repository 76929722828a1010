#include "desktop/UserAccount.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "desktop/WineNames.h"

namespace desktop {
namespace {

// One field of the real user's passwd entry, with a buffer that grows while the entry does not
// fit; "" when there is no entry or the field is empty.
std::string PasswdField(char* passwd::*field) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16 * 1024));
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->*field == nullptr)
            return {};
        return found->*field;
    }
}

}  // namespace

std::string PasswdHome() {
    return PasswdField(&passwd::pw_dir);
}

std::string PasswdUserName() {
    return PasswdField(&passwd::pw_name);
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return home;
    return PasswdHome();
}

std::string RealUserName() {
    const std::string name = PasswdUserName();
    return name.empty() ? std::to_string(::getuid()) : name;
}

std::string XdgFolder(const char* value, const std::string& home, std::string_view belowHome) {
    if (value != nullptr && value[0] == '/')
        return value;
    return home.empty() ? std::string() : ChildPath(home, belowHome);
}

}  // namespace desktop
