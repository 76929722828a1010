#include "engine/ConnectionSettings.h"

#include <cstdlib>

#include "db/Secret.h"

namespace engine {

ConnectionSettings ConnectionSettings::FromEnvironment() {
    ConnectionSettings settings;
    const char* user = std::getenv("ISC_USER");
    if (user != nullptr && *user != '\0')
        settings.userName = user;
    if (const char* password = std::getenv("ISC_PASSWORD")) {
        settings.password = password;
        settings.passwordGiven = true;
    }
    return settings;
}

ConnectionSettings::~ConnectionSettings() {
    db::WipeString(password);
}

}  // namespace engine
