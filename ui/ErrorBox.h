// The error box: how an error that ends a run reaches the user.
#pragma once

#include <QString>
#include <string>

namespace ui {

/// The text the error box shows for an error message (UTF-8): "." is appended when the message
/// is not empty and the code of its last character is above that of "." (a letter, a digit, ":",
/// "?", a Hangul syllable, ...); then every CR LF becomes a line break. Pure; never throws.
QString ErrorBoxText(const std::string& message);

/// Shows ErrorBoxText(message) in the application-modal message box with the application title
/// as caption, the stop icon and one OK button; returns when the user has closed it. Needs a
/// QApplication; never throws beyond std::bad_alloc.
void ShowErrorBox(const std::string& message);

}  // namespace ui
