/*
 * Starts a child process with a chosen environment and output file, then follows it by polling:
 * /proc for its signal sets and bytes written, waitpid for its end, and the log file for its text.
 * The pid and the reaped flag are shared by almost every method. Until the child is reaped, the
 * kernel keeps its pid from being reused, so signalling it or reading its /proc entries reaches
 * the right process. Once Wait has reaped it, the flag stops the other methods from using the pid,
 * while the log file stays readable.
 */
#include "ProgramProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace signaltest {

namespace {

// An entry without '=' comes back whole, since find then gives npos and substr takes everything.
std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// The status line of /proc/PID/status named key, without the key; "" when there is none.
std::string StatusField(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The colon makes the match exact, so that a key does not match a longer one that begins
        // with it.
        if (line.rfind(key + ":", 0) == 0)
            return line.substr(key.size() + 1);
    }
    return "";
}

// The signal set of /proc/PID/status named key (SigCgt, ShdPnd...), each signal N as bit N - 1;
// nullopt when the process has gone.
std::optional<unsigned long long> SignalSet(pid_t pid, const std::string& key) {
    const std::string mask = StatusField(pid, key);
    if (mask.empty())
        return std::nullopt;
    // The mask is hexadecimal; stoull skips the tab left in front of it.
    return std::stoull(mask, nullptr, 16);
}

// Signal numbers start at 1 and bits at 0: SIGTERM, 15, is bit 14, mask 0x4000.
bool Has(unsigned long long set, int number) {
    return (set & (1ULL << (number - 1))) != 0;
}

}  // namespace

std::string Ending::Describe() const {
    return exited ? "exit status " + std::to_string(code)
                  : "killed by signal " + std::to_string(bySignal);
}

ProgramProcess::ProgramProcess(const std::string& program, const std::vector<std::string>& setEnv,
                               const std::vector<std::string>& unset, std::string logFile)
    : logFile_(std::move(logFile)) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name = NameOf(*entry);
        bool dropped = false;
        // An inherited entry is dropped when setEnv names it too, so the child does not see two
        // values: "DISPLAY=:5" in setEnv removes an inherited "DISPLAY=:0".
        for (const std::string& own : setEnv)
            dropped = dropped || NameOf(own) == name;
        for (const std::string& gone : unset)
            dropped = dropped || gone == name;
        if (!dropped)
            env.push_back(*entry);
    }
    env.insert(env.end(), setEnv.begin(), setEnv.end());
    std::vector<char*> envPointers;
    // Pointers are taken only after env is complete, because growing the vector could move its
    // strings and leave them dangling.
    for (std::string& entry : env)
        envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);
    std::string programCopy = program;
    char* argv[] = {programCopy.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added: stdout must be open on the log before stderr
    // is made a copy of it. Both then share one file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The child starts with every signal at its default action and none blocked, whatever the
    // test runner left in this process.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // posix_spawn returns the error number itself, so errno is not consulted.
    const int error =
        posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, envPointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
}

ProgramProcess::~ProgramProcess() {
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void ProgramProcess::Signal(int number) const {
    // A child that has ended but is not yet reaped still accepts signals, so kill succeeds on it
    // without effect.
    if (reaped_ || kill(pid_, number) != 0)
        throw std::runtime_error("cannot signal the program: it has ended");
}

bool ProgramProcess::WaitUntilTaken(int number, std::chrono::milliseconds guard) const {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!reaped_ && std::chrono::steady_clock::now() < deadline) {
        // Signal() sends to the process, so the signal waits in the process's shared set.
        const std::optional<unsigned long long> pending = SignalSet(pid_, "ShdPnd");
        // An unreadable set does not count as taken; polling goes on until the guard runs out.
        if (pending && !Has(*pending, number))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool ProgramProcess::Catches(const std::vector<int>& numbers) const {
    // The set is read once, so the answer for all the numbers comes from the same moment.
    const std::optional<unsigned long long> caught =
        reaped_ ? std::nullopt : SignalSet(pid_, "SigCgt");
    if (!caught)
        return false;
    for (int number : numbers) {
        if (!Has(*caught, number))
            return false;
    }
    return true;
}

long long ProgramProcess::BytesWritten() const {
    if (reaped_)
        return -1;
    std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
    for (std::string line; std::getline(io, line);) {
        // "wchar:" has six characters; from "wchar: 4096" the rest, " 4096", is parsed as 4096.
        if (line.rfind("wchar:", 0) == 0)
            return std::stoll(line.substr(6));
    }
    return -1;
}

std::optional<Ending> ProgramProcess::Wait(std::chrono::milliseconds guard) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs, which keeps the guard in force. The guard is
        // checked after this call, so a child that ended just before the limit is still reported
        // with its ending.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        const auto now = std::chrono::steady_clock::now();
        if (done == pid_) {
            reaped_ = true;
            Ending ending;
            ending.exited = WIFEXITED(status);
            ending.code = ending.exited ? WEXITSTATUS(status) : -1;
            ending.bySignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            ending.seconds = std::chrono::duration<double>(now - start).count();
            return ending;
        }
        if (now - start > guard) {
            kill(pid_, SIGKILL);
            // This wait may block, since SIGKILL cannot be caught or ignored; it collects the
            // child so that no zombie remains.
            waitpid(pid_, nullptr, 0);
            reaped_ = true;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Reads the whole file anew on each call; a file that cannot be opened gives an empty string.
std::string ProgramProcess::Output() const {
    std::ifstream in(logFile_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ProgramProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds guard) const {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    // The text is looked for before the deadline is checked, so even a zero guard gets one look.
    // Searching the whole output also finds text that arrived in several writes.
    while (Output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace signaltest
