// Prints the folder whose configuration the tool's Firebird client reads, as the program decides
// it at its start (engine::PrepareClient): the private folder it writes for a client of
// Firebird 4, else the client's own folder. The fault tests build their client configuration on
// it (client-config.sh), so that they read what the tool reads on every release.
//
//   tool_client_folder      prints the folder; exits 0, or 1 with the reason on standard error
#include <cstdio>

#include "db/ClientLibrary.h"
#include "db/ClientFacts.h"
#include "engine/ClientStart.h"

int main() {
    // Sets FIREBIRD to the private folder when it makes one; the client asked next reads it.
    (void)engine::PrepareClient();
    const db::ClientFacts facts = db::AskClient(db::ClientLibrary::kDefaultFile);
    if (!facts.problem.empty() || facts.rootFolder.empty()) {
        std::fprintf(stderr, "tool_client_folder: the client library could not be asked: %s\n",
                     facts.problem.c_str());
        return 1;
    }
    std::printf("%s\n", facts.rootFolder.c_str());
    return 0;
}
