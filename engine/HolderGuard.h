// Keeps watch over the local database files of one upgrade run, so that the run can look for
// other holders of a file at each point where it matters (before and after the attach, before
// each commit) without looking at every process each time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "desktop/FileHolders.h"
#include "desktop/OpenWatch.h"

namespace engine {

/// What one check for other holders of a local database file found.
struct HolderCheck {
    /// Whether every process was looked at. False when the file's opens are watched and no other
    /// process opened it since the last check that found it clear: none can have started to hold
    /// it since.
    bool scanned = false;
    /// Whether the look was made because another process opened the file since the last check.
    bool openedByOthers = false;
    /// What the look found; when nothing was scanned, a clear Looked with no counts.
    desktop::HolderScan scan;
    /// The errno for which the file's opens could not be watched when the watch was set up
    /// for this check; 0 when they are watched or no watch was set up. Later checks of the file
    /// look at every process again.
    int watchError = 0;

    /// Whether the run may use the file: no other holder, and the check could look.
    bool Clear() const { return scan.CouldLook() && scan.holders.empty(); }

    /// What the check found, in words for the run record: "no other process opened the file
    /// since the last check", "no other holder among N processes, M could not be read",
    /// "held by cmd (PID n), ...; N processes looked at, M could not be read", "no such file",
    /// "could not look: ..." with the system's words for the error, preceded by "another process
    /// opened the file; " when that made it look, and followed by "; opens not watched: ..."
    /// when the watch could not be set up.
    std::string RecordWords() const;
};

/// What the look at a run's start (HolderGuard::Prepare) over `files` local database files found,
/// in words for the run record: "N local database files, W watched, H held by other processes;
/// P processes looked at, U could not be read", "could not look: ..." with the system's words
/// for the error, or "N local database files, none could be watched: each check looks at every
/// process" (no file exists, or fanotify cannot be used).
std::string DescribeStartCheck(std::size_t files, const desktop::ProcessScan& scan);

/// The watches and the last findings of one run. Checks each file at the points the run asks,
/// and looks at every process only when something can have changed: the first time, when the
/// file's path names another file than the one watched, when another process opened the file
/// since the last check, or when the last check did not find the file clear. Without fanotify
/// every check looks at every process. Not copyable. One thread.
class HolderGuard {
  public:
    /// A guard that looks in the process folder `procFolder`; the system's is "/proc", tests name
    /// another.
    explicit HolderGuard(std::string procFolder = "/proc");
    HolderGuard(const HolderGuard&) = delete;
    HolderGuard& operator=(const HolderGuard&) = delete;

    /// At a run's start: watches each file of `paths` that exists and can be watched, then looks
    /// at every process once for all of them. Returns that look (processesRead and
    /// processesUnreadable, or the error; holders is per watched file), or a desktop::ProcessScan
    /// with no counts when no file could be watched and nothing was looked at. Forgets what an
    /// earlier run left. Throws nothing beyond std::bad_alloc.
    desktop::ProcessScan Prepare(const std::vector<std::string>& paths);

    /// Checks the file at `path` now. A path whose file has gone while its watch stands is
    /// checked through the watched file, the one the engine opened. Throws nothing beyond
    /// std::bad_alloc.
    HolderCheck Check(const std::string& path);

    /// Stops every watch.
    void Clear() {
        files_.clear();
        watch_ = desktop::OpenWatch();
    }

  private:
    struct File {
        int watch = -1;                  ///< its number in watch_, or -1 when it is not watched
        desktop::FileIdentity identity;  ///< of the watched file
        bool clear = false;              ///< the last look found no other holder and could look
        bool opened = false;             ///< another process opened it since its last check
    };

    void Watch(const std::string& path, File& file, int& watchError);
    void TakeOpens();

    std::string procFolder_;
    desktop::OpenWatch watch_;
    std::map<std::string, File> files_;
};

}  // namespace engine
