// Readies the Firebird client library and its embedded engines before the program first uses
// them: the configuration the client reads, the engine each local file is opened with, and the
// lock folder the engines keep their locks in.
#pragma once

#include <string>

#include "db/ClientFacts.h"
#include "db/ClientLibrary.h"
#include "desktop/EngineLockFolder.h"

namespace engine {

/// What the program found of Firebird 3's engine, which opens the files Firebird 3 wrote (on-disk
/// structure 12), where the client is Firebird 4's, whose own engine does not.
struct Firebird3Engine {
    enum class State {
        NotNeeded,        ///< the client's own engines open such files, or it could not be asked
        Ready,            ///< among the providers the client reads: each such file names it
        ModuleMissing,    ///< not installed beside the client (firebird3.0-server-core)
        NoConfiguration,  ///< installed, but no private configuration could be made or was read
    };
    State state = State::NotNeeded;
    /// The engine's module file that was looked for; empty when none was.
    std::string module;
    /// The private configuration folder: in use (Ready), or the one that could not be written
    /// (NoConfiguration; empty when no folder could be made).
    std::string folder;
    /// NoConfiguration: why, in the record's words.
    std::string problem;
    /// NoConfiguration: the kind of cause, for what the user is told to do.
    desktop::FolderRefusal refusal = desktop::FolderRefusal::None;
};

/// What the program decided about the client before it first loaded it, kept for the run.
struct ClientStart {
    /// The embedded engines' lock folder.
    desktop::EngineLockFolder lockFolder;
    /// The client library and the engines it opens files with, in a line for the run record;
    /// empty when nobody asked.
    std::string client;
    /// The private configuration folder the client reads (FIREBIRD); empty when it reads its
    /// own.
    std::string clientFolder;
    /// Firebird 3's engine beside a client of Firebird 4.
    Firebird3Engine firebird3;
};

/// Whether the client `facts` describe needs Firebird 3's engine added to open the files that
/// Firebird 3 wrote, and where that engine's module is: a client of Firebird 4 or later whose
/// providers lack it, with the module installed beside the client's own (Debian's
/// firebird3.0-server-core). "" when not needed or not installed. `moduleExists` tells whether
/// a file is there.
std::string Firebird3EngineToAdd(const db::ClientFacts& facts,
                                 bool (*moduleExists)(const std::string& path));

/// The run record's line for the client `facts` and the engines it opens local files with, e.g.
/// "firebird client: LI-V6.3.5.3140 Firebird 4.0 (libfbclient.so.2); engines: Engine13,
/// Engine12; configuration: /home/u/.cache/nerivo_update/firebird-conf (private, adds Engine12
/// to /usr/lib/x86_64-linux-gnu/firebird/4.0)". `ownRoot` is the client's own configuration
/// folder, `privateFolder` "" when that is used, `privateProblem` why a needed private one is
/// not. Pure.
std::string DescribeClient(const std::string& file, const db::ClientFacts& facts,
                           const std::string& ownRoot, const std::string& privateFolder,
                           const std::string& privateProblem);

/// Asks the client library `file` what it reads, gives a client of Firebird 4 a private
/// configuration that adds Firebird 3's engine when that engine is installed (FIREBIRD names
/// it), then decides on the engines' lock folder with the ServerMode that configuration gives
/// (desktop::DecideEngineLockFolder). The start's `client` line says what was found. The answers
/// are kept in the user's private folder (desktop::MakeUserPrivateFolder, "firebird-conf") under
/// a key of the library and configuration files they come from (db::AskClientRemembering): a
/// start whose client and configuration did not change loads no client in a child process. Call
/// it once, first thing, while no other thread runs: it changes the environment, which the
/// client reads once. Two starts at once, by one user, share the private folder safely. Never
/// throws beyond std::bad_alloc.
ClientStart PrepareClient(const std::string& file = db::ClientLibrary::kDefaultFile);

/// The configuration item (isc_dpb_config) an attach of the local file `path` is to carry, or
/// "" for none: "Providers=Engine12" for a file whose header says Firebird 3 wrote it where
/// `start` has that engine Ready, so that only that engine opens it and its own error is the one
/// reported; every other file is tried in the configuration's own order. Reads the file's header
/// only when the engine is Ready. Never throws beyond std::bad_alloc.
std::string AttachConfiguration(const ClientStart& start, const std::string& path);

}  // namespace engine
