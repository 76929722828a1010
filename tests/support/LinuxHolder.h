// Plain Linux processes that hold a file open, for the tests of what the tool does when another
// program holds a database file.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "desktop/FileHolders.h"

namespace enginetest {

/// Reads one byte, retrying on EINTR. The byte, or -1 at the end or on an error.
inline int ReadByte(int fd) {
    for (;;) {
        char byte;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got == 1)
            return static_cast<unsigned char>(byte);
        if (got == 0 || errno != EINTR)
            return -1;
    }
}

/// Takes a forked child to another user id, as an ordinary process of that user: the kernel
/// makes a process that changes its ids non-dumpable, which would hide its /proc/PID/fd even
/// from its own user, while a program that user starts is dumpable. False when a step fails.
inline bool BecomeUser(uid_t uid) {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
           ::setresuid(uid, uid, uid) == 0 && ::prctl(PR_SET_DUMPABLE, 1) == 0;
}

/// A forked Linux child that opens a file and holds it until it is released (or for 120 s at
/// most). It keeps none of this process's descriptors, so that it holds no other file (the
/// engine's open database files, this test's own descriptors) by inheritance. The child calls
/// nothing that is unsafe in the child of a process with threads. Not copyable.
class LinuxHolder {
  public:
    /// Starts the child and waits until it holds `path`. `name` becomes its command
    /// (/proc/PID/comm); a `uid` other than 0 runs it as that user. `inChild`, when given, runs
    /// in the child before it opens `path` (and before it changes user); when it returns false
    /// the child ends. Check started().
    LinuxHolder(const std::string& path, const std::string& name, uid_t uid = 0,
                const std::function<bool()>& inChild = {}) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // The two pipe ends move to 1000 and 1001; every other descriptor above 2 is closed.
            ::dup2(ready[1], 1000);
            ::dup2(release[0], 1001);
            ::close_range(3, 999, 0);
            ::close_range(1002, ~0U, 0);
            ::alarm(120);
            if (inChild && !inChild())
                ::_exit(1);
            if (uid != 0 && !BecomeUser(uid))
                ::_exit(1);
            const int file = ::open(path.c_str(), O_RDONLY);
            if (file < 0)
                ::_exit(1);
            ::prctl(PR_SET_NAME, name.c_str());
            if (::write(1000, "R", 1) != 1)
                ::_exit(1);
            while (ReadByte(1001) >= 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        started_ = pid_ > 0 && ReadByte(ready[0]) == 'R';
        ::close(ready[0]);
    }
    ~LinuxHolder() { Release(); }
    LinuxHolder(const LinuxHolder&) = delete;
    LinuxHolder& operator=(const LinuxHolder&) = delete;

    /// True once the child holds the file.
    bool started() const { return started_; }
    /// The child's pid; -1 once released or when it could not be started.
    int pid() const { return pid_; }

    /// Lets the child end and waits for it.
    void Release() {
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
        }
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool started_ = false;
};

/// A `sleep` process that holds a file open as its descriptor 3 until the object goes, started
/// with posix_spawn. Unlike LinuxHolder it does not copy this process, which under the
/// sanitizers costs tens of milliseconds of system time a hold: a test that holds a file in
/// each of thousands of runs uses this one. It keeps no other descriptor of this process. The
/// file is open once the constructor returns; check started(). Not copyable.
class SpawnedHolder {
  public:
    explicit SpawnedHolder(const std::string& path) {
        posix_spawn_file_actions_t actions;
        if (::posix_spawn_file_actions_init(&actions) != 0)
            return;
        char sleep[] = "sleep";
        char seconds[] = "120";
        char* const argv[] = {sleep, seconds, nullptr};
        // No environment: sleep then starts in the C locale, without loading another.
        char* const environment[] = {nullptr};
        // posix_spawn returns once the child has opened the file and started sleep, or with the
        // error of the step that failed.
        if (::posix_spawn_file_actions_addopen(&actions, 3, path.c_str(), O_RDONLY, 0) != 0 ||
            ::posix_spawn_file_actions_addclosefrom_np(&actions, 4) != 0 ||
            ::posix_spawnp(&pid_, sleep, &actions, nullptr, argv, environment) != 0) {
            pid_ = -1;
        }
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~SpawnedHolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SpawnedHolder(const SpawnedHolder&) = delete;
    SpawnedHolder& operator=(const SpawnedHolder&) = delete;

    /// True once the process holds the file.
    bool started() const { return pid_ > 0; }
    /// Its pid; -1 when it could not be started.
    int pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

/// The pids of `holders`, in their order: what a scan found, to compare with LinuxHolder::pid().
inline std::vector<int> PidsOf(const std::vector<desktop::FileHolder>& holders) {
    std::vector<int> pids;
    for (const desktop::FileHolder& holder : holders)
        pids.push_back(holder.pid);
    return pids;
}

}  // namespace enginetest
