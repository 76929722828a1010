// The program's icon, shown in the window's title bar and on its taskbar entry, and written
// out at build time as the icon files that the desktop shows.
#pragma once

#include <QIcon>
#include <QImage>

namespace ui {

/// The program's icon: one 32 x 32 picture in 16 colours. Needs a QGuiApplication; never
/// throws.
QIcon ProgramIcon();

/// The same picture as an image: 32 x 32 pixels, its background transparent. Needs no
/// QGuiApplication, so build-time tools may call it; never throws.
QImage ProgramIconImage();

}  // namespace ui
