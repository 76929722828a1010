// Tests of where the site list is looked for: WINEPREFIX, ~/.wine and the prefix folders of the
// Wine managers, laid out in a fake home folder; the letter case of its folders and name; and
// the message when there is none.
#include "engine/SiteListLocations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "ScopedEnv.h"
#include "TempFolder.h"
#include "desktop/UserAccount.h"
#include "engine/DatabaseName.h"

namespace {

namespace fs = std::filesystem;

using engine::FindSiteLists;
using engine::FoundSiteList;
using engine::SiteListEnvironment;
using engine::SiteListSearch;
using enginetest::ScopedEnv;
using enginetest::TempFolder;

// What the user is told was looked in when WINEPREFIX is unset, for the home folder $ROOT/home.
const std::vector<std::string> kHomePlaces = {
    "$ROOT/home/.wine/drive_c/zelmora/User.ini",
    "$ROOT/home/.local/share/bottles/bottles/*/drive_c/zelmora/User.ini",
    "$ROOT/home/.var/app/com.usebottles.bottles/data/bottles/bottles/*/drive_c/zelmora/User.ini",
    "$ROOT/home/.cxoffice/*/drive_c/zelmora/User.ini",
    "$ROOT/home/.PlayOnLinux/wineprefix/*/drive_c/zelmora/User.ini",
    "$ROOT/home/Games/*/drive_c/zelmora/User.ini",
};

// One layout of files and folders below $ROOT (the home folder is $ROOT/home), the environment,
// and what the search must give. A name ending in "/" is made as a folder, any other as a site
// list file. Every path may start with $ROOT.
struct PlacesCase {
    std::string name;
    std::vector<std::string> layout;
    std::string winePrefix;                                  // "" for unset
    std::string xdgDataHome;                                 // "" for unset
    std::vector<std::pair<std::string, std::string>> found;  // site list, its prefix
    std::vector<std::string> places;
};

std::ostream& operator<<(std::ostream& out, const PlacesCase& c) {
    return out << c.name;
}

std::vector<PlacesCase> PlacesCases() {
    const std::string wineList = "$ROOT/home/.wine/drive_c/zelmora/User.ini";
    const std::string wine = "$ROOT/home/.wine";
    return {
        // WINEPREFIX decides alone.
        {"WinePrefixWinsOverDotWine",
         {wineList, "$ROOT/srv/sales/drive_c/zelmora/User.ini"},
         "$ROOT/srv/sales",
         "",
         {{"$ROOT/srv/sales/drive_c/zelmora/User.ini", "$ROOT/srv/sales"}},
         {"$ROOT/srv/sales/drive_c/zelmora/User.ini"}},
        {"WinePrefixWithoutSiteListFindsNoneElsewhere",
         {wineList, "$ROOT/home/.cxoffice/Sales/drive_c/zelmora/User.ini",
          "$ROOT/srv/empty/drive_c/zelmora/"},
         "$ROOT/srv/empty",
         "",
         {},
         {"$ROOT/srv/empty/drive_c/zelmora/User.ini"}},
        {"WinePrefixWithTrailingSlash",
         {"$ROOT/srv/sales/drive_c/zelmora/User.ini"},
         "$ROOT/srv/sales/",
         "",
         {{"$ROOT/srv/sales/drive_c/zelmora/User.ini", "$ROOT/srv/sales/"}},
         {"$ROOT/srv/sales/drive_c/zelmora/User.ini"}},

        // The default prefix and the managers' prefixes.
        {"DotWineOnly", {wineList}, "", "", {{wineList, wine}}, kHomePlaces},
        {"BottlesPrefixAndNoneInDotWine",
         {"$ROOT/home/.wine/drive_c/zelmora/",
          "$ROOT/home/.local/share/bottles/bottles/Nerivo/drive_c/zelmora/User.ini"},
         "",
         "",
         {{"$ROOT/home/.local/share/bottles/bottles/Nerivo/drive_c/zelmora/User.ini",
           "$ROOT/home/.local/share/bottles/bottles/Nerivo"}},
         kHomePlaces},
        {"EveryManagerInOrderThenByName",
         {"$ROOT/home/Games/zeta/drive_c/zelmora/User.ini",
          "$ROOT/home/Games/alpha/drive_c/zelmora/User.ini", "$ROOT/home/Games/native-linux-game/",
          "$ROOT/home/.PlayOnLinux/wineprefix/Nerivo/drive_c/zelmora/User.ini",
          "$ROOT/home/.cxoffice/Sales/drive_c/zelmora/User.ini",
          "$ROOT/home/.var/app/com.usebottles.bottles/data/bottles/bottles/Flat/drive_c/zelmora/"
          "User.ini",
          "$ROOT/home/.local/share/bottles/bottles/Native/drive_c/zelmora/User.ini", wineList},
         "",
         "",
         {{wineList, wine},
          {"$ROOT/home/.local/share/bottles/bottles/Native/drive_c/zelmora/User.ini",
           "$ROOT/home/.local/share/bottles/bottles/Native"},
          {"$ROOT/home/.var/app/com.usebottles.bottles/data/bottles/bottles/Flat/drive_c/zelmora/"
           "User.ini",
           "$ROOT/home/.var/app/com.usebottles.bottles/data/bottles/bottles/Flat"},
          {"$ROOT/home/.cxoffice/Sales/drive_c/zelmora/User.ini", "$ROOT/home/.cxoffice/Sales"},
          {"$ROOT/home/.PlayOnLinux/wineprefix/Nerivo/drive_c/zelmora/User.ini",
           "$ROOT/home/.PlayOnLinux/wineprefix/Nerivo"},
          {"$ROOT/home/Games/alpha/drive_c/zelmora/User.ini", "$ROOT/home/Games/alpha"},
          {"$ROOT/home/Games/zeta/drive_c/zelmora/User.ini", "$ROOT/home/Games/zeta"}},
         kHomePlaces},
        {"NameStartingWithDotIsNoPrefix",
         {"$ROOT/home/Games/.cache/drive_c/zelmora/User.ini",
          "$ROOT/home/.cxoffice/.trash/drive_c/zelmora/User.ini"},
         "",
         "",
         {},
         kHomePlaces},
        {"NothingAnywhere", {"$ROOT/home/"}, "", "", {}, kHomePlaces},

        // Bottles follows the user data folder.
        {"BottlesInXdgDataHome",
         {"$ROOT/data/bottles/bottles/Nerivo/drive_c/zelmora/User.ini",
          "$ROOT/home/.local/share/bottles/bottles/Old/drive_c/zelmora/User.ini"},
         "",
         "$ROOT/data",
         {{"$ROOT/data/bottles/bottles/Nerivo/drive_c/zelmora/User.ini",
           "$ROOT/data/bottles/bottles/Nerivo"}},
         {kHomePlaces[0], "$ROOT/data/bottles/bottles/*/drive_c/zelmora/User.ini", kHomePlaces[2],
          kHomePlaces[3], kHomePlaces[4], kHomePlaces[5]}},
        {"RelativeXdgDataHomeIsIgnored",
         {"$ROOT/home/.local/share/bottles/bottles/Nerivo/drive_c/zelmora/User.ini"},
         "",
         "relative/data",
         {{"$ROOT/home/.local/share/bottles/bottles/Nerivo/drive_c/zelmora/User.ini",
           "$ROOT/home/.local/share/bottles/bottles/Nerivo"}},
         kHomePlaces},

        // Letter case, as Wine matches names.
        {"OtherCaseOfFolderAndName",
         {"$ROOT/home/.wine/drive_c/Zelmora/user.ini"},
         "",
         "",
         {{"$ROOT/home/.wine/drive_c/Zelmora/user.ini", wine}},
         kHomePlaces},
        {"UpperCaseEverywhere",
         {"$ROOT/srv/sales/DRIVE_C/ZELMORA/USER.INI"},
         "$ROOT/srv/sales",
         "",
         {{"$ROOT/srv/sales/DRIVE_C/ZELMORA/USER.INI", "$ROOT/srv/sales"}},
         {"$ROOT/srv/sales/drive_c/zelmora/User.ini"}},
        {"ExactCaseWinsOverOtherCase",
         {"$ROOT/home/.wine/drive_c/zelmora/USER.INI", wineList,
          "$ROOT/home/.wine/drive_c/ZELMORA/User.ini"},
         "",
         "",
         {{wineList, wine}},
         kHomePlaces},
        {"TwoSpellingsNeitherExactSkipThePrefix",
         {"$ROOT/home/.wine/drive_c/zelmora/user.ini", "$ROOT/home/.wine/drive_c/zelmora/USER.INI",
          "$ROOT/home/.cxoffice/Sales/drive_c/zelmora/User.ini"},
         "",
         "",
         {{"$ROOT/home/.cxoffice/Sales/drive_c/zelmora/User.ini", "$ROOT/home/.cxoffice/Sales"}},
         kHomePlaces},
        {"TwoFolderSpellingsNeitherExactSkipThePrefix",
         {"$ROOT/home/.wine/drive_c/Zelmora/User.ini", "$ROOT/home/.wine/drive_c/ZELMORA/User.ini"},
         "",
         "",
         {},
         kHomePlaces},
        {"FolderNamedUserIniIsNoSiteList",
         {"$ROOT/home/.wine/drive_c/zelmora/User.ini/"},
         "",
         "",
         {},
         kHomePlaces},
        {"ExactFolderThatIsNoFolderHidesOtherCase",
         {"$ROOT/home/.wine/drive_c/zelmora", "$ROOT/home/.wine/drive_c/Zelmora/User.ini"},
         "",
         "",
         {},
         kHomePlaces},
    };
}

std::string Expand(const std::string& text, const fs::path& root) {
    std::string expanded = text;
    const std::string marker = "$ROOT";
    for (std::size_t at = expanded.find(marker); at != std::string::npos;
         at = expanded.find(marker, at)) {
        expanded.replace(at, marker.size(), root.string());
        at += root.string().size();
    }
    return expanded;
}

// Makes each entry of the layout: a folder for a name ending in "/", else a site list naming
// one database.
void MakeLayout(const std::vector<std::string>& layout, const fs::path& root) {
    for (const std::string& entry : layout) {
        const fs::path path = Expand(entry, root);
        if (entry.back() == '/') {
            fs::create_directories(path);
            continue;
        }
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "[User]\r\nData_Path_1=C:\\zelmora\\A.FDB\r\n";
        ASSERT_TRUE(fs::is_regular_file(path)) << path;
    }
}

class SiteListPlacesTest : public ::testing::TestWithParam<PlacesCase> {
  protected:
    void SetUp() override { ASSERT_FALSE(root_.path().empty()) << "mkdtemp failed"; }

    TempFolder root_{"sitelist-places"};
};

TEST_P(SiteListPlacesTest, FindsTheSiteListsAndNamesThePlaces) {
    const PlacesCase& c = GetParam();
    const fs::path& root = root_.path();
    MakeLayout(c.layout, root);

    SiteListEnvironment environment;
    environment.winePrefix = Expand(c.winePrefix, root);
    environment.home = (root / "home").string();
    environment.xdgDataHome = Expand(c.xdgDataHome, root);
    const SiteListSearch search = FindSiteLists(environment);

    std::vector<std::pair<std::string, std::string>> found;
    for (const FoundSiteList& siteList : search.found) {
        found.emplace_back(siteList.path, siteList.winePrefix);
    }
    std::vector<std::pair<std::string, std::string>> expectedFound;
    for (const auto& [path, prefix] : c.found) {
        expectedFound.emplace_back(Expand(path, root), Expand(prefix, root));
    }
    std::vector<std::string> expectedPlaces;
    for (const std::string& place : c.places) {
        expectedPlaces.push_back(Expand(place, root));
    }
    EXPECT_EQ(found, expectedFound);
    EXPECT_EQ(search.places, expectedPlaces);
    EXPECT_EQ(search.home, environment.home);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SiteListPlacesTest, ::testing::ValuesIn(PlacesCases()),
                         [](const ::testing::TestParamInfo<PlacesCase>& info) {
                             return info.param.name;
                         });

// ---------------------------------------------------------------------------------------------

class SiteListFoundTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(root_.path().empty()) << "mkdtemp failed"; }

    SiteListEnvironment HomeOnly() const {
        SiteListEnvironment environment;
        environment.home = (root_.path() / "home").string();
        return environment;
    }

    TempFolder root_{"sitelist-places"};
};

// A manager's folder that links to a prefix searched before gives that site list once, where it
// was found first.
TEST_F(SiteListFoundTest, PrefixReachedTwiceThroughALinkIsListedOnce) {
    const fs::path wine = root_.path() / "home" / ".wine";
    MakeLayout({(wine / "drive_c" / "zelmora" / "User.ini").string()}, root_.path());
    fs::create_directories(root_.path() / "home" / "Games");
    fs::create_directory_symlink(wine, root_.path() / "home" / "Games" / "sales");

    const SiteListSearch search = FindSiteLists(HomeOnly());

    ASSERT_EQ(search.found.size(), 1u);
    EXPECT_EQ(search.found[0].winePrefix, wine.string());
}

// A prefix folder that is a link to a folder elsewhere is a prefix like any other.
TEST_F(SiteListFoundTest, LinkedPrefixFolderIsSearched) {
    const fs::path elsewhere = root_.path() / "disk2" / "Nerivo";
    MakeLayout({(elsewhere / "drive_c" / "zelmora" / "User.ini").string()}, root_.path());
    const fs::path bottles = root_.path() / "home" / ".local" / "share" / "bottles" / "bottles";
    fs::create_directories(bottles);
    fs::create_directory_symlink(elsewhere, bottles / "Nerivo");

    const SiteListSearch search = FindSiteLists(HomeOnly());

    ASSERT_EQ(search.found.size(), 1u);
    EXPECT_EQ(search.found[0].path, (bottles / "Nerivo/drive_c/zelmora/User.ini").string());
    EXPECT_EQ(search.found[0].winePrefix, (bottles / "Nerivo").string());
}

// The reader of a site list found in a manager's prefix maps C:\ into that prefix, not into
// ~/.wine.
TEST_F(SiteListFoundTest, ReaderMapsDriveCIntoItsOwnPrefix) {
    const fs::path home = root_.path() / "home";
    const fs::path bottle = home / ".local/share/bottles/bottles/Nerivo";
    fs::create_directories(bottle / "drive_c/zelmora/DATA");
    fs::create_directories(home / ".wine/drive_c/zelmora/DATA");
    std::ofstream(bottle / "drive_c/zelmora/User.ini", std::ios::binary)
        << "[User]\r\nData_Path_1=C:\\zelmora\\DATA\\NERIVO.FDB\r\n";
    std::ofstream(bottle / "drive_c/zelmora/DATA/NERIVO.FDB", std::ios::binary) << "x";
    std::ofstream(home / ".wine/drive_c/zelmora/DATA/NERIVO.FDB", std::ios::binary) << "x";

    const SiteListSearch search = FindSiteLists(HomeOnly());
    ASSERT_EQ(search.found.size(), 1u);
    const engine::SiteList reader = search.found[0].Reader();

    EXPECT_EQ(reader.path(), (bottle / "drive_c/zelmora/User.ini").string());
    EXPECT_EQ(engine::ResolveDatabaseName(reader.ReadSlot(1), reader.winePrefix()).target,
              fs::canonical(bottle / "drive_c").string() + "/zelmora/DATA/NERIVO.FDB");
}

TEST(SiteListSearchTest, NoPrefixAndNoHomeLooksNowhere) {
    const SiteListSearch search = FindSiteLists(SiteListEnvironment{});
    EXPECT_TRUE(search.found.empty());
    EXPECT_TRUE(search.places.empty());
}

TEST(SiteListSearchTest, EnvironmentOfThisProcess) {
    {
        const ScopedEnv prefix("WINEPREFIX", "/srv/wine/sales");
        const ScopedEnv home("HOME", "/home/kim");
        const ScopedEnv data("XDG_DATA_HOME", "/data/kim");
        const SiteListEnvironment environment = SiteListEnvironment::OfThisProcess();
        EXPECT_EQ(environment.winePrefix, "/srv/wine/sales");
        EXPECT_EQ(environment.home, "/home/kim");
        EXPECT_EQ(environment.xdgDataHome, "/data/kim");
    }
    {
        const ScopedEnv prefix("WINEPREFIX", "");
        const ScopedEnv home("HOME", std::nullopt);
        const ScopedEnv data("XDG_DATA_HOME", std::nullopt);
        const SiteListEnvironment environment = SiteListEnvironment::OfThisProcess();
        EXPECT_EQ(environment.winePrefix, "");
        EXPECT_EQ(environment.home, desktop::HomeFolder());
        EXPECT_EQ(environment.xdgDataHome, "");
    }
}

// ---------------------------------------------------------------------------------------------
// The message when there is none.

// What to do when no site list is found, the last line of the message.
const char kStartTheApplicationOnce[] =
    "조치: Nerivo판매재고를 Wine에서 한 번 실행하여 사이트 목록을 만들게 한 뒤 [시작]버튼을 다시 "
    "누르십시오. Nerivo판매재고가 이미 다른 Wine 접두사 폴더에 설치되어 있으면 WINEPREFIX에 그 "
    "폴더를 지정하고 이 프로그램을 다시 실행하십시오.";

// The home folder becomes "~" at the start of a place only: a folder whose name merely begins
// like the home folder's, a home folder of "/" and no home folder leave the place as it is.
TEST(PlaceForPeopleTest, WritesTheHomeFolderAsTilde) {
    const struct {
        const char* place;
        const char* home;
        const char* shown;
    } rows[] = {
        {"/home/kim/.wine/drive_c/zelmora/User.ini", "/home/kim",
         "~/.wine/drive_c/zelmora/User.ini"},
        {"/home/kim/.wine/drive_c/zelmora/User.ini", "/home/kim/",
         "~/.wine/drive_c/zelmora/User.ini"},
        {"/home/kim2/.wine/drive_c/zelmora/User.ini", "/home/kim",
         "/home/kim2/.wine/drive_c/zelmora/User.ini"},
        {"/srv/wine/drive_c/zelmora/User.ini", "/home/kim", "/srv/wine/drive_c/zelmora/User.ini"},
        {"/.wine/drive_c/zelmora/User.ini", "/", "/.wine/drive_c/zelmora/User.ini"},
        {"/home/kim/.wine/drive_c/zelmora/User.ini", "",
         "/home/kim/.wine/drive_c/zelmora/User.ini"},
        {"/home/김철수/Games/*/drive_c/zelmora/User.ini", "/home/김철수",
         "~/Games/*/drive_c/zelmora/User.ini"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(engine::PlaceForPeople(row.place, row.home), row.shown) << row.place;
}

// The heading line stays as it always was; each place follows on a line of its own, below the
// home folder as "~" and with no "." after the last; the last line says what to do. The record
// names the full paths.
TEST(NoSiteListMessageTest, NamesEveryPlaceOnALineOfItsOwnThenWhatToDo) {
    const std::vector<std::string> places = {"/home/kim/.wine/drive_c/zelmora/User.ini",
                                             "/home/kim/Games/*/drive_c/zelmora/User.ini",
                                             "/srv/sales/drive_c/zelmora/User.ini"};
    const std::string expected =
        std::string(
            "사이트 목록 파일 User.ini를 찾지 못해 업그레이드를 시작하지 않았습니다. "
            "찾아본 곳:\n"
            "~/.wine/drive_c/zelmora/User.ini\n"
            "~/Games/*/drive_c/zelmora/User.ini\n"
            "/srv/sales/drive_c/zelmora/User.ini\n") +
        kStartTheApplicationOnce;
    EXPECT_EQ(engine::NoSiteListMessage(places, "/home/kim"), expected);

    const engine::NoSiteListError error(places, "/home/kim");
    EXPECT_EQ(error.what(), expected);
    EXPECT_EQ(error.places(), places);
    EXPECT_EQ(
        error.UnbrokenLines(),
        (std::vector<std::string>{
            "사이트 목록 파일 User.ini를 찾지 못해 업그레이드를 시작하지 않았습니다. 찾아본 곳:",
            "~/.wine/drive_c/zelmora/User.ini", "~/Games/*/drive_c/zelmora/User.ini",
            "/srv/sales/drive_c/zelmora/User.ini"}));
    EXPECT_EQ(engine::NoSiteListRecordLine(places),
              "no site list found, upgrade not started; looked in: "
              "/home/kim/.wine/drive_c/zelmora/User.ini; "
              "/home/kim/Games/*/drive_c/zelmora/User.ini; /srv/sales/drive_c/zelmora/User.ini");
}

// Nowhere to look: the first line ends in "." itself, as the error box showed it before, and the
// same line of what to do follows; no line has to be kept whole.
TEST(NoSiteListMessageTest, NoPlaceAtAll) {
    EXPECT_EQ(engine::NoSiteListMessage({}),
              std::string("사이트 목록 파일 User.ini를 찾지 못해 업그레이드를 시작하지 않았습니다. "
                          "WINEPREFIX와 HOME이 비어 있고 사용자의 홈 폴더도 알 수 없어 찾아볼 곳이 "
                          "없습니다.\n") +
                  kStartTheApplicationOnce);
    EXPECT_TRUE(engine::NoSiteListError({}).UnbrokenLines().empty());
    EXPECT_EQ(engine::NoSiteListRecordLine({}),
              "no site list found, upgrade not started; looked nowhere: WINEPREFIX and HOME are "
              "empty and the user has no home folder");
}

}  // namespace
