#include "db/ClientFacts.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <firebird/Interface.h>

#include "db/WriteAll.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace db {

namespace {

// How long the child may take to load the client and read its configuration.
constexpr int kAskTimeoutMs = 10000;

// What the child writes: "key\0value\0" pairs.
void Put(std::string& out, const char* key, const std::string& value) {
    out.append(key);
    out.push_back('\0');
    out.append(value);
    out.push_back('\0');
}

std::string ConfigString(Firebird::IFirebirdConf* config, const char* name) {
    const unsigned key = config->getKey(name);
    if (key == ~0u)
        return {};
    const char* value = config->asString(key);
    return value != nullptr ? value : "";
}

// Runs in the child: loads the client, asks it, writes the answers to fd.
std::string AskInThisProcess(const std::string& file) {
    std::string out;
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        Put(out, "problem", file + " cannot be loaded: " + (reason != nullptr ? reason : ""));
        return out;
    }
    using VersionText = void (*)(char*);
    using Master = Firebird::IMaster* (*)();
    const auto versionText =
        reinterpret_cast<VersionText>(::dlsym(handle, "isc_get_client_version"));
    const auto master = reinterpret_cast<Master>(::dlsym(handle, "fb_get_master_interface"));
    if (versionText == nullptr || master == nullptr) {
        Put(out, "problem", file + " has no version or configuration interface");
        return out;
    }
    char version[256] = {};
    versionText(version);
    Put(out, "version", version);
    // The file the loader found for a name such as "libfbclient.so.2".
    const link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
        Put(out, "library", map->l_name);
    Firebird::IMaster* masterInterface = master();
    if (masterInterface == nullptr) {
        Put(out, "problem", file + " has no configuration interface");
        return out;
    }
    Firebird::IConfigManager* manager = masterInterface->getConfigManager();
    Put(out, "root", manager->getRootDirectory());
    Put(out, "plugins", manager->getDirectory(Firebird::IConfigManager::DIR_PLUGINS));
    Firebird::IFirebirdConf* config = manager->getFirebirdConf();
    Put(out, "providers", ConfigString(config, "Providers"));
    Put(out, "servermode", ConfigString(config, "ServerMode"));
    config->release();
    return out;
}

ClientFacts FactsFrom(const std::string& data) {
    ClientFacts facts;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t keyEnd = data.find('\0', at);
        if (keyEnd == std::string::npos)
            break;
        const std::size_t valueEnd = data.find('\0', keyEnd + 1);
        if (valueEnd == std::string::npos)
            break;
        const std::string key = data.substr(at, keyEnd - at);
        const std::string value = data.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        at = valueEnd + 1;
        if (key == "problem")
            facts.problem = value;
        else if (key == "version")
            facts.version = value;
        else if (key == "library")
            facts.libraryFile = value;
        else if (key == "root")
            facts.rootFolder = WithoutTrailingSlashes(value);
        else if (key == "plugins")
            facts.pluginsFolder = WithoutTrailingSlashes(value);
        else if (key == "providers")
            facts.providers = SplitProviders(value);
        else if (key == "servermode")
            facts.serverMode = value;
    }
    if (facts.problem.empty() && facts.version.empty())
        facts.problem = "the client library gave no answer";
    // The version text ends with the product's own, "Firebird 4.0"; the numbers before it (and
    // isc_get_client_major_version) are InterBase's, 6.3 for every Firebird.
    const std::size_t product = facts.version.rfind("Firebird ");
    if (product != std::string::npos) {
        const char* numbers = facts.version.c_str() + product + 9;
        char* end = nullptr;
        facts.major = static_cast<int>(std::strtol(numbers, &end, 10));
        if (end != nullptr && *end == '.')
            facts.minor = static_cast<int>(std::strtol(end + 1, nullptr, 10));
    }
    return facts;
}

}  // namespace

std::string AnswerText(const ClientFacts& facts) {
    std::string text;
    Put(text, "version", facts.version);
    Put(text, "library", facts.libraryFile);
    Put(text, "root", facts.rootFolder);
    Put(text, "plugins", facts.pluginsFolder);
    Put(text, "providers", JoinProviders(facts.providers));
    Put(text, "servermode", facts.serverMode);
    return text;
}

ClientFacts FactsFromAnswer(const std::string& text) {
    return FactsFrom(text);
}

std::vector<std::string> SplitProviders(const std::string& text) {
    std::vector<std::string> names;
    std::string name;
    for (char c : text + ",") {
        if (c == ' ' || c == '\t' || c == ',' || c == ';') {
            if (!name.empty())
                names.push_back(name);
            name.clear();
        } else {
            name.push_back(c);
        }
    }
    return names;
}

std::string JoinProviders(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ",") + name;
    return text;
}

std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

ClientFacts AskClient(const std::string& file) {
    ClientFacts facts;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        facts.problem = std::string("no pipe to ask the client library: ") + std::strerror(errno);
        return facts;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        facts.problem =
            std::string("no process to ask the client library: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return facts;
    }
    if (child == 0) {
        ::close(fds[0]);
        // The client's messages, should it print any, must not reach the program's output.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        (void)WriteAll(fds[1], AskInThisProcess(file));
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string data;
    char buffer[4096];
    bool timedOut = false;
    for (;;) {
        pollfd ready{fds[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, kAskTimeoutMs);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0) {
            timedOut = true;
            break;
        }
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (timedOut)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        facts.problem = "the client library did not answer within " +
                        std::to_string(kAskTimeoutMs / 1000) + " s";
        return facts;
    }
    if (WIFSIGNALED(status)) {
        facts.problem = "the client library ended with signal " + std::to_string(WTERMSIG(status)) +
                        " when asked";
        return facts;
    }
    return FactsFrom(data);
}

}  // namespace db
