#include "desktop/EngineLockFolder.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "desktop/AsciiCase.h"
#include "desktop/UserAccount.h"

namespace desktop {

namespace {

constexpr const char kDefaultSharedFolder[] = "/tmp/firebird";
constexpr const char kDefaultConfigFile[] = "/etc/firebird/3.0/firebird.conf";

// The files of the lock folder that every start of the engine opens for reading and writing,
// whatever database it attaches. The per-database files (fb_lock_<id>, fb12_monitor_<id>) belong
// to a database another engine has open, which the exclusive file lock settles anyway, and
// fb_trace_<random> is each process's own.
constexpr const char* kEngineStartFiles[] = {"fb_init", "fb12_trace", "fb_user_mapping"};

void TrimRight(std::string& text, const char* characters) {
    const std::size_t end = text.find_last_not_of(characters);
    text.erase(end == std::string::npos ? 0 : end + 1);
}

void Trim(std::string& text, const char* characters) {
    TrimRight(text, characters);
    text.erase(0, text.find_first_not_of(characters));
}

// One line of a firebird.conf, split as the engine's configuration parser splits it.
struct ConfigLine {
    enum class Type { Regular, Include, Bad } type = Type::Regular;
    std::string name;
    std::string value;
    bool hasValue = false;
};

// line is trimmed of blanks and is neither empty nor a "#" line.
ConfigLine ParseConfigLine(const std::string& line) {
    ConfigLine parsed;
    int quotes = 0;  // 0 outside quotes, 1 inside, 2 after the closing one
    std::size_t valueStart = 0;
    std::size_t end = std::string::npos;
    bool named = false;
    for (std::size_t n = 0; n < line.size(); ++n) {
        switch (line[n]) {
            case '"':
                if (!named || quotes >= 2) {
                    parsed.type = ConfigLine::Type::Bad;
                    return parsed;
                }
                ++quotes;
                break;
            case '=':
                if (!named) {
                    parsed.name = line.substr(0, n);
                    TrimRight(parsed.name, " \t\r");
                    if (parsed.name.empty()) {
                        parsed.type = ConfigLine::Type::Bad;
                        return parsed;
                    }
                    valueStart = n + 1;
                    parsed.hasValue = true;
                    named = true;
                } else if (quotes >= 2) {
                    parsed.type = ConfigLine::Type::Bad;
                    return parsed;
                }
                break;
            case '#':
                if (quotes != 1) {
                    end = n;
                    n = line.size();
                }
                break;
            case ' ':
            case '\t':
                // "include" then a blank, before any "=", is the include directive.
                if (n == 7 && !named && EqualIgnoringAsciiCase(line.substr(0, 7), "include")) {
                    parsed.type = ConfigLine::Type::Include;
                    parsed.value = line.substr(n);
                    Trim(parsed.value, " \t\r");
                    return parsed;
                }
                break;
            case '\r':
                break;
            default:
                if (quotes >= 2) {
                    parsed.type = ConfigLine::Type::Bad;
                    return parsed;
                }
                break;
        }
    }
    if (quotes == 1) {
        parsed.type = ConfigLine::Type::Bad;
        return parsed;
    }
    if (!named) {
        parsed.name = line.substr(0, end);
        TrimRight(parsed.name, " \t\r");
    } else {
        parsed.value = line.substr(valueStart, end == std::string::npos ? end : end - valueStart);
        Trim(parsed.value, " \t\r");
        Trim(parsed.value, "\"");
    }
    return parsed;
}

bool IsExclusiveMode(const std::string& mode) {
    return EqualIgnoringAsciiCase(mode, "Super") ||
           EqualIgnoringAsciiCase(mode, "ThreadedDedicated");
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// The folder that holds path, as the engine would make path in it: "." for a bare name.
std::string ParentFolder(std::string path) {
    TrimRight(path, "/");
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    path.erase(slash);
    TrimRight(path, "/");
    return path.empty() ? "/" : path;
}

// The text of file, or "" with setting made "unknown" and not exclusive when it cannot be read.
std::string ReadConfigFile(const std::string& file, ServerModeSetting& setting) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"),
                                                       &std::fclose);
    std::string text;
    int error = in ? 0 : errno;
    if (in) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
            text.append(buffer, got);
        if (std::ferror(in.get()))
            error = errno != 0 ? errno : EIO;
    }
    if (error != 0) {
        setting = {"unknown", false, "cannot be read: " + ErrnoText(error)};
        return {};
    }
    return text;
}

// The name an administrator adds to the group: the login name, or the uid without one.
}  // namespace

ServerModeSetting ServerModeFromConfig(const std::string& text) {
    std::vector<std::string> values;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string::npos)
            stop = text.size();
        std::string line = text.substr(start, stop - start);
        start = stop + 1;
        Trim(line, " \t\r");
        if (line.empty() || line[0] == '#')
            continue;
        const ConfigLine parsed = ParseConfigLine(line);
        if (parsed.type == ConfigLine::Type::Include) {
            // The included files are not followed: what they set cannot be known here.
            return {"unknown", false, "include directive " + parsed.value};
        }
        if (parsed.type == ConfigLine::Type::Bad || parsed.name.empty())
            return {"unknown", false, "line the engine refuses: " + line};
        if (parsed.hasValue && EqualIgnoringAsciiCase(parsed.name, "ServerMode"))
            values.push_back(parsed.value);
    }
    if (values.empty())
        return {};
    // The engine keeps one of duplicated keys, but which one rests on the stability of its
    // sort; so every value must be exclusive. An unknown value the engine replaces with its
    // default; it is taken as not exclusive all the same, as a mistyped mode may mean another.
    for (const std::string& value : values) {
        if (!IsExclusiveMode(value))
            return {value.empty() ? std::string("(empty)") : value, false, ""};
    }
    return {values.front(), true, ""};
}

std::string SharedLockFolder(const char* firebirdLock) {
    return firebirdLock != nullptr && firebirdLock[0] != '\0' ? firebirdLock : kDefaultSharedFolder;
}

std::string ClientConfigFile(const char* firebird) {
    if (firebird == nullptr || firebird[0] == '\0')
        return kDefaultConfigFile;
    std::string folder = firebird;
    if (folder.back() != '/')
        folder += '/';
    return folder + "firebird.conf";
}

std::vector<PrivateFolderPlace> PrivateFolderPlaces(const char* xdgRuntimeDir,
                                                    const char* xdgCacheHome,
                                                    const std::string& home) {
    std::vector<PrivateFolderPlace> places;
    if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/')
        places.push_back({xdgRuntimeDir, {"nerivo_update", "firebird"}, true, false});
    if (xdgCacheHome != nullptr && xdgCacheHome[0] == '/') {
        places.push_back({xdgCacheHome, {"nerivo_update", "firebird-lock"}, false, true});
    } else if (!home.empty() && home[0] == '/') {
        std::string cache = home;
        if (cache.back() != '/')
            cache += '/';
        places.push_back({cache + ".cache", {"nerivo_update", "firebird-lock"}, false, true});
    }
    return places;
}

std::string LockFolderProblem(const std::string& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        const int error = errno;
        if (error != ENOENT)
            return "cannot be reached: " + ErrnoText(error);
        // The engine makes a missing lock folder itself, in a parent that exists.
        const std::string parent = ParentFolder(folder);
        struct stat parentStatus {};
        if (::stat(parent.c_str(), &parentStatus) != 0 || !S_ISDIR(parentStatus.st_mode))
            return "does not exist, nor does " + parent;
        if (::access(parent.c_str(), W_OK | X_OK) != 0)
            return "does not exist and cannot be made in " + parent + ": " + ErrnoText(errno);
        return {};
    }
    if (!S_ISDIR(status.st_mode))
        return "is not a folder";
    if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0)
        return "no read, write and search access: " + ErrnoText(errno);
    for (const char* name : kEngineStartFiles) {
        const std::string file = folder + "/" + name;
        if (::access(file.c_str(), F_OK) != 0)
            continue;
        if (::access(file.c_str(), R_OK | W_OK) != 0)
            return std::string(name) + " is not readable and writable: " + ErrnoText(errno);
    }
    return {};
}

std::string MakePrivateFolder(const PrivateFolderPlace& place, std::string& problem) {
    const uid_t uid = ::getuid();
    struct stat status {};
    if (::stat(place.base.c_str(), &status) != 0) {
        int error = errno;
        if (error == ENOENT && place.mayMakeBase) {
            // A cache folder that does not exist yet is made private to the user: 0700.
            if ((::mkdir(place.base.c_str(), 0700) == 0 || errno == EEXIST) &&
                ::stat(place.base.c_str(), &status) == 0) {
                error = 0;
            } else {
                error = errno;
            }
        }
        if (error != 0) {
            problem = place.base + ": " + ErrnoText(error);
            return {};
        }
    }
    if (!S_ISDIR(status.st_mode)) {
        problem = place.base + " is not a folder";
        return {};
    }
    if (place.baseMustBeOwned && status.st_uid != uid) {
        problem = place.base + " belongs to uid " + std::to_string(status.st_uid);
        return {};
    }
    std::string folder = place.base;
    for (const std::string& part : place.parts) {
        if (folder.back() != '/')
            folder += '/';
        folder += part;
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            problem = folder + " cannot be made: " + ErrnoText(errno);
            return {};
        }
        // Found or made, it must be this user's own folder that nobody else can change.
        if (::lstat(folder.c_str(), &status) != 0) {
            problem = folder + ": " + ErrnoText(errno);
            return {};
        }
        if (S_ISLNK(status.st_mode)) {
            problem = folder + " is a symbolic link";
            return {};
        }
        if (!S_ISDIR(status.st_mode)) {
            problem = folder + " is not a folder";
            return {};
        }
        if (status.st_uid != uid) {
            problem = folder + " belongs to uid " + std::to_string(status.st_uid);
            return {};
        }
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            problem = folder + " is writable by group or others";
            return {};
        }
    }
    return folder;
}

EngineLockFolder DecideLockFolder(
    const std::string& sharedFolder, const std::string& sharedProblem,
    const std::string& configFile, const ServerModeSetting& mode,
    const std::function<std::string(std::string& problem)>& makePrivate) {
    EngineLockFolder decision;
    decision.kind = EngineLockFolder::Kind::Shared;
    decision.folder = sharedFolder;
    decision.sharedFolder = sharedFolder;
    decision.sharedProblem = sharedProblem;
    decision.serverMode = mode.mode;
    decision.configFile = configFile;
    if (sharedProblem.empty())
        return decision;
    decision.kind = EngineLockFolder::Kind::SharedUnusable;
    if (!mode.exclusive) {
        // Another engine could open the same file through the shared folder while this one
        // keeps its locks elsewhere: the two would corrupt the database.
        decision.privateProblem = "ServerMode " + mode.mode +
                                  (mode.problem.empty() ? "" : " (" + mode.problem + ")") +
                                  " is not exclusive";
        return decision;
    }
    std::string problem;
    std::string folder = makePrivate(problem);
    if (folder.empty()) {
        decision.privateProblem = problem;
        return decision;
    }
    decision.kind = EngineLockFolder::Kind::Private;
    decision.folder = std::move(folder);
    return decision;
}

EngineLockFolder DecideEngineLockFolder() {
    const std::string sharedFolder = SharedLockFolder(std::getenv("FIREBIRD_LOCK"));
    const std::string configFile = ClientConfigFile(std::getenv("FIREBIRD"));
    ServerModeSetting mode;
    const std::string text = ReadConfigFile(configFile, mode);
    if (mode.problem.empty())
        mode = ServerModeFromConfig(text);

    EngineLockFolder decision = DecideLockFolder(
        sharedFolder, LockFolderProblem(sharedFolder), configFile, mode, [](std::string& problem) {
            const std::vector<PrivateFolderPlace> places = PrivateFolderPlaces(
                std::getenv("XDG_RUNTIME_DIR"), std::getenv("XDG_CACHE_HOME"), HomeFolder());
            if (places.empty())
                problem = "no runtime, cache or home folder";
            for (const PrivateFolderPlace& place : places) {
                std::string why;
                std::string folder = MakePrivateFolder(place, why);
                if (!folder.empty())
                    return folder;
                problem += (problem.empty() ? "" : "; ") + why;
            }
            return std::string();
        });
    if (decision.kind == EngineLockFolder::Kind::Private &&
        ::setenv("FIREBIRD_LOCK", decision.folder.c_str(), 1) != 0) {
        decision.kind = EngineLockFolder::Kind::SharedUnusable;
        decision.privateProblem = "FIREBIRD_LOCK cannot be set: " + ErrnoText(errno);
        decision.folder = sharedFolder;
    }
    return decision;
}

std::string DescribeEngineLockFolder(const EngineLockFolder& decision) {
    const std::string mode = "ServerMode " + decision.serverMode + " from " + decision.configFile;
    std::string text = "engine lock folder: " + decision.folder + " (";
    switch (decision.kind) {
        case EngineLockFolder::Kind::Shared:
            text += "shared; " + mode;
            break;
        case EngineLockFolder::Kind::Private:
            text += "private; " + decision.sharedFolder + " not usable: " + decision.sharedProblem +
                    "; " + mode;
            break;
        case EngineLockFolder::Kind::SharedUnusable:
            text += "shared, not usable: " + decision.sharedProblem +
                    "; no private folder: " + decision.privateProblem + "; " + mode;
            break;
    }
    return text + ")";
}

}  // namespace desktop
