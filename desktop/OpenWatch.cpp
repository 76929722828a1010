#include "desktop/OpenWatch.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace desktop {

OpenWatch::~OpenWatch() {
    if (group_ >= 0)
        ::close(group_);
}

OpenWatch::OpenWatch(OpenWatch&& other) noexcept
    : group_(std::exchange(other.group_, -1)), files_(std::move(other.files_)) {}

OpenWatch& OpenWatch::operator=(OpenWatch&& other) noexcept {
    if (this != &other) {
        if (group_ >= 0)
            ::close(group_);
        group_ = std::exchange(other.group_, -1);
        files_ = std::move(other.files_);
    }
    return *this;
}

int OpenWatch::Add(const std::string& path, FileIdentity& identity) {
    // The identity before and after the mark and the handle: equal, they are all of the file
    // that the identity names (the path was not replaced in between).
    FileIdentity before;
    if (const int error = ReadFileIdentity(path, before); error != 0)
        return -error;
    if (group_ < 0) {
        group_ = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_FID,
                                 O_RDONLY | O_CLOEXEC);
        if (group_ < 0)
            return -errno;
    }
    // The key comes first and stays once the mark is made: a mark whose events named no key
    // would count every file as opened at each open of its file by another process. So only the
    // mark itself may fail after the key is kept, and a failure after the mark leaves the key.
    Key key;
    struct {
        file_handle head;
        unsigned char bytes[MAX_HANDLE_SZ];
    } handle;
    handle.head.handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    struct statfs system;
    if (::name_to_handle_at(AT_FDCWD, path.c_str(), &handle.head, &mount, AT_SYMLINK_FOLLOW) != 0 ||
        ::statfs(path.c_str(), &system) != 0) {
        return -errno;
    }
    std::memcpy(key.fsid, &system.f_fsid, sizeof key.fsid);
    key.handleType = handle.head.handle_type;
    key.handle.assign(reinterpret_cast<const char*>(handle.head.f_handle),
                      handle.head.handle_bytes);
    files_.push_back(std::move(key));
    if (::fanotify_mark(group_, FAN_MARK_ADD, FAN_OPEN, AT_FDCWD, path.c_str()) != 0) {
        const int error = errno;
        files_.pop_back();
        return -error;
    }
    FileIdentity after;
    if (const int error = ReadFileIdentity(path, after); error != 0)
        return -error;
    if (after != before)
        return -ESTALE;
    identity = after;
    return static_cast<int>(files_.size() - 1);
}

void OpenWatch::MarkEveryFile(std::vector<bool>& opened) const {
    opened.assign(files_.size(), true);
}

// Marks the file that the information records of one event (`length` bytes at `info`) name,
// by every number it was added under; every file when none of them names a file added here.
void OpenWatch::MarkFile(const char* info, std::size_t length, std::vector<bool>& opened) const {
    bool named = false;
    while (length >= sizeof(fanotify_event_info_header)) {
        fanotify_event_info_header header;
        std::memcpy(&header, info, sizeof header);
        if (header.len < sizeof header || header.len > length)
            break;
        if (header.info_type == FAN_EVENT_INFO_TYPE_FID &&
            header.len >= sizeof(fanotify_event_info_fid) + sizeof(file_handle)) {
            fanotify_event_info_fid fid;
            std::memcpy(&fid, info, sizeof fid);
            file_handle head;
            const char* at = info + sizeof fid;
            std::memcpy(&head, at, sizeof head);
            const std::size_t room = header.len - sizeof fid - sizeof head;
            if (head.handle_bytes <= room) {
                const std::string bytes(at + sizeof head, head.handle_bytes);
                int fsid[2];
                std::memcpy(fsid, &fid.fsid, sizeof fsid);
                for (std::size_t i = 0; i < files_.size(); ++i) {
                    const Key& key = files_[i];
                    if (key.fsid[0] == fsid[0] && key.fsid[1] == fsid[1] &&
                        key.handleType == head.handle_type && key.handle == bytes) {
                        opened[i] = true;
                        named = true;
                    }
                }
            }
        }
        info += header.len;
        length -= header.len;
    }
    if (!named)
        MarkEveryFile(opened);
}

std::vector<bool> OpenWatch::OpenedByOthers() {
    std::vector<bool> opened(files_.size(), false);
    if (group_ < 0) {
        MarkEveryFile(opened);
        return opened;
    }
    const pid_t self = ::getpid();
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(group_, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // EAGAIN: every queued event has been read.
            if (errno != EAGAIN)
                MarkEveryFile(opened);
            return opened;
        }
        if (got == 0) {
            MarkEveryFile(opened);
            return opened;
        }
        // Events follow one another unaligned (an identifier record makes them 52 bytes long),
        // so each one's fixed part is copied out before it is read.
        std::size_t at = 0;
        const auto length = static_cast<std::size_t>(got);
        while (length - at >= sizeof(fanotify_event_metadata)) {
            fanotify_event_metadata event;
            std::memcpy(&event, buffer + at, sizeof event);
            if (event.event_len < sizeof event || event.event_len > length - at) {
                MarkEveryFile(opened);
                break;
            }
            if (event.vers != FANOTIFY_METADATA_VERSION || (event.mask & FAN_Q_OVERFLOW) != 0) {
                MarkEveryFile(opened);
            } else if ((event.mask & FAN_OPEN) != 0 && event.pid != self &&
                       event.metadata_len <= event.event_len) {
                // The kernel gives an unprivileged watcher the pid of its own process's events
                // and 0 for every other process's.
                MarkFile(buffer + at + event.metadata_len, event.event_len - event.metadata_len,
                         opened);
            }
            at += event.event_len;
        }
    }
}

}  // namespace desktop
