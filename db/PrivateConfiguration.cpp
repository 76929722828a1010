#include "db/PrivateConfiguration.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "db/ClientFacts.h"
#include "db/FileReading.h"
#include "db/WriteAll.h"

namespace db {

namespace {

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool IsPlainFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A file or link is first made under a name of its own, "<name>.tmp-XXXXXX" from mkstemp, so
// that two starts never write one temporary; each start removes only its own.
constexpr char kTemporaryInfix[] = ".tmp-";

// The file whose lock one start holds while it compares the folder with what it must hold and
// writes what differs.
constexpr char kLockFile[] = ".lock";

bool IsTemporaryName(const std::string& name) {
    return name.find(kTemporaryInfix) != std::string::npos || name == kLockFile;
}

// `what` and the system's words for `error`, which the outcome keeps. Callers pass errno as read
// right after the failing call, before any string is built.
std::string Failed(const std::string& what, int error, WriteOutcome* outcome) {
    if (outcome != nullptr)
        outcome->error = error;
    return what + ": " + std::strerror(error);
}

// Holds an exclusive lock on the folder's lock file from construction to destruction.
class FolderLock {
  public:
    FolderLock(const std::string& folder, WriteOutcome* outcome) {
        const std::string path = folder + "/" + kLockFile;
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            const int error = errno;
            problem_ = Failed(path + " cannot be opened", error, outcome);
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            const int error = errno;
            if (error != EINTR) {
                problem_ = Failed(path + " cannot be locked", error, outcome);
                return;
            }
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() {
        if (fd_ >= 0)
            ::close(fd_);  // releases the lock
    }
    const std::string& problem() const { return problem_; }

  private:
    int fd_ = -1;
    std::string problem_;
};

// Gives `folder`/`name` the text `text` unless it has it already: written under a temporary
// name of its own and renamed over its place, so that a reader never sees half a file.
std::string PutFile(const std::string& folder, const std::string& name, const std::string& text,
                    WriteOutcome* outcome) {
    const std::string path = folder + "/" + name;
    std::string present;
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        ReadWhole(path, present) && present == text) {
        return {};
    }
    std::string temporary = path + kTemporaryInfix + "XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        const int error = errno;
        return Failed(path + " cannot be written", error, outcome);
    }
    // Readable as a file the client's own folder holds is; the folder itself is private.
    const bool written = ::fchmod(fd, 0644) == 0 && WriteAll(fd, text);
    int error = written ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return Failed(path + " cannot be written", error, outcome);
    }
    if (outcome != nullptr)
        outcome->changed = true;
    return {};
}

// Makes `folder`/`name` a symbolic link to `target` unless it is one already: made under a
// temporary name of its own and renamed over its place.
std::string PutLink(const std::string& folder, const std::string& name, const std::string& target,
                    WriteOutcome* outcome) {
    const std::string path = folder + "/" + name;
    std::string present(target.size() + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), present.data(), present.size());
    if (length >= 0 && static_cast<std::size_t>(length) == target.size() &&
        present.compare(0, target.size(), target) == 0) {
        return {};
    }
    // mkstemp reserves a name no other start uses; the link takes its place.
    std::string temporary = path + kTemporaryInfix + "XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        const int error = errno;
        return Failed(path + " cannot be linked", error, outcome);
    }
    ::close(fd);
    int error = 0;
    if (::unlink(temporary.c_str()) != 0 || ::symlink(target.c_str(), temporary.c_str()) != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        ::unlink(temporary.c_str());
        return Failed(path + " cannot be linked", error, outcome);
    }
    if (outcome != nullptr)
        outcome->changed = true;
    return {};
}

}  // namespace

std::string WithFoldersWrittenOut(std::string text, const ClientFacts& facts,
                                  const std::string& thisFolder) {
    ReplaceAll(text, "$(dir_plugins)", facts.pluginsFolder);
    ReplaceAll(text, "$(root)", facts.rootFolder);
    ReplaceAll(text, "$(this)", thisFolder);
    return text;
}

std::string Firebird3EngineBeside(const std::string& pluginsFolder) {
    const std::string plugins = WithoutTrailingSlashes(pluginsFolder);
    const std::string versionFolder = ParentOf(plugins);
    const std::string firebirdFolder = ParentOf(versionFolder);
    if (plugins.empty() || versionFolder.empty() || firebirdFolder.empty() ||
        plugins.substr(versionFolder.size()) != "/plugins" || firebirdFolder.size() < 9 ||
        firebirdFolder.compare(firebirdFolder.size() - 9, 9, "/firebird") != 0) {
        return {};
    }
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
    if (moduleBase.size() > 3 && moduleBase.compare(moduleBase.size() - 3, 3, ".so") == 0)
        moduleBase.erase(moduleBase.size() - 3);
    const std::size_t slash = moduleBase.find_last_of('/');
    if (moduleBase.compare(slash + 1, 3, "lib") == 0)
        moduleBase.erase(slash + 1, 3);
    std::string pluginsConf =
        "# Written by nerivo_update: the client's plugins by absolute path, " + engine +
        " beside them, then the client's own plugins.conf.\n";
    pluginsConf += "Plugin = " + engine + " {\n\tModule = " + moduleBase + "\n}\n";
    for (const std::string& file : pluginModules) {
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
    const std::string engineIntl = ParentOf(ParentOf(module)) + "/intl/libfbintl.so";
    configuration.links.push_back(
        {"intl/libfbintl.so", IsPlainFile(engineIntl) ? engineIntl : root + "/intl/libfbintl.so"});

    for (const std::string& name : rootEntries) {
        // The engines' log stays in the private folder, where this user can write it; the
        // folder's own files are never the client's: a link over its lock file would refuse
        // every later start the lock.
        if (name == "firebird.conf" || name == "plugins.conf" || IsTemporaryName(name) ||
            name == kAnswerFile ||
            (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) ||
            !IsPlainFile(root + "/" + name)) {
            continue;
        }
        configuration.links.push_back({name, root + "/" + name});
    }
    return configuration;
}

std::string WritePrivateConfiguration(const PrivateConfiguration& configuration,
                                      const std::string& folder, WriteOutcome* outcome) {
    const std::string intl = folder + "/intl";
    if (::mkdir(intl.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        return Failed(intl + " cannot be made", error, outcome);
    }
    // Another start of the program may be writing the same folder: one at a time compares and
    // writes, so that neither undoes the other's work.
    const FolderLock lock(folder, outcome);
    if (!lock.problem().empty())
        return lock.problem();
    // Links an earlier configuration made and this one does not name go: the client would
    // still follow them. Temporaries are left to the start that made them.
    for (const std::string& name : FolderEntries(folder)) {
        const std::string path = folder + "/" + name;
        struct stat status {};
        if (IsTemporaryName(name) || ::lstat(path.c_str(), &status) != 0 ||
            !S_ISLNK(status.st_mode)) {
            continue;
        }
        bool named = false;
        for (const PrivateConfiguration::File& link : configuration.links)
            named = named || link.name == name;
        if (!named && ::unlink(path.c_str()) == 0 && outcome != nullptr)
            outcome->changed = true;
    }
    for (const PrivateConfiguration::File& file : configuration.files) {
        const std::string problem = PutFile(folder, file.name, file.text, outcome);
        if (!problem.empty())
            return problem;
    }
    for (const PrivateConfiguration::File& link : configuration.links) {
        const std::string problem = PutLink(folder, link.name, link.text, outcome);
        if (!problem.empty())
            return problem;
    }
    return {};
}

std::string PreparePrivateConfiguration(const ClientFacts& facts, const std::string& engine,
                                        const std::string& module, const std::string& folder,
                                        WriteOutcome* outcome) {
    const std::string& root = facts.rootFolder;
    std::string pluginsText;
    std::string intlText;
    for (const auto& [name, text] :
         {std::pair{"/plugins.conf", &pluginsText}, std::pair{"/intl/fbintl.conf", &intlText}}) {
        if (!ReadWhole(root + name, *text)) {
            if (outcome != nullptr)
                outcome->error = errno;
            return root + name + " cannot be read";
        }
    }
    const PrivateConfiguration configuration =
        MakePrivateConfiguration(facts, engine, module, FolderEntries(facts.pluginsFolder),
                                 pluginsText, intlText, FolderEntries(root));
    return WritePrivateConfiguration(configuration, folder, outcome);
}

std::string UpdateFolderFile(const std::string& folder, const std::string& name,
                             const std::function<std::string(const std::string& present)>& update) {
    const FolderLock lock(folder, nullptr);
    if (!lock.problem().empty())
        return lock.problem();
    std::string present;
    struct stat status {};
    const std::string path = folder + "/" + name;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !ReadWhole(path, present))
        present.clear();
    return PutFile(folder, name, update(present), nullptr);
}

}  // namespace db
