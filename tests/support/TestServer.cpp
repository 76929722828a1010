// Access to the fixture's loopback Firebird server and control over it.
#include "TestServer.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace fbtest {

namespace {

std::string ServerDir() {
    const char* dir = std::getenv("NERIVO_TEST_SERVER_DIR");
    if (dir == nullptr || *dir == '\0') {
        throw std::runtime_error(
            "NERIVO_TEST_SERVER_DIR is not set. A test that needs the loopback server must "
            "require the CTest fixture FbServer and pass the variable, see "
            "tests/support/CMakeLists.txt.");
    }
    return dir;
}

std::string ReadTrimmed(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path +
                                 ": the loopback server is not running. Was the fixture test "
                                 "fbserver_start run and did it pass?");
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string value = text.str();
    const auto end = value.find_last_not_of(" \t\r\n");
    value.erase(end == std::string::npos ? 0 : end + 1);
    return value;
}

// Runs "bash fbserver.sh <command> <dir>" and waits for it; throws unless it exits with 0.
// Its output goes to the test's own output.
void RunScript(const std::string& command) {
    const std::string dir = ServerDir();
    std::vector<std::string> args = {"bash", NERIVO_FBSERVER_SCRIPT, command, dir};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "bash", nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        throw std::runtime_error("cannot run " + std::string(NERIVO_FBSERVER_SCRIPT) + ": " +
                                 std::strerror(spawned));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("fbserver.sh " + command + " " + dir + " failed (status " +
                                 std::to_string(status) + "); see its output above");
    }
}

}  // namespace

std::string ServerInfo::Path(const std::string& file) const {
    return "localhost/" + std::to_string(port) + ":" + file;
}

ServerInfo RequireServer() {
    ServerInfo info;
    info.dir = ServerDir();
    const std::string port = ReadTrimmed(info.dir + "/port");
    try {
        size_t used = 0;
        info.port = std::stoi(port, &used);
        if (used != port.size() || info.port <= 0 || info.port > 65535) {
            throw std::out_of_range(port);
        }
    } catch (const std::logic_error&) {
        throw std::runtime_error(info.dir + "/port does not hold a port number: '" + port + "'");
    }
    info.password = ReadTrimmed(info.dir + "/password");
    if (info.password.empty()) {
        throw std::runtime_error(info.dir + "/password is empty");
    }
    return info;
}

void KillServer() {
    RunScript("kill");
}

void RestartServer() {
    RunScript("restart");
}

}  // namespace fbtest
