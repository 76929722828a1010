// The upgrade tool: one window that brings every database of this workstation's site list to
// version 4.0.
#include <QApplication>

#include "db/ClientLibrary.h"
#include "ui/RunProgram.h"

int main(int argc, char** argv) {
    // The program takes no command-line arguments: the toolkit is given the program's name only,
    // so that it does not read options from the command line either.
    static char fallbackName[] = "nerivo_update";
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
    QApplication application(toolkitArgc, toolkitArgv);
    return ui::RunProgram(application, db::ClientLibrary::kDefaultFile);
}
