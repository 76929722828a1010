// The two buttons of the dialogs that ask before a run (the login and the site list): one that
// takes the answer, the default, and one that cancels it.
#pragma once

class QDialog;
class QDialogButtonBox;

namespace ui {

/// A button box owned by `dialog` with its accept and cancel buttons, wired to the dialog's
/// accept() (an override included) and reject(). The caller places it in the layout.
QDialogButtonBox* AcceptCancelButtons(QDialog* dialog);

}  // namespace ui
