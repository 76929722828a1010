// Watches files for opens by other processes through the kernel's fanotify interface, so that a
// check for a file's other holders can skip looking at every process when none can have started
// to hold it since the last check: a process holds a file only by opening it, or by getting a
// descriptor from a process that already held it.
#pragma once

#include <string>
#include <vector>

#include "desktop/FileHolders.h"

namespace desktop {

/// A watch on the opens of a few files: one fanotify group (a plain notification group reporting
/// file identifiers, which any user may make since Linux 5.13) with a mark on each file's inode,
/// so that an open through any of its names counts. One group serves every file because ending
/// a group makes the kernel wait for its readers (about 0.07 ms), and making one is cheap. The
/// kernel tells the pid of an open only to root; to anyone else it tells whether the open was
/// this process's own, which is all that is needed here. Movable, not copyable. One thread.
class OpenWatch {
  public:
    OpenWatch() = default;
    ~OpenWatch();
    OpenWatch(OpenWatch&& other) noexcept;
    OpenWatch& operator=(OpenWatch&& other) noexcept;
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    /// Starts watching the file at `path` (symbolic links followed) as well, and reads its
    /// identity into `identity`. Returns the file's number (0 for the first file added, 1 for the
    /// next, ...), or the negative errno for which it cannot be watched: that of fanotify (EPERM
    /// or EINVAL on a kernel or sandbox without it, ENODEV or EXDEV on a file system that cannot
    /// report file identifiers), of reading the file's handle (EOPNOTSUPP on a file system that
    /// gives none, such as an overlay without nfs_export), or of reading the file's identity
    /// (ENOENT for no file), or ESTALE when the path named another file after the mark than
    /// before. A file that fails before its mark is made is not watched at all; one that fails
    /// after it (the identity cannot be read again, ESTALE) keeps a number that no caller is
    /// told, so that its opens still count for that number alone. Opens nothing of the file.
    /// Throws nothing beyond std::bad_alloc.
    int Add(const std::string& path, FileIdentity& identity);

    /// Which of the files (by their numbers) a process other than this one has opened since
    /// they were added or since the last call; the vector has one entry per number Add gave
    /// out or kept, and an open counts for every number its file was added under (by any of its
    /// names). Reads and drops every event queued. Every file counts as opened when it cannot be
    /// told which: the kernel dropped events (its queue overflowed), an event names no file
    /// added here, or the events cannot be read. Throws nothing beyond std::bad_alloc.
    std::vector<bool> OpenedByOthers();

  private:
    /// What names a file in an event: its file system's id and its file handle.
    struct Key {
        int fsid[2] = {0, 0};
        int handleType = 0;
        std::string handle;
    };

    void MarkEveryFile(std::vector<bool>& opened) const;
    void MarkFile(const char* info, std::size_t length, std::vector<bool>& opened) const;

    int group_ = -1;
    std::vector<Key> files_;
};

}  // namespace desktop
