// Asks the operator for the database administrator's user name and password.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;

namespace ui {

/// A small modal dialog with the user name (shown, editable), the password (masked) and OK and
/// Cancel. OK is refused, with a message in the dialog, while either value is longer than
/// kMaxBytes bytes in UTF-8, the most a connection parameter can hold. The password is never
/// shown; TakePassword empties its field.
class PasswordDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kMaxBytes = 255;

    /// A dialog with userName filled in and an empty password, not yet shown; application-modal.
    explicit PasswordDialog(const QString& userName, QWidget* parent = nullptr);

    /// The user name as typed, in UTF-8.
    std::string UserName() const;
    /// The password as typed, in UTF-8; the field is emptied. Call once, after exec().
    std::string TakePassword();

    /// The user name field.
    QLineEdit* userNameEdit() const { return userName_; }
    /// The masked password field.
    QLineEdit* passwordEdit() const { return password_; }
    /// The line that says why OK was refused; hidden until it was.
    QLabel* errorLabel() const { return error_; }

    /// Closes the dialog with Accepted when both values fit; otherwise shows why and stays open.
    void accept() override;

  private:
    QLineEdit* userName_;
    QLineEdit* password_;
    QLabel* error_;
};

}  // namespace ui
