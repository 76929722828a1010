/*
 * Splits the running of a program between two processes joined by two pipes, one for requests and
 * one for replies. The constructor forks the helper, which stays in ServeRequests, while Run and
 * PeakRssFloorKb go through Exchange in the benchmark: one request out, then a blocking read of
 * one fixed-size Reply. The fields of a request carry no tags, so both sides must handle them in
 * the same order. The program's output does not cross the pipes; the helper directs it to a file
 * that Run reads after the reply.
 */
#include "bench/ChildLauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

extern char** environ;

namespace bench {

namespace {

// What the helper sends back for one request: the numbers of a ChildResult and an errno.
struct Reply {
    int error;  // errno of a failed open or spawn, 0 otherwise
    int exitCode;
    int signal;
    double startTime;
    double wallSeconds;
    double cpuSeconds;
    long peakRssKb;
};

// Requests: a kind, then for kRun the argument list, the environment additions and the output
// file, each string as its length and its bytes.
enum Kind : std::uint32_t { kRun = 1, kFloor = 2 };

// Moves all `size` bytes with `transfer` (read or write), again after an interruption; false
// when the pipe ends or fails first.
template <typename Bytes, typename Transfer>
bool TransferAll(int fd, Bytes* bytes, std::size_t size, Transfer transfer) {
    // A size of 0 succeeds without a call, so an empty string travels as its length alone.
    while (size > 0) {
        const ssize_t done = transfer(fd, bytes, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        // A pipe may move fewer bytes than asked: if 4 of 10 go through, the next call continues
        // at byte 4 with 6 left.
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    return TransferAll(fd, static_cast<const char*>(data), size, write);
}

bool ReadAll(int fd, void* data, std::size_t size) {
    return TransferAll(fd, static_cast<char*>(data), size, read);
}

bool WriteString(int fd, const std::string& text) {
    const std::uint32_t size = static_cast<std::uint32_t>(text.size());
    return WriteAll(fd, &size, sizeof size) && WriteAll(fd, text.data(), text.size());
}

bool ReadString(int fd, std::string& text) {
    std::uint32_t size = 0;
    if (!ReadAll(fd, &size, sizeof size)) {
        return false;
    }
    // The string gets its full size first, so that the read has room to write into.
    text.assign(size, '\0');
    return ReadAll(fd, text.data(), size);
}

bool WriteList(int fd, const std::vector<std::string>& list) {
    const std::uint32_t count = static_cast<std::uint32_t>(list.size());
    if (!WriteAll(fd, &count, sizeof count)) {
        return false;
    }
    for (const std::string& text : list) {
        if (!WriteString(fd, text)) {
            return false;
        }
    }
    return true;
}

bool ReadList(int fd, std::vector<std::string>& list) {
    std::uint32_t count = 0;
    if (!ReadAll(fd, &count, sizeof count)) {
        return false;
    }
    list.assign(count, {});
    for (std::string& text : list) {
        if (!ReadString(fd, text)) {
            return false;
        }
    }
    return true;
}

double Seconds(const timeval& t) {
    return t.tv_sec + t.tv_usec / 1e6;
}

// The name part of a "NAME=value" entry, with the "=".
std::string NameOf(const std::string& entry) {
    // "PATH=/bin" gives "PATH=". Without a "=", find returns npos, and npos + 1 wraps to 0, so the
    // name is empty.
    return entry.substr(0, entry.find('=') + 1);
}

// Drops the inherited entries that setEnv names, then appends setEnv whole: A=1, B=2 with B=3
// gives A=1, B=3. The inherited entries are those of the helper, copied at the fork, so variables
// the benchmark changes later do not show up here.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& setEnv) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const std::string& own : setEnv) {
            replaced = replaced || NameOf(own) == NameOf(text);
        }
        if (!replaced) {
            merged.push_back(text);
        }
    }
    merged.insert(merged.end(), setEnv.begin(), setEnv.end());
    return merged;
}

// The pointers lead into the strings themselves, so `texts` must outlive the result and stay
// unchanged while it is used. The closing null marks the end of the array for the spawn.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Spawns one child in the helper and waits for it.
Reply SpawnAndReap(std::vector<std::string> argv, const std::vector<std::string>& setEnv,
                   const std::string& outputFile) {
    Reply reply{};
    reply.exitCode = -1;
    // Both output streams share this one open file and thus its offset, so neither overwrites the
    // other. O_CLOEXEC closes the original descriptor in the child at exec, while the copies made
    // by dup2 stay open.
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        reply.error = errno;
        return reply;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
    std::vector<std::string> env = MergedEnvironment(setEnv);
    std::vector<char*> argPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);

    pid_t pid = 0;
    reply.startTime = ChildLauncher::MonotonicSeconds();
    // posix_spawnp returns the error number instead of setting errno. ServeRequests has already
    // turned away an empty argv, so argPointers[0] is a real name.
    reply.error = posix_spawnp(&pid, argPointers[0], &actions, nullptr, argPointers.data(),
                               envPointers.data());
    // Released before the error check, so a failed spawn leaves no descriptor open in the
    // long-lived helper.
    posix_spawn_file_actions_destroy(&actions);
    close(out);
    if (reply.error != 0) {
        return reply;
    }

    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would mix in the children
    // reaped earlier.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            reply.error = errno;
            return reply;
        }
    }
    reply.wallSeconds = ChildLauncher::MonotonicSeconds() - reply.startTime;
    reply.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    reply.peakRssKb = usage.ru_maxrss;
    // An exit with status 3 gives exitCode 3 and signal 0; an end by SIGKILL leaves exitCode at -1
    // and sets signal to 9.
    if (WIFEXITED(status)) {
        reply.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        reply.signal = WTERMSIG(status);
    }
    return reply;
}

// The helper's loop: one request at a time until the benchmark closes its end.
[[noreturn]] void ServeRequests(int in, int out) {
    for (;;) {
        std::uint32_t kind = 0;
        if (!ReadAll(in, &kind, sizeof kind)) {
            // _exit skips the exit handlers and the flush of stdio buffers that the fork copied
            // from the benchmark.
            _exit(0);
        }
        Reply reply{};
        if (kind == kRun) {
            std::vector<std::string> argv;
            std::vector<std::string> setEnv;
            std::string outputFile;
            if (!ReadList(in, argv) || !ReadList(in, setEnv) || !ReadString(in, outputFile)) {
                _exit(1);
            }
            // The whole request has been read by now, so the pipe stands at the next one even when
            // this one is refused.
            reply = argv.empty() ? Reply{EINVAL, -1, 0, 0, 0, 0, 0}
                                 : SpawnAndReap(argv, setEnv, outputFile);
        } else {
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            reply.peakRssKb = usage.ru_maxrss;
        }
        // The struct goes as raw bytes, which works because both ends are the same program; a
        // Reply must therefore hold no pointers or strings.
        if (!WriteAll(out, &reply, sizeof reply)) {
            _exit(1);
        }
    }
}

// The three pointers are followed only for kRun, so kFloor may pass null.
Reply Exchange(int to, int from, std::uint32_t kind, const std::vector<std::string>* argv,
               const std::vector<std::string>* setEnv, const std::string* outputFile) {
    bool sent = WriteAll(to, &kind, sizeof kind);
    if (sent && kind == kRun) {
        sent = WriteList(to, *argv) && WriteList(to, *setEnv) && WriteString(to, *outputFile);
    }
    Reply reply{};
    if (!sent || !ReadAll(from, &reply, sizeof reply)) {
        throw std::system_error(EPIPE, std::generic_category(), "the launcher helper is gone");
    }
    return reply;
}

}  // namespace

double ChildLauncher::MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

ChildLauncher::ChildLauncher() {
    int requests[2];
    int replies[2];
    // Close-on-exec keeps the pipe ends out of the spawned programs, which could otherwise hold a
    // pipe open after its owner is gone.
    if (pipe2(requests, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    if (pipe2(replies, O_CLOEXEC) != 0) {
        // Saved first, since close may change errno.
        const int error = errno;
        close(requests[0]);
        close(requests[1]);
        throw std::system_error(error, std::generic_category(), "pipe");
    }
    helper_ = fork();
    if (helper_ < 0) {
        const int error = errno;
        for (int fd : {requests[0], requests[1], replies[0], replies[1]}) {
            close(fd);
        }
        throw std::system_error(error, std::generic_category(), "fork");
    }
    if (helper_ == 0) {
        // While the helper held this write end itself, its read would never see the end of the
        // requests and it would never exit.
        close(requests[1]);
        close(replies[0]);
        ServeRequests(requests[0], replies[1]);
    }
    close(requests[0]);
    // With this copy open, a read in Exchange would wait forever after the helper's death instead
    // of failing.
    close(replies[1]);
    toHelper_ = requests[1];
    fromHelper_ = replies[0];
}

ChildLauncher::~ChildLauncher() {
    // Closing the request pipe is what ends the helper's loop, so it must come before the wait.
    close(toHelper_);
    close(fromHelper_);
    int status = 0;
    while (waitpid(helper_, &status, 0) < 0 && errno == EINTR) {
    }
}

ChildResult ChildLauncher::Run(const std::vector<std::string>& argv,
                               const std::vector<std::string>& setEnv,
                               const std::string& outputFile) {
    const Reply reply = Exchange(toHelper_, fromHelper_, kRun, &argv, &setEnv, &outputFile);
    // Only a failure to run the program throws; a nonzero exit status or a signal is returned in
    // the result.
    if (reply.error != 0) {
        throw std::system_error(reply.error, std::generic_category(),
                                "run " + (argv.empty() ? std::string("nothing") : argv[0]));
    }
    ChildResult result;
    result.exitCode = reply.exitCode;
    result.signal = reply.signal;
    result.startTime = reply.startTime;
    result.wallSeconds = reply.wallSeconds;
    result.cpuSeconds = reply.cpuSeconds;
    result.peakRssKb = reply.peakRssKb;
    std::ifstream in(outputFile, std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

long ChildLauncher::PeakRssFloorKb() {
    return Exchange(toHelper_, fromHelper_, kFloor, nullptr, nullptr, nullptr).peakRssKb;
}

}  // namespace bench
