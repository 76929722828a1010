// The folders that the XDG base directory variables name: the one rule for the engine's private
// lock folder (XDG_RUNTIME_DIR, XDG_CACHE_HOME) and the search for Bottles' prefixes
// (XDG_DATA_HOME).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/UserAccount.h"

namespace {

TEST(XdgFolder, AnAbsoluteValueElseTheFolderBelowTheHomeFolder) {
    struct Case {
        std::optional<std::string> value;  // nullopt: the variable is unset
        std::string home;
        std::string expected;
    };
    const Case cases[] = {
        {"/data/kim", "/home/kim", "/data/kim"},
        {"/data/kim/", "/home/kim", "/data/kim/"},  // as it is given
        {"/", "/home/kim", "/"},
        {"/data/kim", "", "/data/kim"},  // no home needed
        {std::nullopt, "/home/kim", "/home/kim/.local/share"},
        {"", "/home/kim", "/home/kim/.local/share"},
        {"data", "/home/kim", "/home/kim/.local/share"},  // relative: ignored
        {"./data", "/home/kim", "/home/kim/.local/share"},
        {"~/data", "/home/kim", "/home/kim/.local/share"},  // no shell expands it
        {std::nullopt, "/home/kim/", "/home/kim/.local/share"},
        {std::nullopt, "/", "/.local/share"},
        {std::nullopt, "kim", "kim/.local/share"},  // the caller judges a relative home
        {std::nullopt, "", ""},
        {"", "", ""},
        {"data", "", ""},
    };
    for (const Case& c : cases) {
        const char* value = c.value ? c.value->c_str() : nullptr;
        EXPECT_EQ(desktop::XdgFolder(value, c.home, ".local/share"), c.expected)
            << (c.value ? "\"" + *c.value + "\"" : "unset") << ", home \"" << c.home << "\"";
    }
}

}  // namespace
