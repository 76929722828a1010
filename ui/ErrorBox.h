// The error box, how an error that ends a run reaches the user, and the question box, how a run
// asks before it does what the user must agree to.
#pragma once

#include <QString>
#include <string>
#include <vector>

namespace ui {

/// The text the error box shows for an error message (UTF-8): "." is appended when the message
/// is not empty and the code of its last character is above that of "." (a letter, a digit, ":",
/// "?", a Hangul syllable, ...); then every CR LF becomes a line break. Pure; never throws.
QString ErrorBoxText(const std::string& message);

/// Shows ErrorBoxText(message) in the application-modal message box with the application title
/// as caption, the stop icon and one OK button; returns when the user has closed it. Each line
/// of the text that equals one of `unbrokenLines` (a path, a heading) is kept on one line: the
/// box is made wide enough for the widest of them, up to the widest box the screen allows a
/// message box, and a line wider than that is shortened in its middle with "…", still on one
/// line, except the first line, which names the error and keeps every word: it wraps at word
/// breaks instead. The other lines wrap at word breaks, never inside a word. Needs a
/// QApplication; never throws beyond std::bad_alloc.
void ShowErrorBox(const std::string& message, const std::vector<std::string>& unbrokenLines = {});

/// Asks `question` (UTF-8, shown as given) in the application-modal message box with the
/// application title as caption, the question icon and the buttons "예" (Yes, the default, which
/// Enter presses) and "아니요" (No, which Esc and the close box press); returns whether the user
/// chose Yes. Lines equal to one of `unbrokenLines` are kept whole as in ShowErrorBox. Needs a
/// QApplication; never throws beyond std::bad_alloc.
bool AskQuestionBox(const std::string& question, const std::vector<std::string>& unbrokenLines);

}  // namespace ui
