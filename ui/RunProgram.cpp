#include "ui/RunProgram.h"

#include <QApplication>
#include <memory>

#include "ui/ProgramIcon.h"
#include "ui/StartupFailure.h"
#include "ui/TForm1.h"

namespace ui {

int RunProgram(QApplication& application, const std::string& clientLibraryFile,
               const engine::ClientStart& start) {
    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>(clientLibraryFile, &start);
    } catch (...) {
        // The box keeps the application's words; the loader's own reason goes to the record.
        RecordCurrentLoaderReason(engine::StandardErrorRecord());
        ShowStartupFailure(CurrentStartupFailureText());
        return 1;
    }
    application.setWindowIcon(ProgramIcon());
    form->show();
    // Start is to have the keyboard right away, also where no window manager activates new
    // windows by itself.
    form->activateWindow();
    application.exec();
    return 0;
}

}  // namespace ui
