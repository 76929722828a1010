// The report of an error that stops the program before its window is shown.
#pragma once

#include <QString>
#include <string>

#include "engine/RunRecord.h"

namespace ui {

/// "Exception <typeName> in module <moduleName> at <address>." then a line break, then message
/// (UTF-8, CR LF turned into line breaks) with "." appended unless it is empty or already ends
/// in ".", then a line break. The address is printed as 16 upper-case hex digits. Pure; never
/// throws beyond std::bad_alloc.
QString StartupFailureText(const std::string& typeName, const QString& moduleName,
                           const void* address, const std::string& message);

/// StartupFailureText for the exception being handled: the demangled name of its dynamic type,
/// the executable's file name, db::DbError::address() for a database error (else null) and
/// what() for a std::exception (else nothing). Call only inside a catch block. Never throws
/// beyond std::bad_alloc.
QString CurrentStartupFailureText();

/// Records the dynamic loader's own reason carried by the exception being handled
/// (db::ClientLibraryError::loaderReason()) on record as one event: "client library could not
/// be loaded: " then the reason. Records nothing for another exception or an empty reason. Call
/// only inside a catch block. Never throws.
void RecordCurrentLoaderReason(engine::RunRecord& record) noexcept;

/// Shows text in an application-modal box with no owner window, the caption "Application
/// Error", the stop icon and one OK button; returns when the user has closed it. Needs a
/// QApplication; never throws beyond std::bad_alloc.
void ShowStartupFailure(const QString& text);

}  // namespace ui
