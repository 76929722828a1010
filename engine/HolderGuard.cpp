/*
 * Decides when a look through every process can be skipped by remembering, per path, a watch
 * number, the watched file's identity and whether the last look was clear. Prepare drops old
 * state, sets the watches and scans once for all watched files; Check then moves pending opens
 * into the per-file flags and scans again only if the path names another file, someone opened it,
 * or the last finding was not clear. The two word builders turn these results into run record
 * text.
 */
#include "engine/HolderGuard.h"

#include <cstring>
#include <utility>

namespace engine {

namespace {

std::string SystemWords(int error) {
    return std::strerror(error);
}

std::string Counts(int read, int unreadable) {
    return std::to_string(read) + " processes looked at, " + std::to_string(unreadable) +
           " could not be read";
}

std::string Counts(const desktop::HolderScan& scan) {
    return Counts(scan.processesRead, scan.processesUnreadable);
}

std::string ProcessesUnlisted(int error) {
    return "could not look: the processes cannot be listed (" + SystemWords(error) + ")";
}

}  // namespace

std::string HolderCheck::RecordWords() const {
    std::string words = openedByOthers ? "another process opened the file; " : "";
    switch (scan.outcome) {
        case desktop::HolderScan::Outcome::Looked:
            if (!scanned) {
                // Without a scan there are no counts to report, so the skipped look gets its own
                // wording.
                words += "no other process opened the file since the last check";
            } else if (scan.holders.empty()) {
                words += "no other holder; " + Counts(scan);
            } else {
                words += "held by " + desktop::ListFileHolders(scan.holders) + "; " + Counts(scan);
            }
            break;
        case desktop::HolderScan::Outcome::NoSuchFile:
            words += "no such file";
            break;
        case desktop::HolderScan::Outcome::FileUnreadable:
            words += "could not look: the file's identity cannot be read (" +
                     SystemWords(scan.error) + ")";
            break;
        case desktop::HolderScan::Outcome::ProcessesUnreadable:
            words += ProcessesUnlisted(scan.error);
            break;
    }
    if (watchError != 0)
        words += "; opens not watched: " + SystemWords(watchError);
    return words;
}

std::string DescribeStartCheck(std::size_t files, const desktop::ProcessScan& scan) {
    const std::string count =
        std::to_string(files) + (files == 1 ? " local database file" : " local database files");
    // Prepare returns an empty holders list when no file got a watch, so this case is told apart
    // before the counts are used.
    if (scan.holders.empty())
        return count + ", none could be watched: each check looks at every process";
    if (scan.error != 0)
        return ProcessesUnlisted(scan.error);
    std::size_t held = 0;
    // Counts files, not holders: a file held by three processes adds 1.
    for (const std::vector<desktop::FileHolder>& holders : scan.holders)
        held += holders.empty() ? 0 : 1;
    return count + ", " + std::to_string(scan.holders.size()) + " watched, " +
           std::to_string(held) + " held by other processes; " +
           Counts(scan.processesRead, scan.processesUnreadable);
}

HolderGuard::HolderGuard(std::string procFolder) : procFolder_(std::move(procFolder)) {}

// Starts watching `path` for `file`; `watchError` gets the errno when it cannot be watched.
void HolderGuard::Watch(const std::string& path, File& file, int& watchError) {
    // A negative result carries the errno: -13 leaves watch at -1 and sets watchError to 13.
    const int number = watch_.Add(path, file.identity);
    file.watch = number >= 0 ? number : -1;
    watchError = number >= 0 ? 0 : -number;
    file.opened = false;
}

// Moves what the watch saw since into the files: another process opened a file.
void HolderGuard::TakeOpens() {
    const std::vector<bool> opened = watch_.OpenedByOthers();
    for (auto& [path, file] : files_) {
        if (file.watch >= 0 && static_cast<std::size_t>(file.watch) < opened.size() &&
            opened[static_cast<std::size_t>(file.watch)]) {
            // Only set here and cleared by the file's own Check, so an open noticed while another
            // path is checked is not lost.
            file.opened = true;
        }
    }
}

desktop::ProcessScan HolderGuard::Prepare(const std::vector<std::string>& paths) {
    Clear();
    std::vector<desktop::FileIdentity> identities;
    std::vector<File*> watched;
    for (const std::string& path : paths) {
        // A path listed twice is watched and scanned once.
        if (files_.count(path) != 0)
            continue;
        // Map references stay valid while later paths are inserted, so the pointers kept in
        // watched can be used after the loop.
        File& file = files_[path];
        int watchError = 0;
        Watch(path, file, watchError);
        // The entry stays with watch -1 and clear false, which makes a later Check scan.
        if (file.watch < 0)
            continue;
        identities.push_back(file.identity);
        watched.push_back(&file);
    }
    if (identities.empty())
        return {};
    // Scanning after the watches are set means an open during the scan is still seen by the next
    // TakeOpens.
    desktop::ProcessScan scan = desktop::ScanProcesses(identities, procFolder_);
    // watched and identities were filled in step, so index i means the same file in scan.holders;
    // the error test comes first, so holders is not indexed after a failed scan.
    for (std::size_t i = 0; i < watched.size(); ++i)
        watched[i]->clear = scan.error == 0 && scan.holders[i].empty();
    return scan;
}

HolderCheck HolderGuard::Check(const std::string& path) {
    HolderCheck check;
    desktop::FileIdentity now;
    const int error = desktop::ReadFileIdentity(path, now);
    const desktop::HolderScan unexamined = desktop::UnexaminedFile(error);
    TakeOpens();
    File& file = files_[path];
    // The watched file is still the one to check while the path names it, or names none.
    const bool sameFile =
        file.watch >= 0 &&
        (error == 0 ? now == file.identity
                    : unexamined.outcome == desktop::HolderScan::Outcome::NoSuchFile);
    if (!sameFile && error != 0) {
        // Removes the entry that the lookup above may have just created, so the next check of this
        // path starts afresh; file is dangling from here on.
        files_.erase(path);
        check.scan = unexamined;
        return check;
    }
    if (sameFile) {
        check.openedByOthers = file.opened;
        // The open is used up by this check; if the scan below finds a holder, clear becomes false
        // and that alone forces the next look.
        file.opened = false;
        if (file.clear && !check.openedByOthers)
            return check;
    } else {
        // First check of this path, or it names another file now: watch before looking, so that
        // an open during the look is not lost.
        Watch(path, file, check.watchError);
    }
    // When the path is gone, now was never read, so the watched identity is the one to search for.
    desktop::ProcessScan scan =
        desktop::ScanProcesses({file.watch >= 0 ? file.identity : now}, procFolder_);
    check.scanned = true;
    check.scan = desktop::FindingFor(scan, 0);
    // Without a watch later opens would go unnoticed, so clear stays false and the next check
    // scans again.
    file.clear = file.watch >= 0 && check.Clear();
    return check;
}

}  // namespace engine
