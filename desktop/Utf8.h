// The one UTF-8 decoder: strict, as a name read from a file or from the kernel must be checked
// before it is shown or compared.
#pragma once

#include <cstddef>
#include <string_view>

namespace desktop {

/// One UTF-8 sequence as decoded from a text.
struct Utf8Sequence {
    enum class Kind {
        Valid,   ///< a well-formed sequence of `length` bytes for `codePoint`
        Broken,  ///< not UTF-8: a stray byte, an overlong form, a surrogate, beyond U+10FFFF
        Cut,     ///< the text ends inside a sequence that is well-formed so far
    };
    Kind kind = Kind::Broken;
    char32_t codePoint = 0;
    std::size_t length = 0;  ///< bytes of a Valid sequence; 0 otherwise
};

/// Decodes the sequence that starts at byte `at` of `text` (at < text.size()). Refuses what a
/// strict decoder must: leads C0, C1 and F5..FF, a continuation byte out of place, overlong
/// forms, UTF-16 surrogates and values above U+10FFFF. Pure.
Utf8Sequence DecodeUtf8(std::string_view text, std::size_t at);

/// Whether the whole of `text` is well-formed UTF-8 (ASCII included). Pure.
bool IsValidUtf8(std::string_view text);

}  // namespace desktop
