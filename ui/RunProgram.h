// The main program's work: create the window, run the event loop, and report a failed start.
#pragma once

#include <string>

#include "engine/ClientStart.h"

class QApplication;

namespace ui {

/// Creates the window with clientLibraryFile as its client library, shows it and runs the event
/// loop until it closes; returns 0. When creating the window fails (the client library cannot
/// be loaded) no window is shown: the error is reported in the "Application Error" box and 1 is
/// returned once the user has closed it. `start` is what the program decided about the client
/// and the embedded engine's lock folder; it must outlive the call. Never throws beyond
/// std::bad_alloc.
int RunProgram(QApplication& application, const std::string& clientLibraryFile,
               const engine::ClientStart& start);

}  // namespace ui
