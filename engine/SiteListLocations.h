// Finds the application's site list on this machine. Under Wine the application's
// c:\zelmora\User.ini lies in whichever Wine prefix it was installed in: the one WINEPREFIX names,
// the default ~/.wine, or a prefix that a Wine manager (Bottles, CrossOver, PlayOnLinux, Lutris)
// keeps in its own folder.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/SiteList.h"

namespace engine {

/// The parts of the environment that decide where site lists are looked for.
struct SiteListEnvironment {
    /// $WINEPREFIX; "" when unset or empty.
    std::string winePrefix;
    /// The home folder (desktop::HomeFolder()); "" when there is none.
    std::string home;
    /// $XDG_DATA_HOME; "" when unset or empty. Only an absolute path is used: a relative one
    /// would depend on the current folder, and XDG tools ignore it too.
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

/// The Korean text that says no site list was found and the upgrade did not start, followed by
/// each of `places` on a line of its own. Pure; throws nothing beyond std::bad_alloc.
std::string NoSiteListMessage(const std::vector<std::string>& places);

/// No site list exists in any place looked in. what() is NoSiteListMessage(places()).
class NoSiteListError : public std::runtime_error {
  public:
    explicit NoSiteListError(std::vector<std::string> places);

    const std::vector<std::string>& places() const { return places_; }

  private:
    std::vector<std::string> places_;
};

}  // namespace engine
