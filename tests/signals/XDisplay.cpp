/*
 * Runs child programs with posix_spawn: a display server that lives as long as an XDisplay, and
 * short-lived tools whose stdout is read to its end. The constructor starts Xvfb and blocks until
 * the server has written its display number to a pipe; Tool then hands that number to xdotool as
 * DISPLAY, through Capture. WindowsOf and PressKey build on Tool and judge a call by the exit code
 * it gives back. server_ holds the process id until End takes it, so the server is ended once,
 * whether a test or the destructor asks for it.
 */
#include "XDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace signaltest {

namespace {

// An inherited entry gives way to one of the same name in setEnv. The comparison takes in the '=':
// for "DISPLAY=:7" it covers 8 characters, so "DISPLAY=:0" is dropped and "DISPLAY_X=1" stays.
// Each setEnv entry must therefore contain '='.
std::vector<std::string> Environment(const std::vector<std::string>& setEnv) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const std::string& own : setEnv)
            replaced =
                replaced || text.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0;
        if (!replaced)
            merged.push_back(text);
    }
    merged.insert(merged.end(), setEnv.begin(), setEnv.end());
    return merged;
}

// The result points into `texts`, which must stay alive and unchanged until the spawn has
// returned. The closing nullptr is how the spawn finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::string Capture(const std::vector<std::string>& argv, const std::vector<std::string>& setEnv,
                    int* status) {
    *status = -1;
    int out[2];
    // Close-on-exec keeps both ends out of the child; the copy that dup2 puts on its stdout does
    // not have the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0)
        return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = Environment(setEnv);
    std::vector<char*> argPointers = Pointers(args);
    std::vector<char*> envPointers = Pointers(env);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argPointers[0], &actions, nullptr, argPointers.data(),
                                   envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // The read loop below ends only when no write end is left open, so this process has to give up
    // its own first.
    close(out[1]);
    std::string text;
    if (error == 0) {
        char buffer[4096];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        // Waiting comes after the output is drained: a child blocked on a full pipe would never
        // exit.
        int wstatus = 0;
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(wstatus))
            *status = WEXITSTATUS(wstatus);
    }
    close(out[0]);
    return text;
}

XDisplay::XDisplay() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe for Xvfb");
    // Xvfb picks a free display number and writes it to the descriptor given by -displayfd.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    std::vector<std::string> args = {
        "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24", "-noreset"};
    std::vector<char*> argPointers = Pointers(args);
    const int error =
        posix_spawnp(&server_, "Xvfb", &actions, nullptr, argPointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy closed, a server that dies at startup shows up as end of file and ends the
    // loop below at once instead of after 20 s.
    close(ready[1]);
    if (error != 0) {
        close(ready[0]);
        throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(error));
    }
    std::string number;
    pollfd wait = {ready[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The newline marks the number as complete, since "12\n" may arrive in two reads. Polling in
    // 200 ms slices lets the deadline be checked while nothing comes.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (poll(&wait, 1, 200) <= 0)
            continue;
        char buffer[32];
        const ssize_t n = read(ready[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(ready[0]);
    if (number.find('\n') == std::string::npos) {
        // The destructor does not run when the constructor throws, so the server is killed and
        // reaped here.
        kill(server_, SIGKILL);
        waitpid(server_, nullptr, 0);
        throw std::runtime_error("Xvfb did not report its display");
    }
    name_ = ":" + number.substr(0, number.find('\n'));
}

XDisplay::~XDisplay() {
    End();
}

void XDisplay::End() {
    if (server_ < 0)
        return;
    const pid_t server = server_;
    // Cleared before the wait, so a later call returns at once and never signals a process id that
    // has been reaped.
    server_ = -1;
    kill(server, SIGTERM);
    // Gives the server about 2 s (100 times 20 ms) to leave on SIGTERM before SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(server, nullptr, WNOHANG) == server)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
}

std::string XDisplay::Tool(const std::vector<std::string>& args, int* status) const {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Capture(argv, {"DISPLAY=" + name_}, status);
}

std::vector<Window> XDisplay::WindowsOf(pid_t pid) const {
    int status = 0;
    std::istringstream ids(Tool(
        {"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", ""}, &status));
    std::vector<Window> windows;
    for (std::string id; ids >> id;) {
        std::string title = Tool({"getwindowname", id}, &status);
        if (status != 0)
            continue;  // gone meanwhile
        if (!title.empty() && title.back() == '\n')
            title.pop_back();
        windows.push_back({id, title});
    }
    return windows;
}

void XDisplay::PressKey(const std::string& windowId, const std::string& key) const {
    int status = 0;
    std::string output = Tool({"windowfocus", "--sync", windowId}, &status);
    // The toolkit takes the focus change from its own event queue: a key sent at once can
    // reach the window before it knows that it has the keyboard.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A failed focus skips the key and falls through to the throw with the output of the focus
    // call.
    if (status == 0)
        output = Tool({"key", key}, &status);
    if (status != 0)
        throw std::runtime_error("xdotool could not press " + key + ": " + output);
}

}  // namespace signaltest
