#include "PrefixProcesses.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace winetest {

namespace {

namespace fs = std::filesystem;

// This process's environment with Wine's variables set for `prefix` and the display's removed.
std::vector<std::string> EnvironmentFor(const std::string& prefix) {
    static const std::string_view kReplaced[] = {
        "WINEPREFIX=", "WINEDEBUG=", "WINEDLLOVERRIDES=", "DISPLAY=", "WAYLAND_DISPLAY="};
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text(*variable);
        const bool replaced =
            std::any_of(std::begin(kReplaced), std::end(kReplaced),
                        [&](std::string_view name) { return text.rfind(name, 0) == 0; });
        if (!replaced)
            variables.emplace_back(text);
    }
    variables.push_back("WINEPREFIX=" + prefix);
    variables.push_back("WINEDEBUG=-all");
    // Without them Wine offers to download the Mono and Gecko parts.
    variables.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    return variables;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::string FixturePrefix() {
    const char* prefix = std::getenv("NERIVO_TEST_WINEPREFIX");
    return prefix != nullptr ? prefix : "";
}

std::string PrefixProblem(const std::string& prefix, const std::string& drive) {
    if (prefix.empty()) {
        return "NERIVO_TEST_WINEPREFIX must name a prefix made by scripts/wineprefix.sh; CTest "
               "makes it";
    }
    const std::string link = prefix + "/dosdevices/" + drive;
    std::error_code error;
    if (!fs::is_symlink(link, error))
        return prefix + " is no prefix made by wineboot: " + link + " is no link";
    return "";
}

pid_t SpawnInPrefix(const std::string& prefix, const std::vector<std::string>& command, int input,
                    int output) {
    std::vector<std::string> arguments = command;
    std::vector<std::string> environment = EnvironmentFor(prefix);
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    bool ready = true;
    if (input >= 0)
        ready = ready && ::posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO) == 0;
    if (output >= 0)
        ready = ready && ::posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO) == 0;
    ready = ready && ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    pid_t pid = -1;
    if (ready && ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int RunInPrefix(const std::string& prefix, const std::vector<std::string>& command) {
    const pid_t child = SpawnInPrefix(prefix, command);
    if (child < 0)
        return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::vector<int> ProcessesOfPrefix(const std::string& prefix) {
    const std::string wanted = "WINEPREFIX=" + prefix;
    const std::string self = std::to_string(::getpid());
    std::vector<int> pids;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos ||
            name == self) {
            continue;
        }
        std::ifstream variables(entry.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(variables, variable, '\0');) {
            if (variable == wanted) {
                pids.push_back(std::stoi(name));
                break;
            }
        }
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::vector<int> EndPrefixProcesses(const std::string& prefix) {
    // It fails when the server has already ended by itself; what is left is checked below.
    RunInPrefix(prefix, {"wineserver", "-k"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<int> left = ProcessesOfPrefix(prefix);
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = ProcessesOfPrefix(prefix);
    }
    return left;
}

}  // namespace winetest
