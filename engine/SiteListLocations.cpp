// Finds the application's site list in the Wine prefixes of this machine.
#include "engine/SiteListLocations.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

#include "desktop/UserAccount.h"
#include "desktop/WineNames.h"
#include "engine/UserTexts.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// c:\zelmora\User.ini below a prefix, one folder or file name at a time.
constexpr std::string_view kSiteListComponents[] = {"drive_c", "zelmora", "User.ini"};

// The folders in which Wine managers keep one prefix per folder, relative to the home folder.
// Bottles outside Flatpak keeps its prefixes below the user's data folder instead (see
// FindSiteLists); inside Flatpak that data folder is the application's own below ~/.var/app.
constexpr std::string_view kFlatpakBottlesFolder =
    ".var/app/com.usebottles.bottles/data/bottles/bottles";
constexpr std::string_view kCrossOverFolder = ".cxoffice";
constexpr std::string_view kPlayOnLinuxFolder = ".PlayOnLinux/wineprefix";
constexpr std::string_view kLutrisFolder = "Games";

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Whether `path` is a folder, or a link to one.
bool IsFolder(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The names of the entries of `folder`, without "." and "..", sorted by their bytes (readdir's
// order is the file system's). Empty when the folder cannot be read.
std::vector<std::string> EntryNames(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}

// The entry of `folder` that Wine opens for `name`. When two or more differ from `name` only in
// case and none is exact, Wine's choice would depend on the order the file system lists them in,
// so none is taken and the prefix counts as having no site list.
std::optional<fs::path> EntryFor(const fs::path& folder, std::string_view name) {
    const desktop::WineEntry entry = desktop::EntryWineOpens(folder.string(), name);
    if (entry.kind != desktop::WineEntry::Kind::Found) {
        return std::nullopt;
    }
    return folder / entry.name;
}

// The site list in `prefix`, with the status of the file, or nullopt when there is none.
std::optional<std::pair<std::string, struct stat>> SiteListIn(const fs::path& prefix) {
    fs::path path = prefix;
    for (const std::string_view component : kSiteListComponents) {
        const std::optional<fs::path> entry = EntryFor(path, component);
        if (!entry) {
            return std::nullopt;
        }
        path = *entry;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return std::make_pair(path.string(), status);
}

fs::path SiteListBelow(const fs::path& prefix) {
    fs::path path = prefix;
    for (const std::string_view component : kSiteListComponents) {
        path /= component;
    }
    return path;
}

// Collects what a search finds, each file once: a manager's folder may hold a link to another
// prefix that is searched too.
class Collector {
  public:
    void LookIn(const fs::path& prefix) {
        places_.push_back(SiteListBelow(prefix).string());
        Add(prefix);
    }

    void LookInEachPrefixOf(const fs::path& managerFolder) {
        places_.push_back(SiteListBelow(managerFolder / "*").string());
        for (const std::string& name : EntryNames(managerFolder)) {
            // "*" as the shell reads it: names starting with "." are not prefixes.
            if (name.front() != '.' && IsFolder(managerFolder / name)) {
                Add(managerFolder / name);
            }
        }
    }

    SiteListSearch Take(const std::string& home) {
        return SiteListSearch{std::move(found_), std::move(places_), home};
    }

  private:
    void Add(const fs::path& prefix) {
        std::optional<std::pair<std::string, struct stat>> siteList = SiteListIn(prefix);
        if (!siteList) {
            return;
        }
        const struct stat& status = siteList->second;
        if (seen_.insert({status.st_dev, status.st_ino}).second) {
            found_.push_back(FoundSiteList{std::move(siteList->first), prefix.string()});
        }
    }

    std::vector<FoundSiteList> found_;
    std::vector<std::string> places_;
    std::set<std::pair<dev_t, ino_t>> seen_;
};

}  // namespace

SiteListEnvironment SiteListEnvironment::OfThisProcess() {
    return SiteListEnvironment{EnvironmentValue("WINEPREFIX"), desktop::HomeFolder(),
                               EnvironmentValue("XDG_DATA_HOME")};
}

SiteListSearch FindSiteLists(const SiteListEnvironment& environment) {
    Collector collector;
    if (!environment.winePrefix.empty()) {
        // WINEPREFIX is where the user runs the application: nothing else is the site list.
        collector.LookIn(environment.winePrefix);
        return collector.Take(environment.home);
    }
    if (environment.home.empty()) {
        return collector.Take(environment.home);
    }
    const fs::path home = environment.home;
    // Bottles keeps its prefixes in <user data folder>/bottles/bottles, the user data folder
    // being $XDG_DATA_HOME or ~/.local/share (GLib's g_get_user_data_dir).
    const fs::path dataHome =
        desktop::XdgFolder(environment.xdgDataHome.c_str(), environment.home, ".local/share");

    collector.LookIn(home / ".wine");
    collector.LookInEachPrefixOf(dataHome / "bottles" / "bottles");
    collector.LookInEachPrefixOf(home / kFlatpakBottlesFolder);
    collector.LookInEachPrefixOf(home / kCrossOverFolder);
    collector.LookInEachPrefixOf(home / kPlayOnLinuxFolder);
    collector.LookInEachPrefixOf(home / kLutrisFolder);
    return collector.Take(environment.home);
}

SiteListSearch FindSiteListsOfThisWorkstation() {
    return FindSiteLists(SiteListEnvironment::OfThisProcess());
}

std::string PlaceForPeople(const std::string& place, const std::string& home) {
    std::string_view folder = home;
    while (!folder.empty() && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    // Home "/" would make every path "~/...": no shorter, and no clearer.
    if (folder.empty() || place.size() <= folder.size() ||
        place.compare(0, folder.size(), folder) != 0 || place[folder.size()] != '/') {
        return place;
    }
    return "~" + place.substr(folder.size());
}

std::string NoSiteListRecordLine(const std::vector<std::string>& places) {
    if (places.empty()) {
        return "no site list found, upgrade not started; looked nowhere: WINEPREFIX and HOME are "
               "empty and the user has no home folder";
    }
    std::string line = "no site list found, upgrade not started; looked in: ";
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (i > 0) {
            line += "; ";
        }
        line += places[i];
    }
    return line;
}

NoSiteListError::NoSiteListError(std::vector<std::string> places, std::string home)
    : std::runtime_error(NoSiteListMessage(places, home)),
      places_(std::move(places)),
      home_(std::move(home)) {}

std::vector<std::string> NoSiteListError::UnbrokenLines() const {
    std::vector<std::string> lines;
    if (places_.empty()) {
        return lines;
    }
    lines.push_back(std::string(kNoSiteList) + kPlacesLookedIn);
    for (const std::string& place : places_) {
        lines.push_back(PlaceForPeople(place, home_));
    }
    return lines;
}

}  // namespace engine
