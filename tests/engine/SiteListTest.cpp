// Tests of the site list reader: how a slot is found in the INI file, what comes back for odd and
// broken files, and where the file lies under Wine.
#include "engine/SiteList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ScopedEnv.h"
#include "TempFolder.h"

namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

using engine::FindProfileValue;
using engine::kProfileBufferSize;
using engine::ReadProfileString;
using engine::SiteList;
using enginetest::ScopedEnv;
using enginetest::TempFolder;
using enginetest::WriteFile;

// The last byte of the buffer goes to the closing NUL, so this is the longest value a read may
// return. The length rows and the random test below both measure against it.
constexpr std::size_t kMaxValue = kProfileBufferSize - 1;

// Bytes that are not all the same, so that a cut at the wrong place or a shifted copy shows.
std::string Pattern(std::size_t size) {
    // The string gets its full size first, so the loop only overwrites; a size of 0 skips the loop
    // and gives an empty text.
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Steps of 7 visit all 26 letters before repeating, since 7 and 26 share no factor, and i
        // / 26 moves each further run of 26 by one letter. Index 0 gives 'a', 1 gives 'h', and 26
        // gives (182 + 1) % 26 = 1, so 'b' and not 'a' again. The text as a whole repeats only
        // after 676 bytes.
        text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    }
    return text;
}

// Gives each test a folder of its own and the path of a site list in it. The file itself is not
// created here, because several tests need that name free for a folder, a pipe, a link or nothing
// at all.
class SiteListFileTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to write to a
    // bare relative "User.ini".
    void SetUp() override { ASSERT_FALSE(folder_.path().empty()) << "mkdtemp failed"; }

    // Writes `content` as the site list and returns a reader for it.
    SiteList Write(const std::string& content) {
        // Tests may call this again to replace the file under a reader they already hold, and then
        // drop the returned one.
        WriteFile(file_, content);
        return SiteList(file_.string(), "");
    }

    // Must stay declared before file_, whose initializer reads folder_.path(); members are
    // initialized in order of declaration.
    TempFolder folder_{"sitelist-test"};
    fs::path file_ = folder_.path() / "User.ini";
};

// ---------------------------------------------------------------------------------------------
// One file, one slot, one expected value.

struct SlotCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    std::string name;
    // The exact bytes of the file. Rows that hold a NUL need the s suffix on their literal, since
    // a plain literal would end at the first NUL on its way into the string.
    std::string content;
    int slot;
    // An empty text here stands for a missing key as well as for an empty value, because ReadSlot
    // returns the same for both.
    std::string expected;
};

// Lets googletest print the name of a failing case instead of its content, which can be 100000
// bytes long or binary.
std::ostream& operator<<(std::ostream& out, const SlotCase& c) {
    return out << c.name;
}

// Builds the table at run time because many rows are put together from the strings below. The
// second bytes of the two pairs in cp949AsciiTrail, 0x41 and 0x61, are 'A' and 'a', so a reader
// that changed the case of a value byte by byte would turn one character into the other.
std::vector<SlotCase> SlotCases() {
    const std::string cp949Name =
        "D:\\\xB1\xE8\xB4\xEB\xC8\xA3\\\xC6\xC7\xB8\xC5.FDB";  // 김대호\판매
    // CP949 pairs whose second byte is an ASCII letter: "\x81\x41" is a Hangul syllable.
    const std::string cp949AsciiTrail = "C:\\\x81\x41\x81\x61\\db.fdb";
    const std::string utf8Name = "D:\\데이터\\판매 관리.fdb";
    // 3000 bytes are well over the limit of 2047, and its prefixes serve as the values just below,
    // at and above that limit.
    const std::string cut = Pattern(3000);

    // The length rows fix the order of the steps: blanks go first, then one pair of quotes, and
    // the cut comes last. A quoted value of 3000 letters is 3002 bytes in the file and gives the
    // first 2047 letters; cutting first would lose the closing quote and leave the opening one in
    // the result. A line with the bare key counts as a match with an empty value, so it hides a
    // later line that has one, just as an empty first duplicate does.
    return {
        // Which key is which slot.
        {"Slot1", "[User]\nData_Path_1=C:\\db\\one.fdb\n", 1, "C:\\db\\one.fdb"},
        {"Slot10", "[User]\nData_Path_10=server:/db/ten.fdb\n", 10, "server:/db/ten.fdb"},
        {"LeadingZeroIsNotSlot1", "[User]\nData_Path_01=zero\n", 1, ""},
        {"Slot1IsNotAPrefixOfSlot10", "[User]\nData_Path_10=ten\n", 1, ""},
        {"Slot1SkipsSlot11", "[User]\nData_Path_11=eleven\nData_Path_1=one\n", 1, "one"},
        {"Slot1SkipsLongerKey", "[User]\nData_Path_1x=bad\nData_Path_1=one\n", 1, "one"},
        {"IniPathKeysAreNotSlots", "[User]\nIni_Path_1=c:\\zelmora\\a.ini\nData_Path_1=db\n", 1,
         "db"},
        {"EmptySlotDoesNotEndList", "[User]\nData_Path_1=a\nData_Path_2=\nData_Path_5=e\n", 5, "e"},
        {"KeysInAnyOrder", "[User]\nData_Path_7=g\nData_Path_2=b\n", 2, "b"},

        // Case of section and key names.
        {"LowerCaseNames", "[user]\ndata_path_1=a\n", 1, "a"},
        {"UpperCaseNames", "[USER]\nDATA_PATH_1=a\n", 1, "a"},
        {"MixedCaseNames", "[uSeR]\ndAtA_pAtH_1=a\n", 1, "a"},
        {"ValueKeepsItsCase", "[User]\nData_Path_1=C:\\Db\\MiXeD.FDB\n", 1, "C:\\Db\\MiXeD.FDB"},

        // Empty values and lines that are not key=value.
        {"EmptyValue", "[User]\nData_Path_2=\n", 2, ""},
        {"OnlyBlanksAsValue", "[User]\nData_Path_2=  \t \n", 2, ""},
        {"KeyWithoutEquals", "[User]\nData_Path_1\n", 1, ""},
        {"KeyWithoutEqualsHidesLaterValue", "[User]\nData_Path_1\nData_Path_1=late\n", 1, ""},
        {"NameFollowedByTextWithoutEquals", "[User]\nData_Path_1 C:\\x.fdb\n", 1, ""},
        {"ValueKeepsFurtherEquals", "[User]\nData_Path_1=a=b=c\n", 1, "a=b=c"},
        {"CommentLineIsNotAKey", "[User]\n;Data_Path_1=commented\n", 1, ""},
        {"CommentLineThenKey", "[User]\n; Data_Path_1=old\nData_Path_1=new\n", 1, "new"},
        {"SemicolonInValueIsKept", "[User]\nData_Path_1=D:\\a;b.fdb ; note\n", 1,
         "D:\\a;b.fdb ; note"},

        // Blanks.
        {"BlanksAroundKeyAndValue", "[User]\n  Data_Path_1  =  C:\\a b\\c.fdb  \n", 1,
         "C:\\a b\\c.fdb"},
        {"TabsAroundKeyAndValue", "[User]\n\tData_Path_1\t=\tC:\\c.fdb\t\n", 1, "C:\\c.fdb"},
        {"BlanksAroundSectionHeader", "  [User]  \nData_Path_1=a\n", 1, "a"},
        {"BlanksInsideSectionBrackets", "[ User ]\nData_Path_1=a\n", 1, "a"},
        {"TabsInsideSectionBrackets", "[\tUser\t]\nData_Path_1=a\n", 1, "a"},
        {"BlankInsideSectionName", "[Us er]\nData_Path_1=a\n", 1, ""},
        {"TextAfterSectionHeader", "[User] ; workstation\nData_Path_1=a\n", 1, "a"},
        {"DosEndOfFileMarkIsTrimmed", "[User]\r\nData_Path_1=C:\\a.fdb\x1A", 1, "C:\\a.fdb"},

        // Quotes.
        {"DoubleQuotes", "[User]\nData_Path_1=\"abc\"\n", 1, "abc"},
        {"SingleQuotes", "[User]\nData_Path_1='abc'\n", 1, "abc"},
        {"QuotesKeepInnerBlanks", "[User]\nData_Path_1=\" a b \"\n", 1, " a b "},
        {"QuotesAfterBlanks", "[User]\nData_Path_1=  \"abc\"  \n", 1, "abc"},
        {"MixedQuotesStay", "[User]\nData_Path_1=\"abc'\n", 1, "\"abc'"},
        {"LoneQuoteStays", "[User]\nData_Path_1=\"\n", 1, "\""},
        {"LoneSingleQuoteStays", "[User]\nData_Path_1='\n", 1, "'"},
        {"EmptyQuotes", "[User]\nData_Path_1=\"\"\n", 1, ""},
        {"OnlyOnePairRemoved", "[User]\nData_Path_1=\"\"abc\"\"\n", 1, "\"abc\""},
        {"InnerQuoteStays", "[User]\nData_Path_1=\"a\"b\"\n", 1, "a\"b"},
        {"OpeningQuoteOnly", "[User]\nData_Path_1=\"abc\n", 1, "\"abc"},
        {"ClosingQuoteOnly", "[User]\nData_Path_1=abc\"\n", 1, "abc\""},

        // Length: the 2048-byte buffer holds 2047 bytes and the NUL.
        {"Value2046", "[User]\nData_Path_1=" + cut.substr(0, 2046) + "\n", 1, cut.substr(0, 2046)},
        {"Value2047", "[User]\nData_Path_1=" + cut.substr(0, 2047) + "\n", 1, cut.substr(0, 2047)},
        {"Value2048IsCut", "[User]\nData_Path_1=" + cut.substr(0, 2048) + "\n", 1,
         cut.substr(0, kMaxValue)},
        {"Value3000IsCut", "[User]\nData_Path_1=" + cut + "\n", 1, cut.substr(0, kMaxValue)},
        {"QuotedValueIsCutAfterQuotesGo", "[User]\nData_Path_1=\"" + cut + "\"\n", 1,
         cut.substr(0, kMaxValue)},
        {"Quoted2047FitsWhole", "[User]\nData_Path_1='" + cut.substr(0, 2047) + "'\n", 1,
         cut.substr(0, 2047)},
        {"BlanksDoNotCountTowardsLength",
         "[User]\nData_Path_1=" + std::string(3000, ' ') + cut.substr(0, 2047) + "\n", 1,
         cut.substr(0, 2047)},
        {"CutValueOnLastLineWithoutNewline", "[User]\nData_Path_1=" + cut, 1,
         cut.substr(0, kMaxValue)},

        // Lines much longer than the buffer.
        {"LongJunkLineBeforeSection", std::string(100000, 'x') + "\n[User]\nData_Path_1=a\n", 1,
         "a"},
        {"LongKeyNameDoesNotMatch", "[User]\nData_Path_1" + std::string(5000, 'x') + "=a\n", 1, ""},
        {"LongBlanksBeforeEquals",
         "[User]\nData_Path_1" + std::string(5000, ' ') + "=" + std::string(5000, '\t') + "a\n", 1,
         "a"},
        {"LongSectionName", "[" + std::string(10000, 'U') + "]\nData_Path_1=a\n", 1, ""},
        {"LongLineInsideSection",
         "[User]\nIni_Path_1=" + std::string(100000, 'y') + "\nData_Path_1=a\n", 1, "a"},

        // Code pages: the bytes come back as they are.
        {"Cp949Value", "[User]\r\nData_Path_1=" + cp949Name + "\r\n", 1, cp949Name},
        {"Cp949TrailBytesAreAsciiLetters", "[User]\nData_Path_1=" + cp949AsciiTrail + "\n", 1,
         cp949AsciiTrail},
        {"Cp949ValueInQuotes", "[User]\nData_Path_1=\"" + cp949Name + "\"\n", 1, cp949Name},
        {"Utf8Value", "[User]\nData_Path_1=" + utf8Name + "\n", 1, utf8Name},
        {"Utf8ValueAfterByteOrderMark", "\xEF\xBB\xBF[User]\nData_Path_1=" + utf8Name + "\n", 1,
         utf8Name},
        {"Cp949SectionBeforeUser", "[\xB1\xE8\xB4\xEB]\nData_Path_1=no\n[User]\nData_Path_1=yes\n",
         1, "yes"},

        // Sections.
        {"KeyInAnotherSection", "[Other]\nData_Path_1=a\n", 1, ""},
        {"KeyBeforeAnySection", "Data_Path_1=a\n[User]\nData_Path_2=b\n", 1, ""},
        {"KeyAfterUserSectionEnds", "[User]\nData_Path_2=b\n[Other]\nData_Path_1=a\n", 1, ""},
        {"UserAfterOtherSections", "[Other]\nData_Path_1=x\n[More]\n[User]\nData_Path_1=a\n", 1,
         "a"},
        {"SectionNameIsNotAPrefix", "[Users]\nData_Path_1=a\n", 1, ""},
        {"NoSectionAtAll", "Data_Path_1=a\n", 1, ""},
        {"BracketLineWithoutCloseIsNoHeader", "[User]\n[Broken\nData_Path_1=a\n", 1, "a"},
        {"EmptySectionName", "[]\nData_Path_1=a\n[User]\n", 1, ""},

        // Duplicates: the first section of the name is searched, the first key wins.
        {"FirstDuplicateKeyWins", "[User]\nData_Path_1=first\nData_Path_1=second\n", 1, "first"},
        {"FirstKeyWinsAcrossCase", "[User]\nDATA_PATH_1=first\ndata_path_1=second\n", 1, "first"},
        {"FirstDuplicateSectionWins", "[User]\nData_Path_1=first\n[User]\nData_Path_1=second\n", 1,
         "first"},
        {"SecondDuplicateSectionIsNotSearched",
         "[User]\nData_Path_1=first\n[Other]\n[user]\nData_Path_2=second\n", 2, ""},
        {"EmptyFirstDuplicateKeyWins", "[User]\nData_Path_1=\nData_Path_1=second\n", 1, ""},

        // Line ends.
        {"CrLf", "[User]\r\nData_Path_1=a\r\nData_Path_2=b\r\n", 1, "a"},
        {"CrLfLastKey", "[User]\r\nData_Path_1=a\r\nData_Path_2=b\r\n", 2, "b"},
        {"Lf", "[User]\nData_Path_1=a\nData_Path_2=b\n", 2, "b"},
        {"LoneCr", "[User]\rData_Path_1=a\rData_Path_2=b\r", 1, "a"},
        {"LoneCrLastKey", "[User]\rData_Path_1=a\rData_Path_2=b", 2, "b"},
        {"MixedLineEnds", "[User]\r\nData_Path_1=a\nData_Path_2=b\rData_Path_3=c\r\n", 3, "c"},
        {"NoFinalNewline", "[User]\nData_Path_1=a", 1, "a"},
        {"NoFinalNewlineAfterQuote", "[User]\nData_Path_1=\"a\"", 1, "a"},
        {"NoFinalNewlineEmptyValue", "[User]\nData_Path_1=", 1, ""},
        {"HeaderWithoutNewlineOnly", "[User]", 1, ""},
        {"BlankLinesBetween", "\n\n[User]\n\n\r\n  \nData_Path_1=a\n\n", 1, "a"},

        // Byte order mark.
        {"ByteOrderMark", "\xEF\xBB\xBF[User]\r\nData_Path_1=a\r\n", 1, "a"},
        {"ByteOrderMarkThenBlankLine", "\xEF\xBB\xBF\r\n[User]\r\nData_Path_1=a\r\n", 1, "a"},
        {"OnlyByteOrderMark", "\xEF\xBB\xBF", 1, ""},
        {"ByteOrderMarkNotAtStart", "\n\xEF\xBB\xBF[User]\nData_Path_1=a\n", 1, ""},

        // Binary bytes.
        {"NulEndsValue", "[User]\nData_Path_1=C:\\a.fdb\0junk\n"s, 1, "C:\\a.fdb"},
        {"NulRightAfterEquals", "[User]\nData_Path_1=\0C:\\a.fdb\n"s, 1, ""},
        {"NulLinesAround", "\0\0\0\n[User]\n\0\nData_Path_1=a\n\0"s, 1, "a"},
        {"NulInsideKeyName", "[User]\nData_\0Path_1=a\n"s, 1, ""},
        {"HighBytesAndControls",
         "\xFF\xFE\x80\x01\x02\x7F\n\x1B[User\xFF]\nData_Path_1=no\n[User]\nData_Path_1=yes\n", 1,
         "yes"},
        {"EmptyFile", "", 1, ""},
        {"OnlyNewlines", "\n\r\n\r\r\n", 1, ""},
    };
}

// WithParamInterface adds just the parameter. TestWithParam would bring a second ::testing::Test
// base next to the one that SiteListFileTest already has.
class SiteListSlotTest : public SiteListFileTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SiteListSlotTest, ReadsSlotFromFile) {
    const SlotCase& c = GetParam();
    // Each case runs in a new fixture with its own folder, so no row can see the file of another.
    const SiteList list = Write(c.content);
    EXPECT_EQ(list.ReadSlot(c.slot), c.expected);
}

// The generator puts the case name in place of the default index, so a single row can be picked
// with a test filter. googletest stops the program at startup if two rows share a name.
INSTANTIATE_TEST_SUITE_P(Cases, SiteListSlotTest, ::testing::ValuesIn(SlotCases()),
                         [](const ::testing::TestParamInfo<SlotCase>& info) {
                             return info.param.name;
                         });

// ---------------------------------------------------------------------------------------------
// Whole lists.

TEST_F(SiteListFileTest, OnlySlotThreeSetLeavesNineEmptySlots) {
    // Ini_Path_1 stands in the same section, so slot 1 would come back filled if the reader looked
    // at the number alone and not at the whole key.
    const SiteList list =
        Write("[User]\r\nIni_Path_1=c:\\zelmora\\z.ini\r\nData_Path_3=D:\\three.fdb\r\n");
    for (int slot = SiteList::kFirstSlot; slot <= SiteList::kLastSlot; ++slot) {
        EXPECT_EQ(list.ReadSlot(slot), slot == 3 ? "D:\\three.fdb" : "") << "slot " << slot;
    }
}

TEST_F(SiteListFileTest, EachSlotReadsItsOwnKey) {
    std::string content = "[User]\n";
    // Counting down from 12 puts Data_Path_12, Data_Path_11 and Data_Path_10 ahead of Data_Path_1.
    // A lookup that compared only the start of a key would return "db12" for slot 1.
    for (int slot = SiteList::kLastSlot + 2; slot >= 0; --slot) {
        content += "Data_Path_" + std::to_string(slot) + "=db" + std::to_string(slot) + "\n";
    }
    const SiteList list = Write(content);
    for (int slot = SiteList::kFirstSlot; slot <= SiteList::kLastSlot; ++slot) {
        EXPECT_EQ(list.ReadSlot(slot), "db" + std::to_string(slot)) << "slot " << slot;
    }
}

TEST_F(SiteListFileTest, SlotsOutsideOneToTenAreEmpty) {
    // The keys for 0, 11 and -1 are really there, so an empty answer for those slots comes from
    // the range rule and not from a missing key.
    const SiteList list = Write(
        "[User]\nData_Path_0=zero\nData_Path_11=eleven\nData_Path_-1=minus\nData_Path_1=one\n");
    // -2147483647 - 1 is the smallest int. It is written as a difference because 2147483648 does
    // not fit an int before the minus sign is applied.
    for (int slot : {0, -1, 11, 12, 100, -2147483647 - 1, 2147483647}) {
        EXPECT_EQ(list.ReadSlot(slot), "") << "slot " << slot;
    }
    // Shows that the file could be read, without which the empty answers above would prove
    // nothing.
    EXPECT_EQ(list.ReadSlot(1), "one");
}

// ---------------------------------------------------------------------------------------------
// Files that cannot be read: always the empty text, never an error.

TEST_F(SiteListFileTest, MissingFileGivesEmptySlots) {
    // Built directly and not through Write, so nothing exists at this path when the slots are
    // read.
    const SiteList list(file_.string(), "");
    for (int slot = SiteList::kFirstSlot; slot <= SiteList::kLastSlot; ++slot) {
        EXPECT_EQ(list.ReadSlot(slot), "") << "slot " << slot;
    }
    // Here the parent folders are missing too, and the next check passes no file name at all; both
    // must end in the same empty text.
    EXPECT_EQ(SiteList((folder_.path() / "no" / "such" / "User.ini").string(), "").ReadSlot(1), "");
    EXPECT_EQ(SiteList("", "").ReadSlot(1), "");
}

TEST_F(SiteListFileTest, FolderInPlaceOfFileGivesEmptySlot) {
    // On Linux a folder can be opened for reading and only the read itself fails, so a reader that
    // checks the open alone would not be enough.
    fs::create_directory(file_);
    // The file inside bears the name of the key and holds a valid list, so anything picked up from
    // within the folder would show as "inside".
    WriteFile(file_ / "Data_Path_1", "[User]\nData_Path_1=inside\n");
    EXPECT_EQ(SiteList(file_.string(), "").ReadSlot(1), "");
}

TEST_F(SiteListFileTest, UnreadableFileGivesEmptySlot) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root: file permissions do not stop root from reading";
    }
    // The first read proves that the list is good. The empty text after the permissions are taken
    // away can then only come from the refused access.
    const SiteList list = Write("[User]\nData_Path_1=secret\n");
    ASSERT_EQ(list.ReadSlot(1), "secret");
    // Takes the rights from the file and not from the folder, so the entry can still be removed
    // afterwards.
    fs::permissions(file_, fs::perms::none);
    EXPECT_EQ(list.ReadSlot(1), "");
}

TEST_F(SiteListFileTest, NamedPipeGivesEmptySlotWithoutWaiting) {
    // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
    // does here. A reader that opened it the plain way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    EXPECT_EQ(SiteList(file_.string(), "").ReadSlot(1), "");
}

TEST_F(SiteListFileTest, SymbolicLinkToFileIsFollowed) {
    // The target has a different name from the link, so the value can only be reached by following
    // the link. A check for a regular file has to look at the target and not at the link itself.
    const fs::path target = folder_.path() / "real.ini";
    WriteFile(target, "[User]\nData_Path_1=linked\n");
    fs::create_symlink(target, file_);
    EXPECT_EQ(SiteList(file_.string(), "").ReadSlot(1), "linked");
}

TEST_F(SiteListFileTest, FolderWithHangulNameIsRead) {
    // The folder name has a blank as well as Hangul, and it reaches the reader as the plain bytes
    // of the path.
    const fs::path folder = folder_.path() / "젤모라 설정";
    fs::create_directory(folder);
    WriteFile(folder / "User.ini", "[User]\nData_Path_1=D:\\판매.fdb\n");
    EXPECT_EQ(SiteList((folder / "User.ini").string(), "").ReadSlot(1), "D:\\판매.fdb");
}

// ---------------------------------------------------------------------------------------------
// Nothing is kept between calls.

TEST_F(SiteListFileTest, RewrittenFileIsReadAfresh) {
    // One reader serves the whole test while the file changes under it. The two asserts make sure
    // that it has read both slots before, so anything it kept would show up in the later checks.
    const SiteList list = Write("[User]\nData_Path_1=AAAA\nData_Path_2=keep\n");
    ASSERT_EQ(list.ReadSlot(1), "AAAA");
    ASSERT_EQ(list.ReadSlot(2), "keep");

    // Same size, written within the same second: a cache keyed on size or time would miss it.
    Write("[User]\nData_Path_1=BBBB\nData_Path_2=keep\n");
    EXPECT_EQ(list.ReadSlot(1), "BBBB");

    // The key is gone but the section and the other slot remain, so the old "BBBB" must not
    // survive as a fallback.
    Write("[User]\nData_Path_2=keep\n");
    EXPECT_EQ(list.ReadSlot(1), "");

    // Slot 2 has held "keep" in each version so far. With the file removed it must turn empty, and
    // the next write must bring it back through the same reader.
    fs::remove(file_);
    EXPECT_EQ(list.ReadSlot(2), "");

    Write("[User]\nData_Path_2=back\n");
    EXPECT_EQ(list.ReadSlot(2), "back");
}

// ---------------------------------------------------------------------------------------------
// Garbage in, no crash and the rules still hold.

// A small deterministic generator, so that every run reads the same bytes.
class Bytes {
  public:
    explicit Bytes(std::uint32_t seed) : state_(seed) {}
    // A linear congruential step that relies on unsigned arithmetic wrapping at 32 bits. Factor
    // and increment are both odd, so the lowest bit of the state merely alternates between 0 and
    // 1; the shift drops the eight lowest bits and leaves a number below 2^24.
    std::uint32_t Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    // Takes one step of the generator per byte, so the size asked for also decides what later
    // calls return. Adding a call anywhere in a test changes all input after it.
    std::string Random(std::size_t size) {
        std::string text(size, '\0');
        for (char& c : text) {
            c = static_cast<char>(Next() & 0xFF);
        }
        return text;
    }

  private:
    std::uint32_t state_;
};

TEST_F(SiteListFileTest, BinaryGarbageAroundTheSectionDoesNotHideIt) {
    Bytes bytes(12345);
    // 256 KiB of bytes that are the same in each run, so a failure here can be repeated.
    const std::string garbage = bytes.Random(256 * 1024);
    // The line break after the first block ends whatever line the garbage left open, so that
    // [User] starts a line of its own. The [x] header closes the section again, which keeps a
    // chance key in the second block out of it.
    const SiteList list =
        Write(garbage + "\n[User]\nData_Path_1=C:\\db.fdb\nData_Path_2=" + "\n[x]\n" + garbage);
    EXPECT_EQ(list.ReadSlot(1), "C:\\db.fdb");
    // The value of Data_Path_2 ends at its line break; reading on would give "[x]".
    EXPECT_EQ(list.ReadSlot(2), "");
}

TEST_F(SiteListFileTest, HugeFileIsSearchedToTheEnd) {
    std::string content;
    // Leaves room beyond the 40 MiB at which the loop stops. The loop overshoots by less than one
    // line of 11 + 200 + 2 = 213 bytes, so the text is never moved while it grows.
    content.reserve(48u << 20);
    content += "[Other]\r\n";
    const std::string line = "Ini_Path_1=" + Pattern(200) + "\r\n";
    while (content.size() < (40u << 20)) {
        content += line;
    }
    // The section begins past the first 40 MiB, so any smaller limit on how much is read would
    // lose slot 4.
    content += "[User]\r\nData_Path_4=D:\\last.fdb\r\n";
    const SiteList list = Write(content);
    EXPECT_EQ(list.ReadSlot(4), "D:\\last.fdb");
    EXPECT_EQ(list.ReadSlot(1), "");
}

// Random files built from the pieces that matter to the parser. Whatever the bytes, a value never
// spans a line, never holds a NUL and never exceeds the buffer.
TEST(FindProfileValueTest, RandomInputKeepsValueWithinOneLineAndTheBuffer) {
    // Whole headers, keys and quotes are in the list because purely random bytes would hardly ever
    // form them, and the parser would then seldom reach a value. The 3000 letters bring the cut
    // into play, and the NUL piece needs its s suffix to be one byte long and not empty.
    const std::vector<std::string> pieces = {"[User]",
                                             "[user ]",
                                             "[Other]",
                                             "[",
                                             "]",
                                             "Data_Path_1",
                                             "data_path_1",
                                             "=",
                                             "\"",
                                             "'",
                                             " ",
                                             "\t",
                                             "\r",
                                             "\n",
                                             "\r\n",
                                             "\0"s,
                                             "\xEF\xBB\xBF",
                                             "\xB1\xE8",
                                             ";",
                                             "\x1A",
                                             std::string(3000, 'v')};
    Bytes bytes(777);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Gives 0 to 39 pieces, so empty input occurs too. With seed 777 the first step yields
        // 9012656, and 9012656 % 40 makes 16 pieces for round 0.
        const std::size_t count = bytes.Next() % 40;
        for (std::size_t i = 0; i < count; ++i) {
            // About one piece in four is a run of 0 to 7 random bytes, which puts noise inside
            // names, quotes and line ends.
            text += (bytes.Next() % 4 == 0) ? bytes.Random(bytes.Next() % 8)
                                            : pieces[bytes.Next() % pieces.size()];
        }
        const std::string value = FindProfileValue(text, "User", "Data_Path_1");
        // Stops at the first bad round. Its number is enough to find the input again, since the
        // seed is fixed.
        ASSERT_LE(value.size(), kMaxValue) << "round " << round;
        // The NUL is added as a character because a plain literal would end before it, and the
        // search would then miss it.
        ASSERT_EQ(value.find_first_of("\r\n"s + '\0'), std::string::npos) << "round " << round;
    }
}

// The lookup works on memory as on a file, and on any section and key.
TEST(FindProfileValueTest, FindsAnySectionAndKey) {
    // "top" stands before the first header and "Language" has blanks around its equals sign, which
    // the checks below make use of.
    const std::string text = "top=level\n[Setup]\nLanguage = ko\n[User]\nData_Path_1=a\n";
    EXPECT_EQ(FindProfileValue(text, "Setup", "language"), "ko");
    EXPECT_EQ(FindProfileValue(text, "User", "Data_Path_1"), "a");
    EXPECT_EQ(FindProfileValue(text, "User", "Language"), "");
    // Blanks around the names asked for are ignored, as they are around the names in the text.
    EXPECT_EQ(FindProfileValue(text, " Setup ", " Language "), "ko");
    // Lines before the first header form the section without a name.
    EXPECT_EQ(FindProfileValue(text, "", "top"), "level");
    // A line ahead of the first header does not carry over into the section that follows it.
    EXPECT_EQ(FindProfileValue(text, "Setup", "top"), "");
}

TEST_F(SiteListFileTest, ReadProfileStringReadsTheFileEachCall) {
    // Both versions of the file have the same length, and no reader object stands between the
    // calls, so the second answer must come from a new read.
    WriteFile(file_, "[Setup]\nLanguage=ko\n");
    EXPECT_EQ(ReadProfileString(file_.string(), "setup", "LANGUAGE"), "ko");
    WriteFile(file_, "[Setup]\nLanguage=en\n");
    EXPECT_EQ(ReadProfileString(file_.string(), "setup", "LANGUAGE"), "en");
    // Passing the folder itself gives the empty text, as it does through SiteList.
    EXPECT_EQ(ReadProfileString(folder_.path().string(), "Setup", "Language"), "");
}

}  // namespace
