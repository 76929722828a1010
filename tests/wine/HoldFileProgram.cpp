#include "HoldFileProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "PrefixProcesses.h"

namespace winetest {

HoldFileProgram::HoldFileProgram(const std::string& exe, const std::string& prefix,
                                 const std::string& windowsPath, bool read, bool whenTold) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    std::vector<std::string> command = {"wine", exe};
    if (read)
        command.push_back("--read");
    if (whenTold)
        command.push_back("--when-told");
    command.push_back(windowsPath);
    command.push_back("120");
    pid_ = SpawnInPrefix(prefix, command, input[0], output[1]);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
}

HoldFileProgram::~HoldFileProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0)
        ::close(input_);
    if (output_ >= 0)
        ::close(output_);
}

bool HoldFileProgram::WaitLine(const std::string& line, std::string& written) {
    if (pid_ <= 0)
        return false;
    // The program's C library ends the line with CR LF.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (written.find(line + "\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait = {output_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[256];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        written.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

bool HoldFileProgram::Tell() {
    return input_ >= 0 && ::write(input_, "go\n", 3) == 3;
}

int HoldFileProgram::Finish() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    if (pid_ <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
}

}  // namespace winetest
