// Finds the other processes that have a local database file open, so that the upgrade can refuse
// a file that another program is using. The embedded engine's own lock keeps out other Firebird
// engines only: a Windows program under Wine (whose share modes live inside wineserver) or any
// other Linux program can hold and write the same file without the engine noticing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

/// A process that has the file open.
struct FileHolder {
    int pid = 0;
    /// The process's name for the user: /proc/PID/comm (at most 15 bytes, cut by the kernel),
    /// with bytes that are not printable UTF-8 shown as '?'. For a Windows program under Wine
    /// this is its .exe name; for Wine's server `wineserver64` (Debian) or `wineserver`.
    std::string command;
    /// Whether the process is Wine's: its executable is wineserver (which holds the Unix
    /// descriptors of every file a Windows program opens) or Wine's loader or preloader (a
    /// Windows program itself).
    bool underWine = false;
};

/// What two names or descriptors of one file share: its device and its inode. Hard links and
/// other spellings of a path have the same identity; another file of the same name, or a file
/// with the same inode number on another file system, has another.
struct FileIdentity {
    std::uint32_t devMajor = 0;
    std::uint32_t devMinor = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity& other) const {
        return inode == other.inode && devMajor == other.devMajor && devMinor == other.devMinor;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

/// Reads the identity of the file at `path`, following symbolic links, without waiting on a
/// network or FUSE file system's server (its cached attributes will do). Returns 0, or the
/// errno that statx gave: ENOENT or ENOTDIR when no such file exists, EACCES when a folder on
/// the way may not be searched. Never throws.
int ReadFileIdentity(const std::string& path, FileIdentity& identity);

/// What one look through a process folder (/proc) found for each of several files.
struct ProcessScan {
    /// 0 when the process folder could be read; otherwise the errno that stopped the look (the
    /// folder cannot be listed, or a process's descriptors could not be read for a reason other
    /// than permission), and nothing found counts.
    int error = 0;
    /// The processes whose descriptors were looked at (this process is never one of them).
    int processesRead = 0;
    /// The processes whose descriptors this user may not read: other users' (or every process
    /// but root's own for root inside a user namespace). Their holding cannot be seen.
    int processesUnreadable = 0;
    /// For each file asked about, in the same order: the other processes that have it open,
    /// sorted by pid.
    std::vector<std::vector<FileHolder>> holders;
};

/// Looks once at every process under `procFolder` (the system's is "/proc"; tests name another)
/// for descriptors of any of `files`: a process counts when one of its descriptors
/// (`procFolder`/PID/fd) is the same file (same identity). Only the processes whose descriptors
/// this user may read are seen: the user's own, or every one for root; the others are counted
/// in processesUnreadable. This process is left out, and so is a process that ends during the
/// scan.
///
/// Memory mappings are not looked at: /proc/PID/maps doubled the scan's time on a busy machine
/// and reading it waits on the process's memory lock, which a stuck process can hold for ever.
/// A Windows program's mapping of the file keeps the file's descriptor open in wineserver, so
/// it is found all the same; a Linux process that maps the file and closes its descriptor is
/// not.
///
/// Takes one system call per descriptor of every readable process, whatever the number of
/// files (bench/file_holders_bench measures it). Thread-safe. Throws nothing beyond
/// std::bad_alloc.
ProcessScan ScanProcesses(const std::vector<FileIdentity>& files, const std::string& procFolder);

/// What the check for other holders of one file found.
struct HolderScan {
    enum class Outcome {
        Looked,               ///< every process this user may read was looked at
        NoSuchFile,           ///< no file exists at the path (ENOENT, ENOTDIR): none can hold it
        FileUnreadable,       ///< the file's identity could not be read: nothing was looked at
        ProcessesUnreadable,  ///< the process folder could not be read: nothing was looked at
    };
    Outcome outcome = Outcome::Looked;
    /// The errno of FileUnreadable and ProcessesUnreadable; 0 otherwise.
    int error = 0;
    /// The other processes that have the file open, sorted by pid; empty unless Looked.
    std::vector<FileHolder> holders;
    /// As in ProcessScan; 0 unless Looked.
    int processesRead = 0;
    int processesUnreadable = 0;

    /// Whether the check could see what it is meant to see: it looked, or there is no file.
    bool CouldLook() const { return outcome == Outcome::Looked || outcome == Outcome::NoSuchFile; }
};

/// The finding for a file whose identity could not be read, `error` being ReadFileIdentity's:
/// NoSuchFile for ENOENT and ENOTDIR (no file, nothing to hold it: the attach then reports the
/// missing file in the client's own words), FileUnreadable with the error for any other.
HolderScan UnexaminedFile(int error);

/// The finding of `scan` for the file it was asked about at `index`: ProcessesUnreadable with
/// the scan's error, or Looked with that file's holders (moved out of `scan`) and the counts.
HolderScan FindingFor(ProcessScan& scan, std::size_t index);

/// Every other process that has the file at `path` open, as far as this user can see, in the
/// system's process folder /proc: the file's identity (ReadFileIdentity) looked for with
/// ScanProcesses. Says when it could not look. Thread-safe. Throws nothing beyond
/// std::bad_alloc.
HolderScan ProcessesHoldingFile(const std::string& path);

/// The same in the process folder `procFolder`, for tests that need one that cannot be read.
HolderScan ProcessesHoldingFile(const std::string& path, const std::string& procFolder);

/// The holders for a record a person reads: "command (PID n), ..." in the given order, a
/// command that is not known shown as "?". Empty for no holders.
std::string ListFileHolders(const std::vector<FileHolder>& holders);

/// Korean text naming the holders, for the user: why a database was not attached. With a Wine
/// holder it says that a Windows program under Wine has the file open (naming the Windows
/// programs that hold it themselves) and that the application is to be closed first; every
/// other holder is named with its command and PID. Empty for no holders.
std::string DescribeFileHolders(const std::vector<FileHolder>& holders);

/// One plain Korean line saying what to do: close the application or the programs named, then
/// press [시작] again. Empty for no holders.
std::string FileHoldersHint(const std::vector<FileHolder>& holders);

/// Why a local database was not used when the check for other holders could not look: the
/// process folder cannot be read. For the user, in Korean.
inline constexpr char kProcessesUnreadable[] =
    "실행 중인 프로그램의 목록(/proc)을 읽을 수 없어 다른 프로그램이 데이터베이스 파일을 열어 "
    "두고 있는지 확인할 수 없습니다. 다른 프로그램과 같은 파일을 함께 쓰면 데이터베이스가 손상될 "
    "수 있으므로 확인하지 못한 파일에는 쓰지 않습니다.";
/// What to do then, one line.
inline constexpr char kProcessesUnreadableHint[] =
    "이 컴퓨터의 관리자에게 /proc을 읽을 수 있게 해 달라고 한 뒤 [시작]버튼을 다시 누르십시오.";
/// Why a local database was not used when the check could not read the file's identity.
inline constexpr char kFileIdentityUnreadable[] =
    "데이터베이스 파일의 정보를 읽을 수 없어 다른 프로그램이 그 파일을 열어 두고 있는지 확인할 수 "
    "없습니다. 다른 프로그램과 같은 파일을 함께 쓰면 데이터베이스가 손상될 수 있으므로 확인하지 "
    "못한 파일에는 쓰지 않습니다.";
/// What to do then, one line.
inline constexpr char kFileIdentityUnreadableHint[] =
    "데이터베이스 파일과 그 위의 폴더들에 이 사용자의 접근 권한이 있는지 확인한 뒤 [시작]버튼을 "
    "다시 누르십시오.";

/// The reason for the user of a check that could not look (kProcessesUnreadable or
/// kFileIdentityUnreadable); empty when it could.
std::string DescribeBlindCheck(const HolderScan& scan);

/// What to do about a check that could not look, one line; empty when it could.
std::string BlindCheckHint(const HolderScan& scan);

}  // namespace engine
