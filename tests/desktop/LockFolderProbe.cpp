// A small program for the lock folder tests, run as another user: it takes the lock folder
// decision as the tool's main program does, prints it, and attaches a database through the tool's
// own database layer if asked.
//
//   lock_folder_probe decide               print the decision
//   lock_folder_probe attach DATABASE      then attach DATABASE as SYSDBA and detach
//   lock_folder_probe hold DATABASE        then attach, print "attached", keep the attachment
//                                          until standard input ends, detach
//   --no-prepare after the command leaves the decision out (and prints none).
//   --wait after the command waits for a line on standard input before anything else, so that
//   several probes can be started at one moment.
//   --client FILE after the command: the start asks the client library FILE (a stand-in) what
//   it reads; the attach still loads the default client.
//
// Prints lines "key=value": kind, folder, shared, mode, conf, describe, firebird3 (what the start
// found of Firebird 3's engine), firebird3_hint (what the run would tell the user of a file of
// Firebird 3 that Firebird 4's engine refused, after this start), client (the record's line),
// client_folder (the configuration folder the client reads, "" for its own), lock_env
// (FIREBIRD_LOCK as the engine will see it, or "(unset)"), configuration (the item the attach
// carries, as the run's attach does); then "attached", or "error gds=C1,C2,... message=M" with
// the message on one line and "hint=H", what the run would tell the user. Exits 0, 1 when the
// attach failed, 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "db/ClientLibrary.h"
#include "db/DbError.h"
#include "db/ErrorCodes.h"
#include "db/IBDatabase.h"
#include "desktop/EngineLockFolder.h"
#include "engine/ClientStart.h"
#include "engine/Hints.h"

namespace {

const char* KindName(desktop::EngineLockFolder::Kind kind) {
    switch (kind) {
        case desktop::EngineLockFolder::Kind::Shared:
            return "Shared";
        case desktop::EngineLockFolder::Kind::Private:
            return "Private";
        case desktop::EngineLockFolder::Kind::SharedUnusable:
            return "SharedUnusable";
    }
    return "?";
}

const char* StateName(engine::Firebird3Engine::State state) {
    using State = engine::Firebird3Engine::State;
    switch (state) {
        case State::NotNeeded:
            return "NotNeeded";
        case State::Ready:
            return "Ready";
        case State::ModuleMissing:
            return "ModuleMissing";
        case State::NoConfiguration:
            return "NoConfiguration";
    }
    return "?";
}

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string command = argv[1];
    std::string database;
    bool prepare = true;
    bool wait = false;
    std::string client = db::ClientLibrary::kDefaultFile;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-prepare") == 0)
            prepare = false;
        else if (std::strcmp(argv[i], "--wait") == 0)
            wait = true;
        else if (std::strcmp(argv[i], "--client") == 0 && i + 1 < argc)
            client = argv[++i];
        else
            database = argv[i];
    }
    if (command != "decide" && (command != "attach" && command != "hold"))
        return 2;
    if (command != "decide" && database.empty())
        return 2;

    if (wait) {
        for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
        }
    }
    engine::ClientStart start;
    if (prepare) {
        start = engine::PrepareClient(client);
        const desktop::EngineLockFolder& decision = start.lockFolder;
        std::printf("kind=%s\nfolder=%s\nshared=%s\nmode=%s\nconf=%s\ndescribe=%s\n",
                    KindName(decision.kind), decision.folder.c_str(), decision.sharedFolder.c_str(),
                    decision.serverMode.c_str(), decision.configFile.c_str(),
                    desktop::DescribeEngineLockFolder(decision).c_str());
        // What Firebird 4's engine says of a file of Firebird 3 it cannot open.
        const db::ClientError refused(
            "unsupported on-disk structure", -820, {db::gds::kWrongOds}, {},
            {{db::gds::kWrongOds, 12}, {db::gds::kWrongOds, 0}, {db::gds::kWrongOds, 13},
             {db::gds::kWrongOds, 0}});
        std::printf("firebird3=%s\nfirebird3_hint=%s\nclient=%s\nclient_folder=%s\n",
                    StateName(start.firebird3.state),
                    engine::HintFor(refused, engine::FailurePoint::Attach, start.lockFolder,
                                    start.firebird3)
                        .c_str(),
                    start.client.c_str(), start.clientFolder.c_str());
    }
    const char* lockEnv = std::getenv("FIREBIRD_LOCK");
    std::printf("lock_env=%s\n", lockEnv != nullptr ? lockEnv : "(unset)");
    std::fflush(stdout);
    if (command == "decide")
        return 0;

    std::string configuration;
    try {
        db::IBDatabase connection(db::ClientLibrary::Load());
        connection.SetDatabaseName(database);
        connection.AddParam("user_name", "SYSDBA");
        configuration = engine::AttachConfiguration(start, database);
        std::printf("configuration=%s\n", configuration.c_str());
        if (!configuration.empty())
            connection.AddParam("config", configuration);
        connection.Open();
        std::printf("attached\n");
        std::fflush(stdout);
        if (command == "hold") {
            while (std::getchar() != EOF) {
            }
        }
        connection.Close();
        return 0;
    } catch (const db::ClientError& error) {
        std::string codes;
        for (const std::intptr_t code : error.gdsCodes())
            codes += (codes.empty() ? "" : ",") + std::to_string(code);
        std::printf("error gds=%s message=%s\n", codes.c_str(), OneLine(error.what()).c_str());
        std::printf("hint=%s\n",
                    engine::HintFor(error, engine::FailurePoint::Attach, start.lockFolder,
                                    start.firebird3, !configuration.empty())
                        .c_str());
    } catch (const std::exception& error) {
        std::printf("error gds= message=%s\n", OneLine(error.what()).c_str());
    }
    return 1;
}
