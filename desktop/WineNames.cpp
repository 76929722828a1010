#include "desktop/WineNames.h"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <utility>

#include "desktop/Utf8.h"

namespace desktop {

namespace {

// One code point as Wine upper-cases it to compare file names. Wine's table is Unicode's simple
// upper case where the capital lower-cases back to the letter, and the letter itself elsewhere:
// a small letter and its capital pair one to one, and a letter with no such partner (final sigma
// ς, long s ſ, dotless ı, the micro sign µ, title case ǅ) keeps its form. Wine compares UTF-16
// units, so a code point beyond U+FFFF (a surrogate pair) is never changed. The tables are
// glibc's C.UTF-8 ones; the locale object is made once and kept.
char32_t WineUpperCase(char32_t c) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (c < 0x80 || utf8 == static_cast<locale_t>(0))
        return (c >= 'a' && c <= 'z') ? c - 32 : c;
    if (c > 0xFFFF)
        return c;
    const wint_t upper = ::towupper_l(static_cast<wint_t>(c), utf8);
    return ::towlower_l(upper, utf8) == static_cast<wint_t>(c) ? static_cast<char32_t>(upper) : c;
}

}  // namespace

std::string ChildPath(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

bool EqualIgnoringWineCase(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const Utf8Sequence x = DecodeUtf8(a, i);
        const Utf8Sequence y = DecodeUtf8(b, j);
        if (x.kind != Utf8Sequence::Kind::Valid || y.kind != Utf8Sequence::Kind::Valid ||
            WineUpperCase(x.codePoint) != WineUpperCase(y.codePoint)) {
            return false;
        }
        i += x.length;
        j += y.length;
    }
    return i == a.size() && j == b.size();
}

WineEntry EntryWineOpens(const std::string& folder, std::string_view name) {
    WineEntry entry;
    struct stat status {};
    if (::lstat(ChildPath(folder, name).c_str(), &status) == 0) {
        entry.kind = WineEntry::Kind::Found;
        entry.name = std::string(name);
        return entry;
    }
    std::vector<std::string> matches;
    if (DIR* directory = ::opendir(folder.c_str())) {
        while (const dirent* found = ::readdir(directory)) {
            const std::string_view foundName = found->d_name;
            if (foundName != "." && foundName != ".." && EqualIgnoringWineCase(foundName, name))
                matches.emplace_back(foundName);
        }
        ::closedir(directory);
    }
    std::sort(matches.begin(), matches.end());  // readdir's order is the file system's
    if (matches.size() == 1) {
        entry.kind = WineEntry::Kind::Found;
        entry.name = std::move(matches.front());
    } else if (matches.size() > 1) {
        entry.kind = WineEntry::Kind::Ambiguous;
        entry.candidates = std::move(matches);
    }
    return entry;
}

}  // namespace desktop
