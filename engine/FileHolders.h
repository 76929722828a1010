// Finds the other processes that have a local database file open, so that the upgrade can refuse
// a file that another program is using. The embedded engine's own lock keeps out other Firebird
// engines only: a Windows program under Wine (whose share modes live inside wineserver) or any
// other Linux program can hold and write the same file without the engine noticing.
#pragma once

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

/// Every other process that has the file at `path` open, as far as this user can see.
///
/// Reads /proc: a process counts when one of its descriptors (/proc/PID/fd) is the same file as
/// `path` (same device and inode, so hard links and other spellings of the path count, and
/// another file of the same name does not). Only the processes whose /proc/PID/fd this user may
/// read are seen: the user's own, or every one for root; the others are skipped silently. This
/// process is left out, and so is a process that ends during the scan. A `path` that does not
/// exist or cannot be examined, or a /proc that cannot be read, gives an empty list. Sorted by
/// pid.
///
/// Memory mappings are not looked at: /proc/PID/maps doubled the scan's time on a busy machine
/// and reading it waits on the process's memory lock, which a stuck process can hold for ever.
/// A Windows program's mapping of the file keeps the file's descriptor open in wineserver, so
/// it is found all the same; a Linux process that maps the file and closes its descriptor is
/// not.
///
/// Takes one system call per descriptor of every readable process (bench/file_holders_bench
/// measures it). Thread-safe. Throws nothing beyond std::bad_alloc.
std::vector<FileHolder> ProcessesHoldingFile(const std::string& path);

/// Korean text naming the holders, for the user: why a database was not attached. With a Wine
/// holder it says that a Windows program under Wine has the file open (naming the Windows
/// programs that hold it themselves) and that the application is to be closed first; every
/// other holder is named with its command and PID. Empty for no holders.
std::string DescribeFileHolders(const std::vector<FileHolder>& holders);

/// One plain Korean line saying what to do: close the application or the programs named, then
/// press [시작] again. Empty for no holders.
std::string FileHoldersHint(const std::vector<FileHolder>& holders);

}  // namespace engine
