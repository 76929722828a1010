// The upgrade tool: one window that brings every database of this workstation's site list to
// version 4.0.
#include <QApplication>

#include "db/ClientLibrary.h"
#include "db/Utf8Names.h"
#include "engine/ClientStart.h"
#include "ui/RunProgram.h"
#include "ui/SignalPipe.h"

int main(int argc, char** argv) {
    // The client's configuration and the embedded engines' lock folder are settled before
    // anything else runs: they may set FIREBIRD and FIREBIRD_LOCK, which no other thread may be
    // reading then, and the client reads them once, when it is first used.
    const engine::ClientStart start = engine::PrepareClient();

    // The program takes no command-line arguments: the toolkit is given the program's name only,
    // so that it does not read options from the command line either.
    static char fallbackName[] = "nerivo_update";
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
    QApplication application(toolkitArgc, toolkitArgv);
    // The toolkit has just set every locale category from the environment, which in a session
    // with no LANG (POSIX) or a non-UTF-8 one leaves a character set in which the client library
    // cannot read the UTF-8 database names it is given. Settled before the window loads the
    // client. Beside this thread only the toolkit's display-event reader may run by now, and it
    // uses no locale.
    db::UseUtf8ForDatabaseNames();

    // SIGTERM, SIGINT and SIGHUP (a logout, kill, Ctrl+C) end the program with 128 + the
    // signal's number, the database engine ended first: every event loop that runs, a dialog's
    // included, is left, and the window is destroyed as on Exit; during a run the signal pipe's
    // own thread ends the engine and the process (TForm1::BitBtn1Click).
    ui::SignalPipe signalPipe;
    QObject::connect(&signalPipe, &ui::SignalPipe::Arrived, &application,
                     [](int number) { QCoreApplication::exit(128 + number); });

    const int code = ui::RunProgram(application, db::ClientLibrary::kDefaultFile, start);
    return ui::SignalPipe::Received() != 0 ? 128 + ui::SignalPipe::Received() : code;
}
