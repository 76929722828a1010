// Watches one file for opens by other processes through the kernel's fanotify interface, so that
// a check for the file's other holders can skip looking at every process when none can have
// started to hold it since the last check: a process holds a file only by opening it, or by
// getting a descriptor from a process that already held it.
#pragma once

#include <string>

#include "engine/FileHolders.h"

namespace engine {

/// A watch on one file's opens: an fanotify group of its own (a plain notification group
/// reporting file identifiers, which any user may make since Linux 5.13) with one mark on the
/// file's inode, so that an open through any of its names counts. The kernel tells the pid of an
/// open only to root; to anyone else it tells whether the open was this process's own, which is
/// all that is needed here. Movable, not copyable. One thread.
class OpenWatch {
  public:
    /// Watches nothing: Watching() is false.
    OpenWatch() = default;

    /// Starts watching the file at `path` (symbolic links followed). Check Watching(); error()
    /// then says why not: the fanotify error (EPERM or EINVAL on a kernel or sandbox without
    /// it, ENODEV or EXDEV on a file system that cannot report file identifiers), or the
    /// error of reading the file's identity (ENOENT for no file). Opens nothing of the file.
    explicit OpenWatch(const std::string& path);

    ~OpenWatch();
    OpenWatch(OpenWatch&& other) noexcept;
    OpenWatch& operator=(OpenWatch&& other) noexcept;
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    /// Whether the watch is in place.
    bool Watching() const { return group_ >= 0; }
    /// Why the watch could not be set up (an errno); 0 while watching.
    int error() const { return error_; }
    /// The identity of the watched file; meaningful only while watching.
    const FileIdentity& identity() const { return identity_; }

    /// Whether a process other than this one has opened the file since the watch started or
    /// since the last call. Reads and drops every event queued. True as well when nothing is
    /// known: not watching, the kernel dropped events (its queue overflowed), or the events
    /// could not be read. Never throws.
    bool OpenedByOthers();

  private:
    int group_ = -1;
    int error_ = 0;
    FileIdentity identity_;
};

}  // namespace engine
