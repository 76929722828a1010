// Letter case of ASCII letters only: A-Z and a-z are the same, every other byte is itself (so
// UTF-8 and CP949 bytes never match a letter). For names compared with a name the program knows
// in ASCII: the site list's section and keys, the engine's ServerMode values, a drive letter, the
// start of a connection string, a query's parameter names. Header only, so that the database
// layer uses it too without linking the desktop's library. Not for file names under Wine: Wine
// upper-cases every letter of both names with its own Unicode table before it compares them
// (EqualIgnoringWineCase in desktop/WineNames.h).
#pragma once

#include <cstddef>
#include <string_view>

namespace desktop {

/// c in lower case when it is an ASCII capital; any other byte unchanged.
inline char FoldAsciiCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

/// Whether a and b are the same bytes but for the case of ASCII letters.
inline bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i]))
            return false;
    }
    return true;
}

/// Whether text starts with prefix but for the case of ASCII letters.
inline bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace desktop
