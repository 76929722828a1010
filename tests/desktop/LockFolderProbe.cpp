// A small program for the lock folder tests, run as another user: it takes the lock folder
// decision as the tool's main program does, prints it, and attaches a database through the tool's
// own database layer if asked.
//
//   lock_folder_probe decide               print the decision
//   lock_folder_probe attach DATABASE      then attach DATABASE as SYSDBA and detach
//   lock_folder_probe hold DATABASE        then attach, print "attached", keep the attachment
//                                          until standard input ends, detach
//   --no-prepare after the command leaves the decision out (and prints none).
//
// Prints lines "key=value": kind, folder, shared, mode, conf, describe, lock_env (FIREBIRD_LOCK
// as the engine will see it, or "(unset)"); then "attached", or "error gds=C1,C2,... message=M"
// with the message on one line. Exits 0, 1 when the attach failed, 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "db/ClientLibrary.h"
#include "db/DbError.h"
#include "db/IBDatabase.h"
#include "desktop/EngineLockFolder.h"
#include "engine/ClientStart.h"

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
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-prepare") == 0)
            prepare = false;
        else
            database = argv[i];
    }
    if (command != "decide" && (command != "attach" && command != "hold"))
        return 2;
    if (command != "decide" && database.empty())
        return 2;

    if (prepare) {
        const desktop::EngineLockFolder decision = engine::PrepareClient();
        std::printf("kind=%s\nfolder=%s\nshared=%s\nmode=%s\nconf=%s\ndescribe=%s\n",
                    KindName(decision.kind), decision.folder.c_str(), decision.sharedFolder.c_str(),
                    decision.serverMode.c_str(), decision.configFile.c_str(),
                    desktop::DescribeEngineLockFolder(decision).c_str());
    }
    const char* lockEnv = std::getenv("FIREBIRD_LOCK");
    std::printf("lock_env=%s\n", lockEnv != nullptr ? lockEnv : "(unset)");
    std::fflush(stdout);
    if (command == "decide")
        return 0;

    try {
        db::IBDatabase connection(db::ClientLibrary::Load());
        connection.SetDatabaseName(database);
        connection.AddParam("user_name", "SYSDBA");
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
    } catch (const std::exception& error) {
        std::printf("error gds= message=%s\n", OneLine(error.what()).c_str());
    }
    return 1;
}
