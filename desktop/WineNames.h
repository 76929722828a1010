// How Wine finds the file that a Windows program names on a Unix file system: an entry spelt
// exactly so wins, otherwise the entry whose name equals it without regard to letter case. One
// lookup and one case rule for every Windows name the tool resolves (the site list under each
// prefix, the database paths in it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace desktop {

/// Whether `a` and `b` name the same file to Wine: equal after each code point is upper-cased as
/// Wine's own Unicode table does it, which pairs each small letter with one capital and back
/// (Unicode's simple upper case, from glibc's C.UTF-8 tables, where the capital lower-cases
/// back to the letter: ς, ſ, ı and µ keep their form, and ß, ẞ, the Kelvin sign and İ pair with
/// nothing), and leaves every code point beyond U+FFFF as it is. Text that is not well-formed
/// UTF-8 equals nothing. Pure.
bool EqualIgnoringWineCase(std::string_view a, std::string_view b);

/// What a folder holds under a name, as Wine looks for it.
struct WineEntry {
    enum class Kind {
        Found,      ///< `name` is the entry Wine opens
        Missing,    ///< no entry equals the name, in any letter case (or the folder is unreadable)
        Ambiguous,  ///< two or more entries differ from the name only in case and none is exact:
                    ///< Wine's choice would depend on the order the file system lists them in
    };
    Kind kind = Kind::Missing;
    /// The entry's name on disk (Found).
    std::string name;
    /// The entries that equal the name without regard to case, sorted by their bytes
    /// (Ambiguous).
    std::vector<std::string> candidates;
};

/// `folder` + "/" + `name`, without doubling a slash that ends `folder`. Pure.
std::string ChildPath(const std::string& folder, std::string_view name);

/// The entry of `folder` that Wine opens for `name` (one component, no separator): the one
/// spelt exactly so when it exists (lstat), otherwise the only one that EqualIgnoringWineCase
/// finds. Reads the folder; never throws beyond std::bad_alloc.
WineEntry EntryWineOpens(const std::string& folder, std::string_view name);

}  // namespace desktop
