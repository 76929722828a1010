#include "engine/FileHolders.h"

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

namespace engine {

namespace {

constexpr char kApplication[] = "Nerivo판매재고";

// The identity of a file: what two names or descriptors of the same file share.
struct FileId {
    std::uint32_t devMajor = 0;
    std::uint32_t devMinor = 0;
    std::uint64_t inode = 0;
};

// statx of `name` relative to `dirFd`, following symbolic links (a /proc/PID/fd entry is one).
// AT_STATX_DONT_SYNC lets a network or FUSE file system answer from its cache, so that a file
// of a hung server another process holds cannot stall the scan.
bool IdOf(int dirFd, const char* name, FileId& id) {
    struct statx info;
    if (::statx(dirFd, name, AT_STATX_DONT_SYNC, STATX_INO, &info) != 0)
        return false;
    id.devMajor = info.stx_dev_major;
    id.devMinor = info.stx_dev_minor;
    id.inode = info.stx_ino;
    return true;
}

bool Same(const FileId& a, const FileId& b) {
    return a.inode == b.inode && a.devMajor == b.devMajor && a.devMinor == b.devMinor;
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

// Whether a descriptor of the process whose fd folder is open as `fdFolder` is the target.
// The folder's stream is closed here. Descriptors closed during the scan are skipped.
bool HoldsByDescriptor(int fdFolder, const FileId& target) {
    DIR* entries = ::fdopendir(fdFolder);
    if (entries == nullptr) {
        ::close(fdFolder);
        return false;
    }
    bool holds = false;
    while (const dirent* entry = ::readdir(entries)) {
        if (entry->d_name[0] == '.')
            continue;
        FileId id;
        if (IdOf(fdFolder, entry->d_name, id) && Same(id, target)) {
            holds = true;
            break;
        }
    }
    ::closedir(entries);
    return holds;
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

bool IsWineServer(std::string_view name) {
    return name == "wineserver" || name == "wineserver64" || name == "wineserver32";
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

std::string Join(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty())
            text += ", ";
        text += part;
    }
    return text;
}

// The names of the Windows programs that hold the file themselves (Wine holders other than its
// server), each once, and the holders that are not Wine's, each as "command (PID n)".
struct SortedHolders {
    bool wine = false;
    std::vector<std::string> windowsPrograms;
    std::vector<std::string> others;
};

SortedHolders Sort(const std::vector<FileHolder>& holders) {
    SortedHolders sorted;
    for (const FileHolder& holder : holders) {
        if (holder.underWine) {
            sorted.wine = true;
            if (!IsWineServer(holder.command) && !holder.command.empty() &&
                std::find(sorted.windowsPrograms.begin(), sorted.windowsPrograms.end(),
                          holder.command) == sorted.windowsPrograms.end()) {
                sorted.windowsPrograms.push_back(holder.command);
            }
        } else {
            sorted.others.push_back((holder.command.empty() ? std::string("?") : holder.command) +
                                    " (PID " + std::to_string(holder.pid) + ")");
        }
    }
    return sorted;
}

}  // namespace

std::vector<FileHolder> ProcessesHoldingFile(const std::string& path) {
    std::vector<FileHolder> holders;
    FileId target;
    if (path.empty() || !IdOf(AT_FDCWD, path.c_str(), target))
        return holders;

    DIR* processes = ::opendir("/proc");
    if (processes == nullptr)
        return holders;
    const int procFolder = ::dirfd(processes);
    const std::string self = std::to_string(::getpid());
    std::string pid;
    try {
        while (const dirent* entry = ::readdir(processes)) {
            if (!AllDigits(entry->d_name) || self == entry->d_name)
                continue;
            pid = entry->d_name;
            // Another user's process (EACCES) or one that has just ended (ENOENT): not seen.
            const int fdFolder =
                ::openat(procFolder, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fdFolder < 0)
                continue;
            if (!HoldsByDescriptor(fdFolder, target))
                continue;
            FileHolder holder;
            holder.pid = std::atoi(pid.c_str());
            if (NameHolder(procFolder, pid, holder))
                holders.push_back(std::move(holder));
        }
    } catch (...) {
        ::closedir(processes);
        throw;
    }
    ::closedir(processes);
    std::sort(holders.begin(), holders.end(),
              [](const FileHolder& a, const FileHolder& b) { return a.pid < b.pid; });
    return holders;
}

std::string DescribeFileHolders(const std::vector<FileHolder>& holders) {
    if (holders.empty())
        return {};
    const SortedHolders sorted = Sort(holders);
    std::string text;
    if (sorted.wine) {
        text += "Wine에서 실행 중인 Windows 프로그램";
        if (!sorted.windowsPrograms.empty())
            text += "(" + Join(sorted.windowsPrograms) + ")";
        text += "이 데이터베이스 파일을 열어 두고 있습니다. ";
    }
    if (!sorted.others.empty()) {
        text += sorted.wine ? "다른 프로그램도 이 파일을 열어 두고 있습니다: "
                            : "다른 프로그램이 데이터베이스 파일을 열어 두고 있습니다: ";
        text += Join(sorted.others) + ". ";
    }
    text += "다른 프로그램과 같은 파일을 함께 쓰면 데이터베이스가 손상될 수 있으므로 ";
    if (sorted.wine && !sorted.others.empty())
        text += std::string(kApplication) + " 프로그램과 그 프로그램을 먼저 종료해야 합니다.";
    else if (sorted.wine)
        text += std::string(kApplication) + " 프로그램을 먼저 종료해야 합니다.";
    else
        text += "그 프로그램을 먼저 종료해야 합니다.";
    return text;
}

std::string FileHoldersHint(const std::vector<FileHolder>& holders) {
    if (holders.empty())
        return {};
    const SortedHolders sorted = Sort(holders);
    std::string text;
    if (sorted.wine && !sorted.others.empty())
        text = std::string(kApplication) + " 프로그램과 위의 프로그램을";
    else if (sorted.wine)
        text = std::string(kApplication) + " 프로그램을";
    else
        text = "위의 프로그램을";
    return text + " 종료한 뒤 [시작]버튼을 다시 누르십시오.";
}

}  // namespace engine
