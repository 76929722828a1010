// Finds the application's site list on this machine. Under Wine the application's
// c:\zelmora\User.ini lies in whichever Wine prefix it was installed in: the one WINEPREFIX names,
// the default ~/.wine, or a prefix that a Wine manager (Bottles, CrossOver, PlayOnLinux, Lutris)
// keeps in its own folder.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/SiteList.h"
#include "engine/UserTexts.h"

namespace engine {

/// The parts of the environment that decide where site lists are looked for.
struct SiteListEnvironment {
    /// $WINEPREFIX; "" when unset or empty.
    std::string winePrefix;
    /// The home folder (desktop::HomeFolder()); "" when there is none.
    std::string home;
    /// $XDG_DATA_HOME; "" when unset or empty. Taken as desktop::XdgFolder takes it: only an
    /// absolute path is used.
    std::string xdgDataHome;

    /// The values of this process: reads the environment and the passwd database. Throws nothing
    /// beyond std::bad_alloc.
    static SiteListEnvironment OfThisProcess();
};

/// A site list that exists, and the Wine prefix whose drives its Windows paths name.
struct FoundSiteList {
    /// The file, spelt as it is on disk (its folders and name may differ in case from
    /// drive_c/zelmora/User.ini).
    std::string path;
    /// The prefix folder, as it was reached (not resolved through links).
    std::string winePrefix;

    /// A reader for this site list in its prefix. Throws nothing beyond std::bad_alloc.
    SiteList Reader() const { return SiteList(path, winePrefix); }
};

/// What a search found, and where it looked.
struct SiteListSearch {
    /// Every site list found, each file once, in the order of `places` and, within a manager's
    /// folder, by the prefix folder's name (byte order).
    std::vector<FoundSiteList> found;
    /// The places looked in, as the user can read them: full paths, with "*" for any prefix
    /// folder of a manager, e.g. "/home/kim/.cxoffice/*/drive_c/zelmora/User.ini".
    std::vector<std::string> places;
    /// The home folder the search was given (SiteListEnvironment::home); "" when none.
    std::string home;
};

/// Looks for drive_c/zelmora/User.ini:
///  - only in environment.winePrefix when it is set;
///  - otherwise in <home>/.wine, then in every prefix folder of
///      <data>/bottles/bottles/ (Bottles; <data> is $XDG_DATA_HOME, else <home>/.local/share),
///      <home>/.var/app/com.usebottles.bottles/data/bottles/bottles/ (Bottles from Flathub),
///      <home>/.cxoffice/ (CrossOver),
///      <home>/.PlayOnLinux/wineprefix/ (PlayOnLinux),
///      <home>/Games/ (Lutris),
///    where a prefix folder is an entry that is a folder (or a link to one) and whose name does
///    not start with ".".
/// Each of drive_c, zelmora and User.ini is taken with its exact case when an entry of that name
/// exists, otherwise as the one entry whose name equals it without regard to letter case, as
/// Wine matches names on a Unix file system (desktop::EntryWineOpens); a prefix where two such
/// entries exist and neither is exact has no site list. The file must be a regular file (or a link
/// to one). Finds nothing and looks nowhere when neither a prefix nor a home folder is given. Reads
/// only the file system; never throws beyond std::bad_alloc.
SiteListSearch FindSiteLists(const SiteListEnvironment& environment);

/// FindSiteLists(SiteListEnvironment::OfThisProcess()).
SiteListSearch FindSiteListsOfThisWorkstation();

/// `place` as a person reads it: the home folder at its start written as "~"
/// ("/home/kim/.wine/drive_c/zelmora/User.ini" with home "/home/kim" gives
/// "~/.wine/drive_c/zelmora/User.ini"). Unchanged when it does not lie below `home`, or when
/// `home` is "" or "/". Pure; throws nothing beyond std::bad_alloc.
std::string PlaceForPeople(const std::string& place, const std::string& home);

/// The run record's line for a search that found no site list: "no site list found, upgrade
/// not started; looked in: " and the places, full paths separated by "; ", or that there was
/// nowhere to look. Pure; throws nothing beyond std::bad_alloc.
std::string NoSiteListRecordLine(const std::vector<std::string>& places);

/// No site list exists in any place looked in. what() is NoSiteListMessage(places(), home()).
class NoSiteListError : public std::runtime_error {
  public:
    explicit NoSiteListError(std::vector<std::string> places, std::string home = {});

    /// The places looked in, full paths.
    const std::vector<std::string>& places() const { return places_; }
    /// The home folder the places are shown below as "~"; "" when none.
    const std::string& home() const { return home_; }

    /// The lines of what() that a box must keep each on one line, never broken inside a folder
    /// name: the first line (it ends in "찾아본 곳:") and every place as shown. Empty when no place
    /// was looked in: the first line is then a sentence that may wrap. Throws nothing beyond
    /// std::bad_alloc.
    std::vector<std::string> UnbrokenLines() const;

  private:
    std::vector<std::string> places_;
    std::string home_;
};

}  // namespace engine
