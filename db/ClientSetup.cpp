/*
 * Asks the Firebird client about itself in a forked child, and builds and writes a private
 * configuration folder that adds one more engine to that client. The child sends its answers
 * through a pipe as key and value pairs, which the parent parses into ClientFacts. Those facts
 * feed MakePrivateConfiguration, which composes texts and link targets in memory, and
 * WritePrivateConfiguration puts them on disk. PreparePrivateConfiguration runs these steps in
 * order and writes databases.conf last, because that text depends on a link made just before.
 * Failures travel as text: in ClientFacts::problem, or as a returned string that is empty on
 * success.
 */
#include "db/ClientSetup.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <firebird/Interface.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace db {

namespace {

// How long the child may take to load the client and read its configuration.
constexpr int kAskTimeoutMs = 10000;

// What the child writes: "key\0value\0" pairs.
void Put(std::string& out, const char* key, const std::string& value) {
    // Both terminators matter: FactsFrom takes a pair only when it finds the two of them. Put(out,
    // "root", "/opt/fb") appends "root\0/opt/fb\0".
    out.append(key);
    out.push_back('\0');
    out.append(value);
    out.push_back('\0');
}

// A pipe may take fewer bytes than offered, so the rest is offered again. Any error but an
// interruption ends the writing silently, and the parent then sees a shorter answer.
void WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

std::string ConfigString(Firebird::IFirebirdConf* config, const char* name) {
    // A name the client does not know (~0u) and a setting without a value both come back as an
    // empty string.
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
    // Clients before Firebird 3 have no fb_get_master_interface, so they end here with a problem
    // instead of a version.
    if (versionText == nullptr || master == nullptr) {
        Put(out, "problem", file + " has no version or configuration interface");
        return out;
    }
    char version[256] = {};
    versionText(version);
    Put(out, "version", version);
    Firebird::IConfigManager* manager = master()->getConfigManager();
    Put(out, "root", manager->getRootDirectory());
    Put(out, "plugins", manager->getDirectory(Firebird::IConfigManager::DIR_PLUGINS));
    // The configuration object is reference counted, so the reference obtained here is given back
    // below, after the last value has been copied into out.
    Firebird::IFirebirdConf* config = manager->getFirebirdConf();
    Put(out, "providers", ConfigString(config, "Providers"));
    Put(out, "servermode", ConfigString(config, "ServerMode"));
    config->release();
    return out;
}

std::vector<std::string> SplitProviders(const std::string& text) {
    std::vector<std::string> names;
    std::string name;
    // The added comma ends the last name, so no separate step is needed after the loop. Empty
    // names are skipped: "Remote,,Loopback;" gives two names.
    for (char c : text + ",") {
        if (c == ',' || c == ';') {
            if (!name.empty())
                names.push_back(name);
            name.clear();
        } else if (c != ' ' && c != '\t') {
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

std::string TrimmedFolder(std::string folder) {
    // The size test keeps "/" itself and makes an empty folder harmless to back().
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

ClientFacts FactsFrom(const std::string& data) {
    ClientFacts facts;
    std::size_t at = 0;
    // Reads pairs until the data ends or a terminator is missing, so an answer cut short in the
    // middle of a pair yields only the whole pairs before it. The pairs may come in any order, and
    // an unknown key is passed over.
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
        else if (key == "root")
            facts.rootFolder = TrimmedFolder(value);
        else if (key == "plugins")
            facts.pluginsFolder = TrimmedFolder(value);
        else if (key == "providers")
            facts.providers = SplitProviders(value);
        else if (key == "servermode")
            facts.serverMode = value;
    }
    // Covers a child that ended normally but wrote nothing usable, so that callers can rely on
    // problem alone to tell failure.
    if (facts.problem.empty() && facts.version.empty())
        facts.problem = "the client library gave no answer";
    // The version text ends with the product's own, "Firebird 4.0"; the numbers before it (and
    // isc_get_client_major_version) are InterBase's, 6.3 for every Firebird.
    const std::size_t product = facts.version.rfind("Firebird ");
    if (product != std::string::npos) {
        // 9 is the length of "Firebird ". For "LI-V6.3.5.3140 Firebird 4.0" the first strtol reads
        // 4 and stops at the ".", and the second reads 0.
        const char* numbers = facts.version.c_str() + product + 9;
        char* end = nullptr;
        facts.major = static_cast<int>(std::strtol(numbers, &end, 10));
        if (end != nullptr && *end == '.')
            facts.minor = static_cast<int>(std::strtol(end + 1, nullptr, 10));
    }
    return facts;
}

// "/a/b" gives "/a", while "/a" and "a" both give "". Callers use the empty result as the sign
// that there is no usable parent.
std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The client's folder macros, as Firebird's configuration files use them, written out.
std::string WithFoldersWrittenOut(std::string text, const ClientFacts& facts,
                                  const std::string& thisFolder) {
    // The text moves to another folder, where the client would resolve these macros against the
    // private configuration. `thisFolder` is therefore the folder the text was read from: the root
    // for plugins.conf, its intl folder for fbintl.conf.
    ReplaceAll(text, "$(dir_plugins)", facts.pluginsFolder);
    ReplaceAll(text, "$(root)", facts.rootFolder);
    ReplaceAll(text, "$(this)", thisFolder);
    return text;
}

bool ReadWhole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    // An empty file counts as read: inserting nothing marks only `buffer` as failed, and the
    // result looks at `in`.
    return !in.bad();
}

// The names come in the order readdir gives, unsorted. A folder that cannot be opened gives the
// same empty list as one with no entries.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool IsPlainFile(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file counts as a plain file too; a
    // dangling link does not.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Writes `text` as `folder`/`name`, beside its place and renamed over it, so that a reader never
// sees half a file. Returns "" or why it could not.
std::string ReplaceFile(const std::string& folder, const std::string& name,
                        const std::string& text) {
    const std::string path = folder + "/" + name;
    // The temporary name is in the same folder as the target, which keeps the rename within one
    // file system, where it replaces the old file in one step. A leftover from a failed run is
    // truncated by the next one.
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing before the test flushes the buffer, so a full disk shows up here and the old
        // file stays in place.
        out.close();
        if (!out)
            return temporary + " cannot be written";
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return path + " cannot be written: " + std::strerror(errno);
    return {};
}

}  // namespace

ClientFacts AskClient(const std::string& file) {
    ClientFacts facts;
    int fds[2];
    // O_CLOEXEC keeps the pipe out of any program this process starts meanwhile; a copy of the
    // writing end held there would delay the end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        facts.problem = std::string("no pipe to ask the client library: ") + std::strerror(errno);
        return facts;
    }
    // fork copies only the calling thread. A lock that another thread held inside the client
    // library would stay locked forever in the child.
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
        // Leaving by _exit skips the exit handlers and does not flush the stdio buffers copied
        // from the parent, which would print its pending output twice. The exit also closes the
        // writing end, which is the parent's sign that the answer is complete.
        WriteAll(fds[1], AskInThisProcess(file));
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string data;
    char buffer[4096];
    bool timedOut = false;
    // The answer is read before the child is waited for, since a child blocked on a full pipe
    // would never end. The parent's own writing end is closed above, or read would not report the
    // end of file. The timeout applies to each wait for data, not to the whole exchange.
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
    // SIGKILL cannot be caught or blocked, so the waitpid that follows returns even for a child
    // that hangs. It runs on every path from here, which leaves no zombie behind.
    if (timedOut)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Tested before the signal, because the kill above would otherwise be reported as the client's
    // own crash.
    if (timedOut) {
        facts.problem = "the client library did not answer within " +
                        std::to_string(kAskTimeoutMs / 1000) + " s";
        return facts;
    }
    // Whatever the child wrote before a crash is dropped; a normal end goes on to FactsFrom
    // whatever its exit code.
    if (WIFSIGNALED(status)) {
        facts.problem = "the client library ended with signal " + std::to_string(WTERMSIG(status)) +
                        " when asked";
        return facts;
    }
    return FactsFrom(data);
}

std::string Firebird3EngineBeside(const std::string& pluginsFolder) {
    const std::string plugins = TrimmedFolder(pluginsFolder);
    const std::string versionFolder = ParentOf(plugins);
    const std::string firebirdFolder = ParentOf(versionFolder);
    // ".../firebird/4.0/plugins" splits into the version folder ".../firebird/4.0" and the folder
    // ".../firebird". Only the two fixed names are compared, not the version between them. The
    // size test comes before the subtraction of 9, the length of "/firebird", which would
    // otherwise wrap around.
    if (plugins.empty() || versionFolder.empty() || firebirdFolder.empty() ||
        plugins.substr(versionFolder.size()) != "/plugins" || firebirdFolder.size() < 9 ||
        firebirdFolder.compare(firebirdFolder.size() - 9, 9, "/firebird") != 0) {
        return {};
    }
    // This is only a path made from the pattern; whether the module exists is for the caller to
    // find out.
    return firebirdFolder + "/3.0/plugins/libEngine12.so";
}

PrivateConfiguration MakePrivateConfiguration(const ClientFacts& facts, const std::string& engine,
                                              const std::string& module,
                                              const std::vector<std::string>& pluginModules,
                                              const std::string& pluginsText,
                                              const std::string& intlText,
                                              const std::vector<std::string>& rootEntries) {
    const std::string& root = facts.rootFolder;
    const std::string& plugins = facts.pluginsFolder;
    PrivateConfiguration configuration;

    // The new engine is tried after the client's own engines, before the loopback to a server.
    std::vector<std::string> providers = facts.providers;
    // Ends up one past the last name that starts with "Engine". With Remote, Engine13, Loopback it
    // is 2, so Engine12 goes between Engine13 and Loopback; with no engine in the list it stays 0
    // and the new one goes first.
    std::size_t after = 0;
    for (std::size_t n = 0; n < providers.size(); ++n) {
        if (providers[n].compare(0, 6, "Engine") == 0)
            after = n + 1;
    }
    providers.insert(providers.begin() + static_cast<std::ptrdiff_t>(after), engine);
    configuration.providers = JoinProviders(providers);

    // The client keeps the first value of a key it reads twice, so the providers come before
    // the client's own file.
    std::string firebirdConf = "# Written by nerivo_update for the " + facts.version +
                               " client: its own configuration, with " + engine +
                               " among the providers.\n";
    firebirdConf += "Providers = " + configuration.providers + "\n";
    firebirdConf += "include " + root + "/firebird.conf\n";
    configuration.files.push_back({"firebird.conf", firebirdConf});

    // A module is named by its path without "lib" and ".so".
    std::string moduleBase = module;
    // "/x/plugins/libEngine12.so" becomes "/x/plugins/Engine12".
    if (moduleBase.size() > 3 && moduleBase.compare(moduleBase.size() - 3, 3, ".so") == 0)
        moduleBase.erase(moduleBase.size() - 3);
    const std::size_t slash = moduleBase.find_last_of('/');
    // For a name without a slash, `slash` is npos and slash + 1 wraps to 0, so the test still
    // looks at the start of the name.
    if (moduleBase.compare(slash + 1, 3, "lib") == 0)
        moduleBase.erase(slash + 1, 3);
    std::string pluginsConf =
        "# Written by nerivo_update: the client's plugins by absolute path, " + engine +
        " beside them, then the client's own plugins.conf.\n";
    pluginsConf += "Plugin = " + engine + " {\n\tModule = " + moduleBase + "\n}\n";
    for (const std::string& file : pluginModules) {
        // "lib" and ".so" take 6 characters, so a longer name leaves at least one for the plugin.
        // "libEngine13.so" has 14, and the 8 from position 3 give "Engine13". Other files in the
        // folder are passed over.
        if (file.size() <= 6 || file.compare(0, 3, "lib") != 0 ||
            file.compare(file.size() - 3, 3, ".so") != 0) {
            continue;
        }
        const std::string name = file.substr(3, file.size() - 6);
        pluginsConf += "Plugin = " + name + " {\n\tModule = " + plugins + "/" + name + "\n}\n";
    }
    pluginsConf += WithFoldersWrittenOut(pluginsText, facts, root);
    configuration.files.push_back({"plugins.conf", pluginsConf});
    // The character set modules: Firebird 4's engine keeps the first declaration of a module,
    // which the client's own text gives by absolute path, and refuses one reached through a
    // link; Firebird 3's engine keeps the last, and finds its module only in this folder, so
    // the last declaration names the link beside it. The link leads to the added engine's own
    // module where it has one: two engines in one process must not share a module file, since
    // Firebird 4's engine then finds it loaded already, under the link's name, and refuses it.
    configuration.files.push_back(
        {"intl/fbintl.conf",
         WithFoldersWrittenOut(intlText, facts, root + "/intl") +
             "\n# Written by nerivo_update for Firebird 3's engine, which reads the last "
             "declaration.\nintl_module = fbintl {\n    filename = $(root)/intl/fbintl\n"
             "    icu_versions = default\n}\n"});
    // Two steps up from the module, then into intl: "/x/3.0/plugins/libEngine12.so" gives
    // "/x/3.0/intl/libfbintl.so". When that is not a plain file, the link leads to the client's
    // module instead.
    const std::string engineIntl = ParentOf(ParentOf(module)) + "/intl/libfbintl.so";
    configuration.links.push_back(
        {"intl/libfbintl.so", IsPlainFile(engineIntl) ? engineIntl : root + "/intl/libfbintl.so"});

    // firebird.conf and plugins.conf must be left out: links are put in place after the files, so
    // a link of the same name would replace the text composed above. Folders, intl among them,
    // fail the plain file test.
    for (const std::string& name : rootEntries) {
        // The engines' log stays in the private folder, where this user can write it.
        if (name == "firebird.conf" || name == "plugins.conf" ||
            (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) ||
            !IsPlainFile(root + "/" + name)) {
            continue;
        }
        // The program writes databases.conf itself; it includes the client's through a link.
        configuration.links.push_back(
            {name == "databases.conf" ? kClientDatabasesLink : name, root + "/" + name});
    }
    return configuration;
}

std::string ProvidersWithEngineFirst(const std::vector<std::string>& providers,
                                     const std::string& engine) {
    std::vector<std::string> ordered;
    // The engine is taken out first and put back once, so it appears exactly once however often it
    // was listed. Remote, Engine13, Engine12, Loopback with Engine12 gives
    // "Remote,Engine12,Engine13,Loopback". When no other engine is listed, it goes to the end.
    for (const std::string& provider : providers) {
        if (provider != engine)
            ordered.push_back(provider);
    }
    std::size_t first = 0;
    while (first < ordered.size() && ordered[first].compare(0, 6, "Engine") != 0)
        ++first;
    ordered.insert(ordered.begin() + static_cast<std::ptrdiff_t>(first), engine);
    return JoinProviders(ordered);
}

std::string MakeDatabasesConfiguration(const std::string& clientDatabases,
                                       const std::string& providers,
                                       const std::vector<std::string>& files) {
    std::string text =
        "# Written by nerivo_update: the client's own aliases, then the engines to "
        "try first for the database files the program opens.\n";
    if (!clientDatabases.empty())
        text += "include " + clientDatabases + "\n";
    // Serves two purposes: it recognises a file listed twice, and its size numbers the entries, so
    // skipped names leave no gap in the numbering.
    std::vector<std::string> written;
    for (const std::string& file : files) {
        // The reader splits a line at '=', ends it at '#', takes '{' and '}' for a block, '"'
        // for a quote and "$(" for a macro, and trims blanks: such a name would not be the file.
        bool plain = !file.empty() && file.front() == '/' && file.back() != ' ' &&
                     file.back() != '\t' && file.find("$(") == std::string::npos;
        for (const char c : file) {
            // Where char is signed, the bytes of a UTF-8 name from 0x80 up are negative and would
            // fail the comparison with 0x20; as unsigned values they pass.
            const auto byte = static_cast<unsigned char>(c);
            plain = plain && byte >= 0x20 && byte != 0x7f && c != '#' && c != '"' && c != '=' &&
                    c != '{' && c != '}';
        }
        bool again = false;
        for (const std::string& done : written)
            again = again || done == file;
        if (!plain || again)
            continue;
        written.push_back(file);
        text += "nerivo_update_" + std::to_string(written.size()) + " = " + file +
                "\n{\n\tProviders = " + providers + "\n}\n";
    }
    return text;
}

// Every failure gives 0, so a caller cannot tell an unreadable file from one that is no database.
// O_NONBLOCK keeps the open from waiting on a named pipe, and O_NOCTTY keeps a terminal from
// becoming the controlling one.
int OnDiskStructureMajor(const std::string& path) noexcept {
    // The header page starts with the page header (type 1 at byte 0, 16 bytes), then the page
    // size and the structure's version, two bytes each in the machine's order; Firebird marks
    // its own versions with the top bit.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 0;
    unsigned char header[20] = {};
    std::size_t got = 0;
    while (got < sizeof header) {
        const ssize_t n = ::read(fd, header + got, sizeof header - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A file shorter than 20 bytes stops here too, so the version below is taken only from bytes
    // that were really read.
    if (got < sizeof header || header[0] != 1)
        return 0;
    std::uint16_t version = 0;
    // Copied byte by byte because the position in the buffer need not be aligned for a 16-bit
    // read. On a little-endian machine the bytes 0c 80 give 0x800c, and without the top bit that
    // is 12.
    std::memcpy(&version, header + 18, sizeof version);
    return version & 0x7fff;
}

std::string WritePrivateConfiguration(const PrivateConfiguration& configuration,
                                      const std::string& folder) {
    const std::string intl = folder + "/intl";
    // The folder may be there from an earlier run, so EEXIST is no failure. It must exist before
    // the files and links named "intl/..." are made.
    if (::mkdir(intl.c_str(), 0700) != 0 && errno != EEXIST)
        return intl + " cannot be made: " + std::strerror(errno);
    // Links an earlier configuration made and this one does not name go: the client would
    // still follow them.
    for (const std::string& name : FolderEntries(folder)) {
        const std::string path = folder + "/" + name;
        struct stat status {};
        // lstat looks at the entry itself, where stat would follow the link and report its target.
        // Regular files, such as an engine's log, are therefore left alone. Only the top of the
        // folder is swept; the link inside intl is replaced further down.
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            continue;
        bool named = false;
        for (const PrivateConfiguration::File& link : configuration.links)
            named = named || link.name == name;
        if (!named)
            ::unlink(path.c_str());
    }
    // The first failure ends the work and leaves what was already replaced in place; running it
    // again with the same configuration completes the folder.
    for (const PrivateConfiguration::File& file : configuration.files) {
        const std::string problem = ReplaceFile(folder, file.name, file.text);
        if (!problem.empty())
            return problem;
    }
    for (const PrivateConfiguration::File& link : configuration.links) {
        const std::string path = folder + "/" + link.name;
        const std::string temporary = path + ".new";
        ::unlink(temporary.c_str());
        // symlink refuses a name that exists, which is why a leftover temporary link is removed
        // first. For a link, `text` holds the target. The rename replaces an old link itself and
        // does not touch the file it leads to.
        if (::symlink(link.text.c_str(), temporary.c_str()) != 0 ||
            ::rename(temporary.c_str(), path.c_str()) != 0) {
            return path + " cannot be linked: " + std::strerror(errno);
        }
    }
    return {};
}

std::string PreparePrivateConfiguration(const ClientFacts& facts, const std::string& engine,
                                        const std::string& module, const std::string& folder) {
    const std::string& root = facts.rootFolder;
    std::string pluginsText;
    std::string intlText;
    // Both texts are read before anything is written, so a client whose files cannot be read
    // leaves the private folder as it was.
    if (!ReadWhole(root + "/plugins.conf", pluginsText))
        return root + "/plugins.conf cannot be read";
    if (!ReadWhole(root + "/intl/fbintl.conf", intlText))
        return root + "/intl/fbintl.conf cannot be read";
    const PrivateConfiguration configuration =
        MakePrivateConfiguration(facts, engine, module, FolderEntries(facts.pluginsFolder),
                                 pluginsText, intlText, FolderEntries(root));
    const std::string problem = WritePrivateConfiguration(configuration, folder);
    // Must come after the links are in place, because WriteDatabasesConfiguration includes the
    // client's aliases only if it finds their link. With both lists empty the result holds no
    // entries of its own.
    return problem.empty() ? WriteDatabasesConfiguration(folder, {}, {}) : problem;
}

std::string WriteDatabasesConfiguration(const std::string& folder, const std::string& providers,
                                        const std::vector<std::string>& files) {
    const std::string clientDatabases = folder + "/" + kClientDatabasesLink;
    return ReplaceFile(
        folder, "databases.conf",
        MakeDatabasesConfiguration(
            ::access(clientDatabases.c_str(), F_OK) == 0 ? clientDatabases : std::string(),
            providers, files));
}

}  // namespace db
