#include "engine/ConnectionSettings.h"

#include <cstdlib>

#include "db/Secret.h"
#include "engine/DatabaseName.h"
#include "engine/SiteList.h"

namespace engine {

ConnectionSettings ConnectionSettings::FromEnvironment() {
    ConnectionSettings settings;
    const char* user = std::getenv("ISC_USER");
    if (user != nullptr && *user != '\0')
        settings.userName = user;
    if (const char* password = std::getenv("ISC_PASSWORD")) {
        settings.password = password;
        settings.passwordGiven = true;
        settings.passwordSource = PasswordSource::Environment;
    }
    return settings;
}

ConnectionSettings::~ConnectionSettings() {
    db::WipeString(password);
}

bool PasswordNeeded(const SiteList& siteList) {
    for (int slot = SiteList::kFirstSlot; slot <= SiteList::kLastSlot; ++slot) {
        const std::string value = siteList.ReadSlot(slot);
        if (value.empty())
            continue;
        try {
            if (!ResolveDatabaseName(value, siteList.winePrefix()).localFile)
                return true;
        } catch (const DatabaseNameError&) {
            // Refused before any attach.
        }
    }
    return false;
}

}  // namespace engine
