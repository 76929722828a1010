// The folder of Firebird 3's own configuration beside a client of Firebird 4, as Debian installs
// it (.../firebird/3.0): a client reading it writes files of that engine, as Debian's isql-fb
// does.
#pragma once

#include <string>

#include "db/ClientFacts.h"
#include "db/ClientLibrary.h"
#include "db/PrivateConfiguration.h"

namespace fbtest {

/// The folder, or "" where the client is Firebird 3's own or has no Firebird 3 engine beside it.
inline std::string Firebird3Folder() {
    const db::ClientFacts facts = db::AskClient(db::ClientLibrary::kDefaultFile);
    if (facts.major < 4)
        return {};
    const std::string module = db::Firebird3EngineBeside(facts.pluginsFolder);
    return module.empty() ? std::string() : module.substr(0, module.rfind("/plugins/"));
}

}  // namespace fbtest
