#include "desktop/FileHolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "desktop/Utf8.h"

namespace desktop {

namespace {

// statx of `name` relative to `dirFd`, following symbolic links (a /proc/PID/fd entry is one).
// AT_STATX_DONT_SYNC lets a network or FUSE file system answer from its cache, so that a file
// of a hung server another process holds cannot stall the scan. False, with errno set, when it
// fails.
bool IdOf(int dirFd, const char* name, FileIdentity& id) {
    struct statx info;
    if (::statx(dirFd, name, AT_STATX_DONT_SYNC, STATX_INO, &info) != 0)
        return false;
    id.devMajor = info.stx_dev_major;
    id.devMinor = info.stx_dev_minor;
    id.inode = info.stx_ino;
    return true;
}

// Reads the small file `name` (relative to `dirFd`, at most 255 bytes are kept) into `text`.
// False, with errno set, when it cannot be opened or read.
bool ReadSmall(int dirFd, const char* name, std::string& text) {
    const int file = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char buffer[256];
    ssize_t got;
    do {
        got = ::read(file, buffer, sizeof buffer - 1);
    } while (got < 0 && errno == EINTR);
    const int readError = errno;
    ::close(file);
    if (got < 0) {
        errno = readError;
        return false;
    }
    text.assign(buffer, static_cast<std::size_t>(got));
    return true;
}

// Adds to `found` (one flag per target) every target that a descriptor of the process whose fd
// folder is open as `fdFolder` is. The folder's stream is closed here. Descriptors closed
// during the scan are skipped.
void MatchDescriptors(int fdFolder, const std::vector<FileIdentity>& targets,
                      std::vector<bool>& found) {
    DIR* entries = ::fdopendir(fdFolder);
    if (entries == nullptr) {
        ::close(fdFolder);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (entry->d_name[0] == '.')
            continue;
        FileIdentity id;
        if (!IdOf(fdFolder, entry->d_name, id))
            continue;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (id == targets[i])
                found[i] = true;
        }
    }
    ::closedir(entries);
}

// `text` as valid, printable UTF-8: each byte of a broken sequence and each control character
// becomes '?', and a sequence cut off at the end (the kernel cuts a name at 15 bytes) is dropped.
std::string Printable(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const desktop::Utf8Sequence sequence = desktop::DecodeUtf8(text, at);
        if (sequence.kind == desktop::Utf8Sequence::Kind::Cut)
            break;
        const char32_t c = sequence.codePoint;
        if (sequence.kind == desktop::Utf8Sequence::Kind::Broken || c < 0x20 || c == 0x7f) {
            out += '?';
            ++at;
        } else {
            out.append(text, at, sequence.length);
            at += sequence.length;
        }
    }
    return out;
}

// The base name of the executable of process `pid`, without the " (deleted)" the kernel adds
// when the file was replaced (a package upgrade while the program runs). Empty when unknown.
std::string ExecutableName(int procFolder, const std::string& pid) {
    char link[4096];
    const ssize_t length = ::readlinkat(procFolder, (pid + "/exe").c_str(), link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link)
        return {};
    std::string_view path(link, static_cast<std::size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted)
        path.remove_suffix(kDeleted.size());
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool IsWineExecutable(std::string_view name) {
    return IsWineServer(name) || name == "wine" || name == "wine64" || name == "wine-preloader" ||
           name == "wine64-preloader";
}

// Fills in the name and kind of a holder. False when the process has ended meanwhile.
bool NameHolder(int procFolder, const std::string& pid, FileHolder& holder) {
    std::string comm;
    if (!ReadSmall(procFolder, (pid + "/comm").c_str(), comm)) {
        if (errno == ENOENT || errno == ESRCH)
            return false;
        comm.clear();
    }
    if (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    const std::string executable = ExecutableName(procFolder, pid);
    holder.command = Printable(comm.empty() ? executable : comm);
    holder.underWine =
        !executable.empty() ? IsWineExecutable(executable) : IsWineServer(holder.command);
    return true;
}

bool AllDigits(const char* name) {
    if (*name == '\0')
        return false;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9')
            return false;
    }
    return true;
}

// "command (PID n)", "?" standing for a command that is not known.
std::string HolderWords(const FileHolder& holder) {
    return (holder.command.empty() ? std::string("?") : holder.command) + " (PID " +
           std::to_string(holder.pid) + ")";
}

std::string Join(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty())
            text += ", ";
        text += part;
    }
    return text;
}

}  // namespace

bool IsWineServer(std::string_view name) {
    return name == "wineserver" || name == "wineserver64" || name == "wineserver32";
}

int ReadFileIdentity(const std::string& path, FileIdentity& identity) {
    if (path.empty())
        return ENOENT;
    return IdOf(AT_FDCWD, path.c_str(), identity) ? 0 : errno;
}

ProcessScan ScanProcesses(const std::vector<FileIdentity>& files, const std::string& procFolder) {
    ProcessScan scan;
    scan.holders.resize(files.size());
    DIR* processes = ::opendir(procFolder.c_str());
    if (processes == nullptr) {
        scan.error = errno;
        return scan;
    }
    const int procFolderFd = ::dirfd(processes);
    const std::string self = std::to_string(::getpid());
    std::string pid;
    std::vector<bool> found(files.size());
    try {
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(processes);
            if (entry == nullptr) {
                scan.error = errno;  // 0 at the end of the list
                break;
            }
            if (!AllDigits(entry->d_name) || self == entry->d_name)
                continue;
            pid = entry->d_name;
            const int fdFolder =
                ::openat(procFolderFd, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fdFolder < 0) {
                const int error = errno;
                if (error == EACCES || error == EPERM) {
                    ++scan.processesUnreadable;  // another user's process
                    continue;
                }
                if (error == ENOENT || error == ESRCH)
                    continue;  // it has just ended
                scan.error = error;
                break;
            }
            ++scan.processesRead;
            std::fill(found.begin(), found.end(), false);
            MatchDescriptors(fdFolder, files, found);
            if (std::find(found.begin(), found.end(), true) == found.end())
                continue;
            FileHolder holder;
            holder.pid = std::atoi(pid.c_str());
            if (!NameHolder(procFolderFd, pid, holder))
                continue;
            for (std::size_t i = 0; i < files.size(); ++i) {
                if (found[i])
                    scan.holders[i].push_back(holder);
            }
        }
    } catch (...) {
        ::closedir(processes);
        throw;
    }
    ::closedir(processes);
    if (scan.error != 0) {
        for (std::vector<FileHolder>& holders : scan.holders)
            holders.clear();
        return scan;
    }
    for (std::vector<FileHolder>& holders : scan.holders) {
        std::sort(holders.begin(), holders.end(),
                  [](const FileHolder& a, const FileHolder& b) { return a.pid < b.pid; });
    }
    return scan;
}

HolderScan ProcessesHoldingFile(const std::string& path) {
    return ProcessesHoldingFile(path, "/proc");
}

HolderScan UnexaminedFile(int error) {
    HolderScan result;
    const bool missing = error == ENOENT || error == ENOTDIR;
    result.outcome =
        missing ? HolderScan::Outcome::NoSuchFile : HolderScan::Outcome::FileUnreadable;
    result.error = missing ? 0 : error;
    return result;
}

HolderScan FindingFor(ProcessScan& scan, std::size_t index) {
    HolderScan result;
    if (scan.error != 0) {
        result.outcome = HolderScan::Outcome::ProcessesUnreadable;
        result.error = scan.error;
        return result;
    }
    result.holders = std::move(scan.holders.at(index));
    result.processesRead = scan.processesRead;
    result.processesUnreadable = scan.processesUnreadable;
    return result;
}

HolderScan ProcessesHoldingFile(const std::string& path, const std::string& procFolder) {
    FileIdentity target;
    if (const int error = ReadFileIdentity(path, target); error != 0)
        return UnexaminedFile(error);
    ProcessScan scan = ScanProcesses({target}, procFolder);
    return FindingFor(scan, 0);
}

std::string ListFileHolders(const std::vector<FileHolder>& holders) {
    std::vector<std::string> words;
    for (const FileHolder& holder : holders)
        words.push_back(HolderWords(holder));
    return Join(words);
}

}  // namespace desktop
