// Readies the Firebird client library and its embedded engines before the program first uses
// them: the configuration the client reads, and the lock folder its engines keep their locks in.
#pragma once

#include <string>
#include <vector>

#include "db/ClientLibrary.h"
#include "db/ClientSetup.h"
#include "desktop/EngineLockFolder.h"

namespace engine {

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
/// (desktop::DecideEngineLockFolder). The decision's `client` line says what was found. Call it
/// once, first thing, while no other thread runs: it changes the environment, which the client
/// reads once. Never throws beyond std::bad_alloc.
desktop::EngineLockFolder PrepareClient(const std::string& file = db::ClientLibrary::kDefaultFile);

/// Has the client try Firebird 3's engine first for each of `files` (local database files) whose
/// header says Firebird 3 wrote it, in the private configuration that `decision` names: its
/// databases.conf is written anew, so the files of an earlier run lose their entries. Spares
/// each such file an attempt of the newer engine, which would load, open the file and refuse
/// it; the other files keep the configuration's order. Call it before the attaches. Returns the
/// run record's line, or "" when the client reads its own configuration. Never throws beyond
/// std::bad_alloc.
std::string RouteFirebird3Files(const desktop::EngineLockFolder& decision,
                                const std::vector<std::string>& files);

}  // namespace engine
