// The application title: the caption of the completion dialog and the error box, derived from
// the executable's file name.
#pragma once

#include <QString>

namespace ui {

/// The title for an executable at path: the file name without its folder, cut before its first
/// ".", with every character after the first in lower case ("/opt/NERIVO_UPDATE.EXE" gives
/// "Nerivo_update"). Pure; never throws.
QString ApplicationTitleFor(const QString& executablePath);

/// The file name, without its folder, of the running executable. Needs a QCoreApplication;
/// never throws.
QString ExecutableFileName();

/// ApplicationTitleFor the running executable. Needs a QCoreApplication; never throws.
QString ApplicationTitle();

}  // namespace ui
