// Names that Wine takes for the same file name, and names it does not, among the letters whose
// capital and small forms do not pair one to one. Wine upper-cases both names, one UTF-16 unit
// at a time, with its own case table, then compares them. What Wine 8.0 (Debian 12's wine,
// 8.0~repack-4) did, seen two ways:
//  - each name of `onDisk` made as a file in a folder of its own on drive C:, `winepath -u`
//    given the folder and `asked` printed the file on disk where `same` is true, and the name as
//    asked (a file that does not exist) where it is false (desktop_wine_tests repeats this);
//  - RtlUpcaseUnicodeChar over all of U+0000..U+FFFF gave glibc's simple upper case (towupper
//    in C.UTF-8) exactly where that capital lower-cases back to the letter, and the letter
//    itself everywhere else: final sigma ς, long s ſ, dotless ı, micro sign µ, Dž ǅ and the Greek
//    symbol forms keep their form, and ß, the Kelvin sign, the Ohm sign, the Angstrom sign and İ
//    have no small or capital partner at all. A letter beyond U+FFFF (two UTF-16 units) is
//    compared as it is.
// A rule that lower-cased instead would join the Kelvin sign with k, the Ohm sign with ω, the
// Angstrom sign with å, ẞ with ß and İ with i; plain simple upper-casing would join ς with σ.
#pragma once

namespace desktoptest {

struct WineCaseRow {
    const char* onDisk;
    const char* asked;
    bool same;  ///< whether Wine opens the file `onDisk` for the name `asked`
};

inline constexpr WineCaseRow kWineCaseRows[] = {
    {"NERIVO.FDB", "nerivo.fdb", true},
    {"été", "ÉTÉ", true},
    {"ÿ", "Ÿ", true},
    {"σοφια.fdb", "ΣΟΦΙΑ.FDB", true},
    {"Ꭰ", "ꭰ", true},  // Cherokee: the capitals came first, the small letters later
    {"ა", "Ა", true},  // Georgian Mkhedruli and Mtavruli
    {"ｎｅｒｉｖｏ", "ＮＥＲＩＶＯ", true},
    {"σ", "Σ", true},
    {"ς", "Σ", false},  // final sigma
    {"ς", "σ", false},
    {"σοφιας.fdb", "ΣΟΦΙΑΣ.FDB", false},
    {"ß", "ẞ", false},
    {"ẞ", "ß", false},
    {"ß", "SS", false},
    {"\u212A", "k", false},  // Kelvin sign
    {"\u212A", "K", false},
    {"k", "\u212A", false},
    {"\u2126", "ω", false},  // Ohm sign
    {"\u2126", "Ω", false},
    {"\u212B", "å", false},  // Angstrom sign
    {"\u212B", "Å", false},
    {"İ", "i", false},
    {"i", "İ", false},
    {"ı", "I", false},
    {"µ", "Μ", false},  // micro sign, Greek capital mu
    {"µ", "μ", false},
    {"ſ", "S", false},
    {"ǅ", "Ǆ", false},
    {"ǅ", "ǆ", false},
    {"ϐ", "Β", false},
    {"𐐨", "𐐀", false},  // Deseret, beyond U+FFFF
};

}  // namespace desktoptest
