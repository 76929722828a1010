// A private configuration folder for a Firebird client that would not otherwise open every file
// a shop has: the client's own configuration with Firebird 3's engine added beside its own. The
// folder is the user's and is kept from start to start; two starts of the program at once may
// find it, and each writes only what differs from what it must hold.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "db/ClientFacts.h"

namespace db {

/// The provider that opens files of on-disk structure 12, written by Firebird 3.
inline constexpr char kFirebird3Engine[] = "Engine12";

/// The file of a private configuration folder that keeps the client's answers from start to start
/// (AskClientRemembering): the folder's own, as its lock file is, never one of the client's.
inline constexpr char kAnswerFile[] = "client-answer";

/// `text` with the folder macros of the client `facts` describe written out, as its configuration
/// files use them: $(dir_plugins) as its plugins folder, $(root) as its root folder, $(this) as
/// `thisFolder`, the folder of the file the text is in. Other macros stay. Pure.
std::string WithFoldersWrittenOut(std::string text, const ClientFacts& facts,
                                  const std::string& thisFolder);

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
/// the top of the client's folder, of which the plain files (databases.conf with the client's
/// aliases among them) become links, but for the names a private folder keeps for itself (its
/// lock file, kAnswerFile, a start's temporaries), which a client's folder written by this
/// program has too. Pure but for looking at which of those names are plain
/// files.
PrivateConfiguration MakePrivateConfiguration(const ClientFacts& facts, const std::string& engine,
                                              const std::string& module,
                                              const std::vector<std::string>& pluginModules,
                                              const std::string& pluginsText,
                                              const std::string& intlText,
                                              const std::vector<std::string>& rootEntries);

/// What writing a private configuration did, besides the words of a failure.
struct WriteOutcome {
    /// Whether any file or link was written or removed: false when the folder held the
    /// configuration already.
    bool changed = false;
    /// The operating system's error number of a failure; 0 when none was given.
    int error = 0;
};

/// Writes `configuration` into `folder` (which exists and is this user's own), under an
/// exclusive lock on the folder's ".lock" file, so that two starts at once write one at a time.
/// A file or link that already holds what it must is left as it is; any other is made under a
/// temporary name of its own (mkstemp) and renamed over its place, so a reader never sees half
/// a file. Links the configuration does not name are removed, other starts' temporaries are
/// not. Returns "" or why it could not, with what it did in `outcome` when given. Never throws
/// beyond std::bad_alloc.
std::string WritePrivateConfiguration(const PrivateConfiguration& configuration,
                                      const std::string& folder, WriteOutcome* outcome = nullptr);

/// Reads the client's files that MakePrivateConfiguration needs and writes the configuration
/// into `folder` (WritePrivateConfiguration). Returns "" or why not. Never throws beyond
/// std::bad_alloc.
std::string PreparePrivateConfiguration(const ClientFacts& facts, const std::string& engine,
                                        const std::string& module, const std::string& folder,
                                        WriteOutcome* outcome = nullptr);

/// Gives the file `name` of `folder` (which exists and is this user's own) what `update` makes of
/// its present text ("" when it has none), as WritePrivateConfiguration writes a file: under the
/// folder's lock, so that two starts at once update it one after the other, and only when the
/// text changes, under a temporary name of its own and a rename. Returns "" or why it could not.
/// Never throws beyond std::bad_alloc and what `update` throws.
std::string UpdateFolderFile(const std::string& folder, const std::string& name,
                             const std::function<std::string(const std::string& present)>& update);

}  // namespace db
