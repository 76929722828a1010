#include "desktop/EngineLockFolder.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "desktop/AsciiCase.h"
#include "desktop/UserAccount.h"

namespace desktop {

namespace {

constexpr const char kDefaultSharedFolder[] = "/tmp/firebird";

// The files of the lock folder that every start of the engine opens for reading and writing,
// whatever database it attaches. The per-database files (fb_lock_<id>, fb12_monitor_<id>) belong
// to a database another engine has open, which the exclusive file lock settles anyway, and
// fb_trace_<random> is each process's own. Firebird 3's engine names its trace file fb12_trace,
// Firebird 4's fb13_trace; a client of Firebird 4 may run both engines.
constexpr const char* kEngineStartFiles[] = {"fb_init", "fb12_trace", "fb13_trace",
                                             "fb_user_mapping"};

void TrimRight(std::string& text, const char* characters) {
    const std::size_t end = text.find_last_not_of(characters);
    text.erase(end == std::string::npos ? 0 : end + 1);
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

}  // namespace

ServerModeSetting ServerModeNamed(const std::string& value) {
    if (value.empty())
        return {};
    // A value the engine does not know it replaces with its default; it is taken as not
    // exclusive all the same, as a mistyped mode may mean another.
    return {value, IsExclusiveMode(value), ""};
}

std::string SharedLockFolder(const char* firebirdLock) {
    return firebirdLock != nullptr && firebirdLock[0] != '\0' ? firebirdLock : kDefaultSharedFolder;
}

EngineLockFolder EngineDefaultLockFolder(const char* firebirdLock) {
    EngineLockFolder folder;
    folder.folder = folder.sharedFolder = SharedLockFolder(firebirdLock);
    return folder;
}

std::vector<PrivateFolderPlace> PrivateFolderPlaces(const char* xdgRuntimeDir,
                                                    const char* xdgCacheHome,
                                                    const std::string& home) {
    std::vector<PrivateFolderPlace> places;
    // The runtime folder has no default below the home folder.
    std::string runtime = XdgFolder(xdgRuntimeDir, "", "");
    if (!runtime.empty())
        places.push_back({runtime, {"nerivo_update", "firebird"}, true, false, runtime});
    // A cache folder below a relative home would depend on the current folder.
    std::string cache = XdgFolder(xdgCacheHome, home, ".cache");
    if (!cache.empty() && cache[0] == '/') {
        const bool belowHome = !home.empty() && home[0] == '/' && home != "/" &&
                               cache.compare(0, home.size() + 1, home + "/") == 0;
        places.push_back({cache,
                          {"nerivo_update", "firebird-lock"},
                          false,
                          true,
                          belowHome ? home : std::string("/")});
    }
    return places;
}

std::string MakeUserPrivateFolder(const std::string& name, std::string& problem,
                                  FolderRefusal* refusal) {
    std::vector<PrivateFolderPlace> places = PrivateFolderPlaces(
        std::getenv("XDG_RUNTIME_DIR"), std::getenv("XDG_CACHE_HOME"), HomeFolder());
    FolderRefusal kind = FolderRefusal::Other;
    if (places.empty())
        problem = "no runtime, cache or home folder";
    for (PrivateFolderPlace& place : places) {
        if (!name.empty())
            place.parts.back() = name;
        std::string why;
        FolderRefusal placeKind = FolderRefusal::Other;
        std::string folder = MakePrivateFolder(place, why, &placeKind);
        if (!folder.empty()) {
            if (refusal != nullptr)
                *refusal = FolderRefusal::None;
            return folder;
        }
        problem += (problem.empty() ? "" : "; ") + why;
        if (kind != FolderRefusal::NotTheUsersOwn)
            kind = placeKind;
    }
    if (refusal != nullptr)
        *refusal = kind;
    return {};
}

FolderRefusal RefusalOf(int error) {
    switch (error) {
        case 0:
            return FolderRefusal::None;
        case ENOSPC:
        case EDQUOT:
            return FolderRefusal::DiskFull;
        case EACCES:
        case EPERM:
        case EROFS:
            return FolderRefusal::NoPermission;
        default:
            return FolderRefusal::Other;
    }
}

std::string SteerableFolder(const std::string& folder, unsigned uid, unsigned gid,
                            const std::string& userName) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        const int error = errno;
        return folder + ": " + ErrnoText(error);
    }
    if (status.st_uid != uid && status.st_uid != 0)
        return folder + " belongs to uid " + std::to_string(status.st_uid);
    if ((status.st_mode & S_ISVTX) != 0)
        return {};
    if ((status.st_mode & S_IWOTH) != 0)
        return folder + " is writable by others";
    if ((status.st_mode & S_IWGRP) != 0) {
        // Debian's user private group: the user's primary group, named after the user, which
        // only that user is in.
        const group* entry = status.st_gid == gid ? ::getgrgid(gid) : nullptr;
        if (entry == nullptr || userName.empty() || userName != entry->gr_name)
            return folder + " is writable by group " + std::to_string(status.st_gid);
    }
    return {};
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

std::string MakePrivateFolder(const PrivateFolderPlace& place, std::string& problem,
                              FolderRefusal* refusal) {
    FolderRefusal ignored = FolderRefusal::None;
    FolderRefusal& kind = refusal != nullptr ? *refusal : ignored;
    kind = FolderRefusal::None;
    const auto refuse = [&](std::string why, FolderRefusal whyKind) {
        problem = std::move(why);
        kind = whyKind;
        return std::string();
    };
    const auto failed = [&](const std::string& what, int error) {
        return refuse(what + ErrnoText(error), RefusalOf(error));
    };
    const uid_t uid = ::getuid();
    // From the anchor down to the base, every folder must be one that no other user can
    // change: another user who could rename or replace one could point this user's engines at
    // modules and configuration of their choosing.
    const std::string& anchor = place.anchor;
    if (!anchor.empty() && place.base.compare(0, anchor.size(), anchor) == 0 &&
        (anchor == "/" || place.base.size() == anchor.size() || place.base[anchor.size()] == '/')) {
        const std::string user = RealUserName();
        std::string folder = anchor;
        std::size_t at = anchor.size();
        for (;;) {
            struct stat found {};
            if (::stat(folder.c_str(), &found) != 0) {
                const int error = errno;
                // A missing base is made below, as 0700; the folders above it must be there.
                if (!(folder == place.base && error == ENOENT))
                    return failed(folder + ": ", error);
            } else {
                std::string why = SteerableFolder(folder, uid, ::getgid(), user);
                if (!why.empty())
                    return refuse(std::move(why), FolderRefusal::NotTheUsersOwn);
            }
            if (at >= place.base.size())
                break;
            const std::size_t next = place.base.find('/', at + 1);
            at = next == std::string::npos ? place.base.size() : next;
            folder = place.base.substr(0, at);
        }
    }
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
        if (error != 0)
            return failed(place.base + ": ", error);
    }
    if (!S_ISDIR(status.st_mode))
        return refuse(place.base + " is not a folder", FolderRefusal::Other);
    if (place.baseMustBeOwned && status.st_uid != uid) {
        return refuse(place.base + " belongs to uid " + std::to_string(status.st_uid),
                      FolderRefusal::NotTheUsersOwn);
    }
    std::string folder = place.base;
    for (const std::string& part : place.parts) {
        if (folder.back() != '/')
            folder += '/';
        folder += part;
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            return failed(folder + " cannot be made: ", error);
        }
        // Found or made, it must be this user's own folder that nobody else can change.
        if (::lstat(folder.c_str(), &status) != 0) {
            const int error = errno;
            return failed(folder + ": ", error);
        }
        if (S_ISLNK(status.st_mode))
            return refuse(folder + " is a symbolic link", FolderRefusal::NotTheUsersOwn);
        if (!S_ISDIR(status.st_mode))
            return refuse(folder + " is not a folder", FolderRefusal::Other);
        if (status.st_uid != uid) {
            return refuse(folder + " belongs to uid " + std::to_string(status.st_uid),
                          FolderRefusal::NotTheUsersOwn);
        }
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return refuse(folder + " is writable by group or others",
                          FolderRefusal::NotTheUsersOwn);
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

EngineLockFolder DecideEngineLockFolder(const ServerModeSetting& mode,
                                        const std::string& configFile) {
    const std::string sharedFolder = SharedLockFolder(std::getenv("FIREBIRD_LOCK"));

    EngineLockFolder decision =
        DecideLockFolder(sharedFolder, LockFolderProblem(sharedFolder), configFile, mode,
                         [](std::string& problem) { return MakeUserPrivateFolder("", problem); });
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
