// Runs the upgrade over a site list without a window: for the demo, for measurements and for
// memory checkers. Usage: headless_upgrade [--without-holder-guard] SITE_LIST. The login comes
// from ISC_USER and ISC_PASSWORD; the site list's Windows paths are mapped in the Wine prefix
// $WINEPREFIX. Prints the completion message or the error; exits 0 or 1.
//
// --without-holder-guard runs without the checks for other holders of a local database file,
// only to measure what they cost; the program never runs so.
//
// headless_upgrade --lock-folder prints the embedded engine's lock folder that the tool decides
// on for this user (the shared one when usable, else a private one it makes, as the program
// does), so that scripts give their own isql-fb, gbak or gfix the same FIREBIRD_LOCK. Exits 0;
// 1, with the reason on standard error, when no folder is usable.
//
// headless_upgrade --client-folder prints the folder whose configuration the tool's client
// reads when that is not the client's own: the private one it makes for a client of Firebird 4
// (FIREBIRD), or an empty line. Scripts give their isql-fb the same, so that it opens the files
// of both engines as the tool does.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "db/ClientLibrary.h"
#include "db/IBDatabase.h"
#include "db/IBQuery.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/Utf8Names.h"
#include "desktop/EngineLockFolder.h"
#include "engine/ClientStart.h"
#include "engine/ConnectionSettings.h"
#include "engine/SiteList.h"
#include "engine/SiteListLocations.h"
#include "engine/UpgradeRun.h"
#include "engine/UserTexts.h"
#include "engine/WindowOperations.h"

namespace {

// Window operations on the console: a gauge of 0..1 as in the window, messages on stdout.
class ConsoleWindow : public engine::WindowOperations {
  public:
    int ReadProgress() override { return progress_; }
    void SetProgress(int value) override { progress_ = value < 0 ? 0 : value > 1 ? 1 : value; }
    void ShowMessage(const std::string& text) override { std::printf("%s\n", text.c_str()); }
    // The question on stdout; a line from stdin that starts with "y" or "예" answers Yes, any
    // other line or none (no terminal) No.
    bool AskYesNo(const std::string& question, const std::vector<std::string>&) override {
        std::printf("%s\n[y/N] ", question.c_str());
        std::fflush(stdout);
        char answer[64] = {};
        if (std::fgets(answer, sizeof answer, stdin) == nullptr)
            return false;
        const std::string line = answer;
        return line.rfind("y", 0) == 0 || line.rfind("Y", 0) == 0 ||
               line.rfind(engine::kYesLabel, 0) == 0;
    }
    void DisableStart() override {}
    void FocusExit() override {}

  private:
    int progress_ = 0;
};

// The --lock-folder mode: the folder on standard output, or why there is none on standard error.
int PrintLockFolder() {
    const desktop::EngineLockFolder decision = engine::PrepareClient().lockFolder;
    if (decision.kind == desktop::EngineLockFolder::Kind::SharedUnusable) {
        std::fprintf(stderr, "%s\n", desktop::DescribeEngineLockFolder(decision).c_str());
        return 1;
    }
    std::printf("%s\n", decision.folder.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The environment's locale, as the window's toolkit takes it, then a character set in which
    // the client reads the UTF-8 database names.
    std::setlocale(LC_ALL, "");
    db::UseUtf8ForDatabaseNames();
    const bool withoutGuard = argc == 3 && std::strcmp(argv[1], "--without-holder-guard") == 0;
    if (argc != 2 && !withoutGuard) {
        std::fprintf(stderr,
                     "usage: %s [--without-holder-guard] SITE_LIST | --lock-folder | "
                     "--client-folder\n",
                     argv[0]);
        return 2;
    }
    const char* siteListPath = argv[argc - 1];
    if (!withoutGuard && std::strcmp(argv[1], "--lock-folder") == 0)
        return PrintLockFolder();
    if (!withoutGuard && std::strcmp(argv[1], "--client-folder") == 0) {
        (void)engine::PrepareClient();
        const char* folder = std::getenv("FIREBIRD");
        std::printf("%s\n", folder != nullptr ? folder : "");
        return 0;
    }
    // Before the client library is loaded: the engine reads FIREBIRD_LOCK when it starts.
    const engine::ClientStart start = engine::PrepareClient();
    try {
        db::IBDatabase database(db::ClientLibrary::Load());
        db::IBTransaction schemaTransaction(&database);
        db::IBSQL sql(&schemaTransaction);
        db::IBTransaction dataTransaction(&database, engine::DataTransactionParams());
        db::IBQuery query(&dataTransaction);

        ConsoleWindow window;
        // Windows paths in the site list name files in the Wine prefix WINEPREFIX names.
        const engine::SiteList siteList(siteListPath,
                                        engine::SiteListEnvironment::OfThisProcess().winePrefix);
        const engine::ConnectionSettings settings = engine::ConnectionSettings::FromEnvironment();
        engine::HolderGuard guard;
        engine::UpgradeRun run({database, schemaTransaction, dataTransaction, sql, query, &start},
                               window, siteList, settings, {}, engine::StandardErrorRecord(),
                               withoutGuard ? nullptr : &guard);
        run.Run();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
