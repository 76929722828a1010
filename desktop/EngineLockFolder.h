// The folder in which the embedded database engine keeps its lock files, chosen before the client
// library is loaded. Debian gives the engine's shared folder to the group firebird, so an ordinary
// desktop user cannot attach a local file; when the engine's mode keeps every other engine away
// from an open database file anyway, the user's own folder is just as safe and is used instead.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace desktop {

/// What the program decided about the embedded engine's lock folder.
struct EngineLockFolder {
    enum class Kind {
        Shared,          ///< the folder the engine uses by default; usable by this user
        Private,         ///< a folder of this user's own, handed to the engine in FIREBIRD_LOCK
        SharedUnusable,  ///< the default folder, which this user cannot use; nothing changed
    };
    Kind kind = Kind::Shared;
    /// The folder the engine uses (Shared, Private), or the unusable shared folder.
    std::string folder;
    /// The shared folder that was checked: $FIREBIRD_LOCK, else /tmp/firebird.
    std::string sharedFolder;
    /// Why the shared folder cannot be used; empty when it can.
    std::string sharedProblem;
    /// The engine's ServerMode as the client reads it from configFile; "Super" when the
    /// configuration leaves it unset, "unknown" when the client could not be asked.
    std::string serverMode;
    /// The firebird.conf that was read.
    std::string configFile;
    /// Why no private folder is used although the shared one is unusable; empty otherwise.
    std::string privateProblem;
};

/// The engine's ServerMode as a firebird.conf gives it.
struct ServerModeSetting {
    /// The value read; "Super" (the engine's default) when no line sets it, "unknown" when the
    /// text cannot be judged (see problem).
    std::string mode = "Super";
    /// Whether that mode holds each open database file under an exclusive operating-system lock
    /// (Super, alias ThreadedDedicated), so that no other engine can open it at the same time.
    bool exclusive = true;
    /// Why the mode is taken as not exclusive although no line names another mode (the client
    /// could not be asked); empty otherwise.
    std::string problem;
};

/// The ServerMode setting for `value`, the mode as the client library reads it from its
/// configuration: "" (no line sets it) is the engine's default, Super. Only Super and
/// ThreadedDedicated count as exclusive, whatever their letter case; any other value, an
/// unknown one included, does not. Pure.
ServerModeSetting ServerModeNamed(const std::string& value);

/// The lock folder the engine uses by default: firebirdLock ($FIREBIRD_LOCK) when it is set and
/// not empty, else /tmp/firebird. Pure.
std::string SharedLockFolder(const char* firebirdLock);

/// The lock folder of a process that decided none: the engine's default (SharedLockFolder),
/// shared. Pure.
EngineLockFolder EngineDefaultLockFolder(const char* firebirdLock);

/// Where a private lock folder may be made, best first: the folder to make and the existing
/// base it is made under (the base must be a folder; the parts between are made).
struct PrivateFolderPlace {
    std::string base;
    std::vector<std::string> parts;  ///< made one by one under base, each 0700
    bool baseMustBeOwned = false;    ///< the base must belong to this user (a runtime folder)
    bool mayMakeBase = false;        ///< a missing base is made too (its parent must exist)
    /// The folder from which every folder down to base must be one that no other user can
    /// change (SteerableFolder): the runtime folder, the home folder for a base below it, else
    /// "/". Empty: base alone is checked.
    std::string anchor;
};

/// Why a private folder could not be made or used, in the terms of what the user can do.
enum class FolderRefusal {
    None,
    DiskFull,        ///< no space or quota left
    NoPermission,    ///< the user may not make or write it
    NotTheUsersOwn,  ///< it, or a folder above it, belongs to another user or others can write it
    Other,
};

/// The refusal an operating system error number stands for. Pure.
FolderRefusal RefusalOf(int error);

/// Why `folder` could be changed by another user than this one (uid `uid`, primary group `gid`,
/// user name `userName`), or "" when it cannot: it must belong to that user or to root, and be
/// writable by no one else unless it is sticky (as /tmp is). A group may write it only when
/// that group is the user's own private group (its name the user's, and the user's primary
/// group), as Debian gives every user one. Looks at the folder itself (stat). Never throws
/// beyond std::bad_alloc.
std::string SteerableFolder(const std::string& folder, unsigned uid, unsigned gid,
                            const std::string& userName);

/// The places for a private lock folder, from the environment's XDG_RUNTIME_DIR (absolute only;
/// nerivo_update/firebird under it, anchored at it), XDG_CACHE_HOME (absolute only) or else
/// home + "/.cache" (nerivo_update/firebird-lock under it, anchored at home when below it, else
/// at "/"). home comes from HOME, else the user's passwd entry; a relative or empty one is not
/// used. Null pointers stand for unset variables. Pure.
std::vector<PrivateFolderPlace> PrivateFolderPlaces(const char* xdgRuntimeDir,
                                                    const char* xdgCacheHome,
                                                    const std::string& home);

/// Why folder cannot serve this user as the engine's lock folder, or "" when it can: the real
/// user (access(2)) must be able to read, write and enter it, or, when it does not exist, to
/// make it in its existing parent; and the engine's files in it that every engine start opens
/// (fb_init, fb12_trace, fb13_trace, fb_user_mapping), where present, must be readable and
/// writable.
/// Touches nothing. Never throws beyond std::bad_alloc.
std::string LockFolderProblem(const std::string& folder);

/// Makes place's folder (each missing part mode 0700) and returns it, or "" with why in
/// problem and, when given, the kind of refusal in `refusal`. Refused: a base that is not a
/// folder (or not this user's where that is required), a folder from the place's anchor down to
/// the base that another user could change (SteerableFolder), and any part that is a symbolic
/// link, not a folder, not this user's or writable by group or others after it was made or
/// found. Never throws beyond std::bad_alloc.
std::string MakePrivateFolder(const PrivateFolderPlace& place, std::string& problem,
                              FolderRefusal* refusal = nullptr);

/// Makes the first private folder it can in the places of this process's environment
/// (PrivateFolderPlaces with XDG_RUNTIME_DIR, XDG_CACHE_HOME and HomeFolder()), each checked by
/// MakePrivateFolder; `name`, when not empty, replaces the places' last part (the lock folder's
/// own name). "" with every place's reason in `problem` when none can be made, and in `refusal`
/// (when given) NotTheUsersOwn when any place was refused for that, else the last place's kind.
/// Never throws beyond std::bad_alloc.
std::string MakeUserPrivateFolder(const std::string& name, std::string& problem,
                                  FolderRefusal* refusal = nullptr);

/// The decision from what was found about the shared folder (sharedProblem "" when usable) and
/// the engine's mode: Shared when usable; else, when mode is exclusive, Private in the folder
/// makePrivate returns (called only then; "" with a reason in its argument when it made none);
/// else SharedUnusable. Pure but for what makePrivate does.
EngineLockFolder DecideLockFolder(
    const std::string& sharedFolder, const std::string& sharedProblem,
    const std::string& configFile, const ServerModeSetting& mode,
    const std::function<std::string(std::string& problem)>& makePrivate);

/// Decides on the lock folder from this process's environment and the file system, with the
/// engine's `mode` as the client reads it from `configFile`, and, for Private, sets
/// FIREBIRD_LOCK (overwriting it). The shared folder is kept whenever it is usable; a private
/// folder is made only when the engine's ServerMode is exclusive. Changes the
/// environment, so call it once, before the client library is loaded (the engine reads
/// FIREBIRD_LOCK when it starts) and while no other thread runs; the program keeps the decision
/// and hands it to whoever needs it. Never throws beyond std::bad_alloc.
EngineLockFolder DecideEngineLockFolder(const ServerModeSetting& mode,
                                        const std::string& configFile);

/// One line for the run record, in English words, e.g. "engine lock folder:
/// /run/user/1000/nerivo_update/firebird (private; /tmp/firebird not usable: no write access;
/// ServerMode Super from /etc/firebird/3.0/firebird.conf)".
std::string DescribeEngineLockFolder(const EngineLockFolder& decision);

}  // namespace desktop
