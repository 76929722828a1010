// Letter case the way Windows' profile functions and Wine's file names compare ASCII names:
// A-Z and a-z are the same, every other byte is itself (so UTF-8 and CP949 bytes never match a
// letter).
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
