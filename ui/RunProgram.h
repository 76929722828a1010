// The main program's work: create the window, run the event loop, and report a failed start.
#pragma once

#include <string>

#include "desktop/EngineLockFolder.h"

class QApplication;

namespace ui {

/// Creates the window with clientLibraryFile as its client library, shows it and runs the event
/// loop until it closes; returns 0. When creating the window fails (the client library cannot
/// be loaded) no window is shown: the error is reported in the "Application Error" box and 1 is
/// returned once the user has closed it. `lockFolder` is the embedded engine's lock folder that
/// the program decided on; it must outlive the call. Never throws beyond std::bad_alloc.
int RunProgram(QApplication& application, const std::string& clientLibraryFile,
               const desktop::EngineLockFolder& lockFolder);

}  // namespace ui
