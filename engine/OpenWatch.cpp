#include "engine/OpenWatch.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace engine {

OpenWatch::OpenWatch(const std::string& path) {
    // The identity before and after the mark: equal, the mark is on the file that the identity
    // names (the path was not replaced in between).
    FileIdentity before;
    if (const int error = ReadFileIdentity(path, before); error != 0) {
        error_ = error;
        return;
    }
    const int group = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_FID,
                                      O_RDONLY | O_CLOEXEC);
    if (group < 0) {
        error_ = errno;
        return;
    }
    if (::fanotify_mark(group, FAN_MARK_ADD, FAN_OPEN, AT_FDCWD, path.c_str()) != 0) {
        error_ = errno;
        ::close(group);
        return;
    }
    FileIdentity after;
    if (const int error = ReadFileIdentity(path, after); error != 0 || after != before) {
        error_ = error != 0 ? error : ESTALE;
        ::close(group);
        return;
    }
    group_ = group;
    identity_ = after;
}

OpenWatch::~OpenWatch() {
    if (group_ >= 0)
        ::close(group_);
}

OpenWatch::OpenWatch(OpenWatch&& other) noexcept
    : group_(std::exchange(other.group_, -1)), error_(other.error_), identity_(other.identity_) {}

OpenWatch& OpenWatch::operator=(OpenWatch&& other) noexcept {
    if (this != &other) {
        if (group_ >= 0)
            ::close(group_);
        group_ = std::exchange(other.group_, -1);
        error_ = other.error_;
        identity_ = other.identity_;
    }
    return *this;
}

bool OpenWatch::OpenedByOthers() {
    if (group_ < 0)
        return true;
    const pid_t self = ::getpid();
    bool others = false;
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(group_, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // EAGAIN: every queued event has been read.
            return errno == EAGAIN ? others : true;
        }
        if (got == 0)
            return true;
        ssize_t left = got;
        for (auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
             FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if (event->vers != FANOTIFY_METADATA_VERSION)
                return true;
            if ((event->mask & FAN_Q_OVERFLOW) != 0)
                others = true;
            // The kernel gives an unprivileged watcher the pid of its own process's events
            // and 0 for every other process's.
            if ((event->mask & FAN_OPEN) != 0 && event->pid != self)
                others = true;
        }
    }
}

}  // namespace engine
