#include "desktop/ChildProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

extern char** environ;

namespace desktop {

namespace {

// The child running now (0 for none) and whether children may still start. Guarded by
// `childrenLock`, which RunChildProgram also takes before it collects a child, so that the pid
// EndChildPrograms signals is never one the system has handed to another process.
std::mutex childrenLock;
pid_t runningChild = 0;
bool childrenEnded = false;

// Whether `child` has ended, left for its parent to collect.
bool HasEnded(pid_t child, bool wait) {
    siginfo_t info{};
    const int options = WEXITED | WNOWAIT | (wait ? 0 : WNOHANG);
    int result = 0;
    while ((result = ::waitid(P_PID, static_cast<id_t>(child), &info, options)) < 0 &&
           errno == EINTR) {
    }
    // ECHILD: nothing left to wait for.
    return result < 0 || info.si_pid == child;
}

std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// The child's side, between fork and exec: only async-signal-safe calls. Reports a failed exec's
// errno through `report` (close-on-exec, so a successful exec closes it unwritten).
[[noreturn]] void BecomeChild(const std::vector<char*>& argv, const std::vector<char*>& envp,
                              int output, int report, pid_t parent) {
    // Ended with this process, even when this process is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        ::dup2(output, STDERR_FILENO) < 0) {
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
        ::_exit(127);
    }
    // Signals the program caught or left ignored are the child's own again before any comes
    // through: one sent to the child now (EndChildPrograms) ends it rather than this program's
    // handler running in its copy. They were blocked across the fork for that.
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction action {};
        if (::sigaction(number, nullptr, &action) == 0 && action.sa_handler != SIG_DFL) {
            action = {};
            action.sa_handler = SIG_DFL;
            ::sigaction(number, &action, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvpe(argv[0], argv.data(), envp.data());
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

std::string ChildEnd::Describe() const {
    if (startError != 0)
        return std::string("could not be started: ") + ::strerror(startError);
    if (exited)
        return "exit status " + std::to_string(status);
    const char* name = ::sigabbrev_np(signal);
    return "ended by signal " + std::to_string(signal) +
           (name != nullptr ? " (SIG" + std::string(name) + ")" : std::string());
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& drop) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name = NameOf(*entry);
        bool dropped = false;
        for (const std::string& gone : drop)
            dropped = dropped || gone == name;
        for (const std::string& own : set)
            dropped = dropped || NameOf(own) == name;
        if (!dropped)
            environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), set.begin(), set.end());
    return environment;
}

ChildEnd RunChildProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment) {
    ChildEnd end;
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    std::vector<char*> argPointers;
    for (std::string& arg : args)
        argPointers.push_back(arg.data());
    argPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (std::string& entry : env)
        envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);

    int output[2];
    int report[2];
    if (args.empty() || ::pipe2(output, O_CLOEXEC) != 0) {
        end.startError = args.empty() ? EINVAL : errno;
        return end;
    }
    if (::pipe2(report, O_CLOEXEC) != 0) {
        end.startError = errno;
        ::close(output[0]);
        ::close(output[1]);
        return end;
    }
    const pid_t parent = ::getpid();
    pid_t child = -1;
    int forkError = 0;
    {
        const std::lock_guard<std::mutex> guard(childrenLock);
        if (childrenEnded) {
            forkError = ECANCELED;
        } else {
            sigset_t all;
            sigset_t before;
            sigfillset(&all);
            ::pthread_sigmask(SIG_SETMASK, &all, &before);
            child = ::fork();
            if (child == 0)
                BecomeChild(argPointers, envPointers, output[1], report[1], parent);
            forkError = errno;
            ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
            if (child > 0)
                runningChild = child;
        }
    }
    ::close(output[1]);
    ::close(report[1]);
    if (child < 0) {
        end.startError = forkError;
        ::close(output[0]);
        ::close(report[0]);
        return end;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(output[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        end.output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(output[0]);
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // Ended but not yet collected: EndChildPrograms may still be signalling it.
    HasEnded(child, true);
    {
        const std::lock_guard<std::mutex> guard(childrenLock);
        runningChild = 0;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof error)) {
        end.startError = error;
        return end;
    }
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

void EndChildPrograms(std::chrono::milliseconds grace) noexcept {
    try {
        const std::lock_guard<std::mutex> guard(childrenLock);
        childrenEnded = true;
        const pid_t child = runningChild;
        if (child == 0)
            return;
        ::kill(child, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (!HasEnded(child, false)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                // Firebird's tools take only the first SIGTERM, and one that comes before they
                // have attached ends nothing: they go on to their end.
                ::kill(child, SIGKILL);
                HasEnded(child, true);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } catch (...) {
        // The lock could not be taken: the child ends with this process all the same.
    }
}

}  // namespace desktop
