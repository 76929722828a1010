// Runs the upgrade over a site list without a window: for the demo, for measurements and for
// memory checkers. Usage: headless_upgrade SITE_LIST. The login comes from ISC_USER and
// ISC_PASSWORD; the site list's Windows paths are mapped in the Wine prefix $WINEPREFIX. Prints the
// completion message or the error; exits 0 or 1.
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "db/ClientLibrary.h"
#include "db/IBDatabase.h"
#include "db/IBQuery.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "desktop/EngineLockFolder.h"
#include "engine/ConnectionSettings.h"
#include "engine/SiteList.h"
#include "engine/SiteListLocations.h"
#include "engine/UpgradeRun.h"
#include "engine/WindowOperations.h"

namespace {

// Window operations on the console: a gauge of 0..1 as in the window, messages on stdout.
class ConsoleWindow : public engine::WindowOperations {
  public:
    int ReadProgress() override { return progress_; }
    void SetProgress(int value) override { progress_ = value < 0 ? 0 : value > 1 ? 1 : value; }
    void ShowMessage(const std::string& text) override { std::printf("%s\n", text.c_str()); }
    void DisableStart() override {}
    void FocusExit() override {}

  private:
    int progress_ = 0;
};

// The client converts database names from the locale's character set, so take the
// environment's locale and, as the window's toolkit does, fall back to C.UTF-8 when it is not a
// UTF-8 one.
void UseUtf8Locale() {
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace

int main(int argc, char** argv) {
    UseUtf8Locale();
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SITE_LIST\n", argv[0]);
        return 2;
    }
    // Before the client library is loaded: the engine reads FIREBIRD_LOCK when it starts.
    const desktop::EngineLockFolder lockFolder = desktop::DecideEngineLockFolder();
    try {
        db::IBDatabase database(db::ClientLibrary::Load());
        db::IBTransaction schemaTransaction(&database);
        db::IBSQL sql(&schemaTransaction);
        db::IBTransaction dataTransaction(&database, engine::DataTransactionParams());
        db::IBQuery query(&dataTransaction);

        ConsoleWindow window;
        // Windows paths in the site list name files in the Wine prefix WINEPREFIX names.
        const engine::SiteList siteList(argv[1],
                                        engine::SiteListEnvironment::OfThisProcess().winePrefix);
        const engine::ConnectionSettings settings = engine::ConnectionSettings::FromEnvironment();
        engine::UpgradeRun run(
            {database, schemaTransaction, dataTransaction, sql, query, &lockFolder}, window,
            siteList, settings);
        run.Run();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
