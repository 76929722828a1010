// Tests of how a site list name becomes the name the client is given: decoding from the
// application's code page, the forms passed on or refused, and the mapping of local Windows
// paths into a Wine prefix laid out as Wine lays it out.
#include "engine/DatabaseName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using engine::DatabaseNameError;

const char kUndecodable[] = "이름이 UTF-8도 CP949도 아니어서 읽을 수 없습니다";
const char kRelative[] =
    "상대 경로는 현재 폴더에 따라 달라지므로 쓸 수 없습니다. C:\\… 형식의 전체 경로를 "
    "적으십시오";
const char kUnc[] = "\\\\서버\\공유 형식의 네트워크 경로는 Windows에서만 쓸 수 있습니다";

// The reason a call throws DatabaseNameError with, and the name it lists; nullopt (and a test
// failure) when it does not throw.
template <typename Call>
std::optional<std::pair<std::string, std::string>> Refusal(Call call) {
    try {
        const auto result = call();
        ADD_FAILURE() << "not refused; gave " << ::testing::PrintToString(result);
    } catch (const DatabaseNameError& error) {
        return std::make_pair(std::string(error.what()), error.listed());
    }
    return std::nullopt;
}

// ---- The code page ----------------------------------------------------------------------------

struct DecodeCase {
    const char* label;
    std::string bytes;
    std::string expected;
};

class DecodeSiteListValue : public ::testing::TestWithParam<DecodeCase> {};

INSTANTIATE_TEST_SUITE_P(
    Values, DecodeSiteListValue,
    ::testing::Values(
        DecodeCase{"ascii", "C:\\zelmora\\DATA\\NERIVO.FDB", "C:\\zelmora\\DATA\\NERIVO.FDB"},
        DecodeCase{"utf8_stays", "C:\\zelmora\\부산\\x.fdb", "C:\\zelmora\\부산\\x.fdb"},
        // UTF-8 that is also valid CP949 (the bytes of 본점 read as CP949 give 蹂몄젏), as a
        // site list saved by a Linux editor holds it: it stays as it is.
        DecodeCase{"utf8_also_cp949", "C:\\zelmora\\본점\\x.fdb", "C:\\zelmora\\본점\\x.fdb"},
        DecodeCase{"utf8_also_cp949_remote", "본사:D:\\창고\\x.fdb", "본사:D:\\창고\\x.fdb"},
        DecodeCase{"cp949_hangul", "C:\\zelmora\\\xBA\xCE\xBB\xEA\\x.fdb",
                   "C:\\zelmora\\부산\\x.fdb"},
        // A syllable that only CP949's extension (not EUC-KR) codes.
        DecodeCase{"cp949_extension", "\x8C\x63.fdb", "똠.fdb"},
        DecodeCase{"cp949_remote", "\xBC\xAD\xB9\xF6:D:\\\xB5\xA5\xC0\xCC\xC5\xCD\\x.fdb",
                   "서버:D:\\데이터\\x.fdb"},
        // Byte strings of the UTF-8 pattern that a strict decoder refuses, but that are CP949:
        // an overlong '/' (C0 AF) and 'a' (C1 A1), a surrogate pair written as two 3-byte forms
        // (ED A1 is CP949's U+F9F7, a compatibility ideograph), a value above U+10FFFF.
        DecodeCase{"overlong_2_byte_cp949", "C:\\zelmora\xC0\xAF..\xC0\xAFx.fdb",
                   "C:\\zelmora유..유x.fdb"},
        DecodeCase{"overlong_a_cp949", "\xC1\xA1.fdb", "점.fdb"},
        DecodeCase{"surrogate_pair_cp949", "\xED\xA1\xB0\xED\xB0\xB0.fdb",
                   "\xEF\xA7\xB7"
                   "고같.fdb"},
        DecodeCase{"above_10ffff_cp949", "\xF4\xA1\xB0\xB0.fdb", "責같.fdb"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_P(DecodeSiteListValue, GivesUtf8) {
    EXPECT_EQ(engine::DecodeSiteListValue(GetParam().bytes), GetParam().expected);
}

TEST(DecodeSiteListValueRefusal, BytesThatAreNeitherUtf8NorCp949AreShownEscaped) {
    const struct {
        std::string bytes;
        std::string listed;
    } cases[] = {
        {"C:\\\xFF\xFE.fdb", "C:\\\\xFF\\xFE.fdb"},
        // A name cut inside a double-byte character.
        {"x\xBA", "x\\xBA"},
        // Of the UTF-8 pattern but refused by a strict decoder, and not CP949 either: overlong
        // 3- and 4-byte forms of '/', a lone surrogate, a value above U+10FFFF.
        {"C:\\\xE0\x80\xAFx.fdb", "C:\\\\xE0\\x80\\xAFx.fdb"},
        {"C:\\\xF0\x80\x80\xAFx.fdb", "C:\\\\xF0\\x80\\x80\\xAFx.fdb"},
        {"\xED\xA0\x80.fdb", "\\xED\\xA0\\x80.fdb"},
        {"\xF4\x90\x80\x80.fdb", "\\xF4\\x90\\x80\\x80.fdb"},
    };
    for (const auto& c : cases) {
        const auto refusal = Refusal([&] { return engine::DecodeSiteListValue(c.bytes); });
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->first, kUndecodable);
        EXPECT_EQ(refusal->second, c.listed);
    }
}

// ---- Forms passed on, and forms refused -------------------------------------------------------

struct FormCase {
    const char* label;
    std::string value;
    std::string listed;
    std::string target;  // what the client is given; empty when refused
    std::string reason;  // why it is refused
};

class ResolveForm : public ::testing::TestWithParam<FormCase> {};

INSTANTIATE_TEST_SUITE_P(
    Forms, ResolveForm,
    ::testing::Values(
        // Names of a file on a server: the server's own path, passed byte for byte.
        FormCase{"host_port", "localhost/3050:/srv/nerivo.fdb", "localhost/3050:/srv/nerivo.fdb",
                 "localhost/3050:/srv/nerivo.fdb", ""},
        FormCase{"host_windows_path", "192.168.0.10:D:\\zelmora\\DATA\\BRANCH.FDB",
                 "192.168.0.10:D:\\zelmora\\DATA\\BRANCH.FDB",
                 "192.168.0.10:D:\\zelmora\\DATA\\BRANCH.FDB", ""},
        FormCase{"two_letter_host", "db:C:\\x.fdb", "db:C:\\x.fdb", "db:C:\\x.fdb", ""},
        FormCase{"inet", "inet://db:3050//srv/x.fdb", "inet://db:3050//srv/x.fdb",
                 "inet://db:3050//srv/x.fdb", ""},
        FormCase{"inet4_upper", "INET4://10.0.0.1/x.fdb", "INET4://10.0.0.1/x.fdb",
                 "INET4://10.0.0.1/x.fdb", ""},
        FormCase{"inet6", "inet6://[::1]/x.fdb", "inet6://[::1]/x.fdb", "inet6://[::1]/x.fdb", ""},
        FormCase{"ipv6_brackets", "[fe80::1]/3050:C:\\x.fdb", "[fe80::1]/3050:C:\\x.fdb",
                 "[fe80::1]/3050:C:\\x.fdb", ""},
        FormCase{"cp949_remote", "\xBC\xAD\xB9\xF6:D:\\\xB5\xA5\xC0\xCC\xC5\xCD\\x.fdb",
                 "서버:D:\\데이터\\x.fdb", "서버:D:\\데이터\\x.fdb", ""},
        FormCase{"unix_path", "/srv/firebird/nerivo.fdb", "/srv/firebird/nerivo.fdb",
                 "/srv/firebird/nerivo.fdb", ""},
        FormCase{"alias", "employee", "employee", "employee", ""},
        // Connections that exist only on Windows.
        FormCase{"xnet", "xnet://nerivo.fdb", "xnet://nerivo.fdb", "",
                 "xnet:// 연결은 Windows에서만 쓸 수 있습니다"},
        FormCase{"wnet_upper", "WNET://srv/x.fdb", "WNET://srv/x.fdb", "",
                 "wnet:// 연결은 Windows에서만 쓸 수 있습니다"},
        FormCase{"unc", "\\\\server\\share\\x.fdb", "\\\\server\\share\\x.fdb", "", kUnc},
        FormCase{"unc_mixed", "\\/server/share/x.fdb", "\\/server/share/x.fdb", "", kUnc},
        // Paths whose file depends on a current folder.
        FormCase{"drive_relative", "C:nerivo.fdb", "C:nerivo.fdb", "",
                 "드라이브 문자 뒤에 \\가 없는 경로는 그 드라이브의 현재 폴더에 따라 "
                 "달라지므로 쓸 수 없습니다. C:\\… 형식의 전체 경로를 적으십시오"},
        FormCase{"drive_alone", "d:", "d:", "",
                 "드라이브 문자 뒤에 \\가 없는 경로는 그 드라이브의 현재 폴더에 따라 "
                 "달라지므로 쓸 수 없습니다. d:\\… 형식의 전체 경로를 적으십시오"},
        FormCase{"relative_windows", "DATA\\NERIVO.FDB", "DATA\\NERIVO.FDB", "", kRelative},
        FormCase{"relative_unix", "data/nerivo.fdb", "data/nerivo.fdb", "", kRelative},
        FormCase{"root_of_current_drive", "\\zelmora\\x.fdb", "\\zelmora\\x.fdb", "", kRelative}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_P(ResolveForm, PassesOnOrRefuses) {
    const FormCase& c = GetParam();
    if (c.target.empty()) {
        const auto refusal = Refusal(
            [&] { return engine::ResolveDatabaseName(c.value, "/nonexistent-prefix").target; });
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->first, c.reason);
        EXPECT_EQ(refusal->second, c.listed);
    } else {
        const engine::DatabaseName name =
            engine::ResolveDatabaseName(c.value, "/nonexistent-prefix");
        EXPECT_EQ(name.listed, c.listed);
        EXPECT_EQ(name.target, c.target);
    }
}

// ---- Local Windows paths in a Wine prefix ------------------------------------------------------

// A Wine prefix laid out as wineboot lays it out (dosdevices/c: -> ../drive_c, z: -> /), with
// the application's folders in it, in a fresh temporary folder.
class WinePrefixLayout : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "wine-layout-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Compared with canonical paths below.
        prefix_ = fs::canonical(pattern).string();
        drive_c_ = prefix_ + "/drive_c";
        for (const char* folder : {"zelmora/Data/부산", "zelmora/ÉTÉ", "dup/AB", "dup/ab"}) {
            fs::create_directories(fs::path(drive_c_) / folder);
        }
        for (const char* file : {"zelmora/Data/S1.fdb", "zelmora/Data/부산/B.fdb",
                                 "zelmora/ÉTÉ/x.fdb", "dup/AB/x.fdb", "dup/ab/x.fdb"}) {
            std::ofstream(fs::path(drive_c_) / file) << "x";
        }
        fs::create_directories(prefix_ + "/dosdevices");
        fs::create_directory_symlink("../drive_c", prefix_ + "/dosdevices/c:");
        fs::create_directory_symlink("/", prefix_ + "/dosdevices/z:");
        fs::create_directory_symlink("/nonexistent-drive", prefix_ + "/dosdevices/e:");
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(prefix_, ignored);
    }

    // The prefix's own path written as a Windows path below Z:.
    std::string OnDriveZ(const std::string& unixPath) const {
        std::string path = "Z:" + unixPath;
        for (char& c : path) {
            if (c == '/')
                c = '\\';
        }
        return path;
    }

    std::string prefix_;
    std::string drive_c_;
};

TEST_F(WinePrefixLayout, MapsAsWineOpens) {
    const std::string s1 = drive_c_ + "/zelmora/Data/S1.fdb";
    const struct {
        std::string windowsPath;
        std::string expected;
    } cases[] = {
        {"C:\\zelmora\\Data\\S1.fdb", s1},
        {"c:\\ZELMORA\\data\\s1.FDB", s1},
        {"C:/zelmora\\DATA/S1.fdb", s1},
        {"C:\\\\zelmora\\.\\data\\..\\Data\\\\s1.fdb", s1},
        {"C:\\..\\..\\zelmora\\data\\s1.fdb", s1},
        // ".." takes the only component, back to the drive's root, and stops there.
        {"C:\\zelmora\\..\\x.fdb", drive_c_ + "/x.fdb"},
        {"C:\\..\\x.fdb", drive_c_ + "/x.fdb"},
        {"C:\\zelmora.\\data\\s1.fdb. . ", s1},
        {OnDriveZ(drive_c_) + "\\ZELMORA\\data\\S1.FDB", s1},
        {"C:\\ZELMORA\\DATA\\부산\\b.fdb", drive_c_ + "/zelmora/Data/부산/B.fdb"},
        {"C:\\zelmora\\été\\X.FDB", drive_c_ + "/zelmora/ÉTÉ/x.fdb"},
        // An exact match wins over entries that differ in case only.
        {"C:\\dup\\ab\\X.FDB", drive_c_ + "/dup/ab/x.fdb"},
        // From the first missing component on, the path stays as written: never another file.
        {"C:\\zelmora\\NoSuch\\Data\\s1.fdb", drive_c_ + "/zelmora/NoSuch/Data/s1.fdb"},
        {"C:\\zelmora\\Data\\S1.fdb\\", s1 + "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::MapWindowsPath(c.windowsPath, prefix_), c.expected) << c.windowsPath;
    }
}

TEST_F(WinePrefixLayout, RefusesWhatItCannotMapWithTheReason) {
    const struct {
        std::string windowsPath;
        std::string reason;
    } cases[] = {
        {"C:\\dup\\Ab\\x.fdb", "\"Ab\"이(가) 대소문자만 다른 " + drive_c_ + "/dup/AB와(과) " +
                                   drive_c_ + "/dup/ab 중 어느 것인지 알 수 없습니다"},
        {"D:\\x.fdb", "D: 드라이브가 Wine 접두사에 연결되어 있지 않거나 그 폴더가 없습니다: " +
                          prefix_ + "/dosdevices/d:"},
        {"e:\\x.fdb", "E: 드라이브가 Wine 접두사에 연결되어 있지 않거나 그 폴더가 없습니다: " +
                          prefix_ + "/dosdevices/e:"},
        {"C:\\zelmora\\a*b.fdb",
         "경로의 \"a*b.fdb\"에 Windows 파일 이름에 쓸 수 없는 문자가 있습니다"},
        {"C:\\zelmora\\a:b.fdb",
         "경로의 \"a:b.fdb\"에 Windows 파일 이름에 쓸 수 없는 문자가 있습니다"},
    };
    for (const auto& c : cases) {
        const auto refusal =
            Refusal([&] { return engine::MapWindowsPath(c.windowsPath, prefix_); });
        ASSERT_TRUE(refusal) << c.windowsPath;
        EXPECT_EQ(refusal->first, c.reason);
        EXPECT_EQ(refusal->second, c.windowsPath);
    }
}

// A prefix without dosdevices (made by hand, not by Wine) has drive C: only.
TEST_F(WinePrefixLayout, WithoutDosDevicesOnlyCIsDriveC) {
    fs::remove_all(prefix_ + "/dosdevices");

    EXPECT_EQ(engine::MapWindowsPath("c:\\ZELMORA\\DATA\\S1.FDB", prefix_),
              drive_c_ + "/zelmora/Data/S1.fdb");
    const auto refusal = Refusal([&] { return engine::MapWindowsPath("Z:\\tmp\\x.fdb", prefix_); });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->first, "Wine 접두사 " + prefix_ +
                                  "에 dosdevices 폴더가 없어 Z: 드라이브를 찾을 수 없습니다 (C: "
                                  "드라이브만 drive_c로 찾습니다)");
}

// The client reads a ':' as the end of a host name, so a mapped path must hold none.
TEST_F(WinePrefixLayout, APrefixWithAColonIsRefused) {
    const std::string colonPrefix = prefix_ + "/a:b";
    fs::create_directories(colonPrefix + "/drive_c");

    const auto refusal = Refusal([&] { return engine::MapWindowsPath("C:\\x.fdb", colonPrefix); });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->first, "변환한 경로 " + colonPrefix +
                                  "/drive_c/x.fdb에 ':'가 있어 Firebird 클라이언트가 호스트 "
                                  "이름으로 읽습니다");
}

TEST_F(WinePrefixLayout, ResolveMapsADecodedLocalPath) {
    const engine::DatabaseName name =
        engine::ResolveDatabaseName("C:\\ZELMORA\\DATA\\\xBA\xCE\xBB\xEA\\B.FDB", prefix_);
    EXPECT_EQ(name.listed, "C:\\ZELMORA\\DATA\\부산\\B.FDB");
    EXPECT_EQ(name.target, drive_c_ + "/zelmora/Data/부산/B.fdb");
}

}  // namespace
