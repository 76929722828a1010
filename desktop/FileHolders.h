// Finds the other processes that have a local database file open, so that the upgrade can refuse
// a file that another program is using. The embedded engine's own lock keeps out other Firebird
// engines only: a Windows program under Wine (whose share modes live inside wineserver) or any
// other Linux program can hold and write the same file without the engine noticing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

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

/// Whether `name` is Wine's server (wineserver, wineserver64, wineserver32), which holds the
/// Unix descriptors of every file a Windows program opens.
bool IsWineServer(std::string_view name);

}  // namespace desktop
