// What the Firebird client library says of itself and of the configuration it reads, and a
// private configuration for a client that would not otherwise open every file a shop has.
//
// The client reads its configuration, and the environment that moves it (FIREBIRD, and
// FIREBIRD_LOCK for the engines), once, the first time it is asked anything about it. So this
// process asks through a child process: it can look before it decides what to set.
#pragma once

#include <string>
#include <vector>

namespace db {

/// The client's own answers, as read through its configuration interface.
struct ClientFacts {
    /// isc_get_client_version's text, e.g. "LI-V6.3.5.3140 Firebird 4.0".
    std::string version;
    /// The Firebird version, from the end of that text (4 and 0 for "Firebird 4.0"); 0 when it
    /// names none. isc_get_client_major_version gives InterBase's numbers, 6.3, for every one.
    int major = 0;
    int minor = 0;
    /// The folder the client reads firebird.conf and plugins.conf from ($FIREBIRD when set),
    /// without a trailing "/".
    std::string rootFolder;
    /// The folder it loads plugin modules from, without a trailing "/".
    std::string pluginsFolder;
    /// The providers it tries, in order, as its configuration lists them ("Providers").
    std::vector<std::string> providers;
    /// The ServerMode its configuration gives; Firebird 3 answers "" when no line sets it.
    std::string serverMode;
    /// Why the client could not be asked; everything else is empty then.
    std::string problem;
};

/// Loads `file` in a child process and asks it; this process loads and reads nothing. Call it
/// while no other thread of this process uses the client library. Never throws beyond
/// std::bad_alloc.
ClientFacts AskClient(const std::string& file);

/// The provider that opens files of on-disk structure 12, written by Firebird 3.
inline constexpr char kFirebird3Engine[] = "Engine12";

/// Where Debian keeps Firebird 3's engine module beside a newer client whose plugins live in
/// `pluginsFolder` (".../firebird/4.0/plugins" gives ".../firebird/3.0/plugins/libEngine12.so"),
/// or "" when `pluginsFolder` does not have that form. Pure.
std::string Firebird3EngineBeside(const std::string& pluginsFolder);

/// The texts of a private configuration folder for the client `facts` describe: its own
/// configuration unchanged but for `engine` (module file `module`) added to its providers, after
/// its own engines. Each file names the client's own files by absolute path, because the client
/// takes its plugin and character set modules from the folder its configuration is in, and
/// refuses a module reached through a symbolic link.
struct PrivateConfiguration {
    struct File {
        std::string name;  ///< relative to the folder, e.g. "intl/fbintl.conf"
        std::string text;
    };
    std::vector<File> files;
    /// Data files of the client's folder (the message file, aliases and the like) that the
    /// private folder links to: relative name and target.
    std::vector<File> links;
    /// The providers as the private configuration lists them.
    std::string providers;
};

/// The private configuration: firebird.conf lists the providers then includes the client's own
/// firebird.conf; plugins.conf declares `engine` and every module of the client's plugin folder
/// (`pluginModules`, file names such as "libEngine13.so") by absolute path, then the client's
/// own plugins.conf (`pluginsText`) with its folder macros written out; intl/fbintl.conf is the
/// client's (`intlText`) likewise, then a last declaration of its module for Firebird 3's
/// engine, which keeps the last one and takes the module from the private folder (a link to
/// that engine's own module where it has one, else the client's). `rootEntries` are the names at
/// the top of the client's folder, of which the plain files become links; the client's
/// databases.conf becomes kClientDatabasesLink, for the private one to include. Pure but for
/// looking at which of those names are plain files.
PrivateConfiguration MakePrivateConfiguration(const ClientFacts& facts, const std::string& engine,
                                              const std::string& module,
                                              const std::vector<std::string>& pluginModules,
                                              const std::string& pluginsText,
                                              const std::string& intlText,
                                              const std::vector<std::string>& rootEntries);

/// Writes `configuration` into `folder` (which exists and is this user's own): each file and
/// link is made beside its place and renamed over it, so a reader never sees half a file.
/// Returns "" or why it could not. Never throws beyond std::bad_alloc.
std::string WritePrivateConfiguration(const PrivateConfiguration& configuration,
                                      const std::string& folder);

/// `providers` in order, but with `engine` (added where missing) before the first of them whose
/// name starts with "Engine", joined with ",": the order in which the client is to try them for
/// a file that only `engine` opens. Pure.
std::string ProvidersWithEngineFirst(const std::vector<std::string>& providers,
                                     const std::string& engine);

/// The link in a private configuration folder to the client's own databases.conf, which the
/// private databases.conf includes.
inline constexpr char kClientDatabasesLink[] = "client-databases.conf";

/// The text of a private configuration's databases.conf: the client's own aliases, included
/// from `clientDatabases` (an absolute path; none when empty), then for each of `files` an entry
/// that has the client try `providers` in that order when it opens that file. A name that the
/// configuration reader would take for something else gets no entry: one with a control
/// character, '#', '"', '=', '{', '}', "$(", a blank at either end, or not absolute. Pure.
std::string MakeDatabasesConfiguration(const std::string& clientDatabases,
                                       const std::string& providers,
                                       const std::vector<std::string>& files);

/// The major number of the on-disk structure a database file's header page gives: 12 for a file
/// Firebird 3 wrote, 13 for Firebird 4, 11 for Firebird 2.5. 0 when the file cannot be read or
/// does not start with a header page. Reads its first 20 bytes. Never throws.
int OnDiskStructureMajor(const std::string& path) noexcept;

/// Writes the databases.conf of the private configuration in `folder` anew, as
/// MakeDatabasesConfiguration gives it, including the client's own where the folder links to it
/// (kClientDatabasesLink): beside its place and renamed over it, so that the client never reads
/// half a file. Returns "" or why it could not. Never throws beyond std::bad_alloc.
std::string WriteDatabasesConfiguration(const std::string& folder, const std::string& providers,
                                        const std::vector<std::string>& files);

/// Reads the client's files that MakePrivateConfiguration needs and writes the configuration
/// into `folder`, with a databases.conf that names no file (WriteDatabasesConfiguration). Returns
/// "" or why not. Never throws beyond std::bad_alloc.
std::string PreparePrivateConfiguration(const ClientFacts& facts, const std::string& engine,
                                        const std::string& module, const std::string& folder);

}  // namespace db
