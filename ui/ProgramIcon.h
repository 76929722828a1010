// The program's icon, shown in the window's title bar and on its taskbar entry.
#pragma once

#include <QIcon>

namespace ui {

/// The program's icon: one 32 x 32 picture in 16 colours. Needs a QGuiApplication; never
/// throws.
QIcon ProgramIcon();

}  // namespace ui
