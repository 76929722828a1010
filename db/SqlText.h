// Statement texts as lists of lines, and the rewriting of named parameters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace db {

/// Splits text into lines at CR LF, LF or CR. A line break at the very end starts no further
/// line, so "a\r\nb" and "a\r\nb\r\n" both give {"a", "b"}; "" gives no line.
std::vector<std::string> SplitLines(std::string_view text);

/// The text that is sent for lines: every line followed by CR LF, the last one included.
std::string JoinLines(const std::vector<std::string>& lines);

/// A statement text with its named parameters replaced by positional markers.
struct PositionalSql {
    std::string text;                ///< every ":name" replaced by "?"
    std::vector<std::string> names;  ///< the name behind each "?", in order, as written
};

/// Replaces each named parameter, a colon followed by a name of letters, digits, "_" or "$",
/// with "?". Colons inside quoted strings ('...'), quoted names ("..."), line comments (-- to
/// the end of the line) and block comments are left alone, as is a colon followed by anything
/// else (": bano" stays as written).
PositionalSql ToPositional(std::string_view sql);

}  // namespace db
