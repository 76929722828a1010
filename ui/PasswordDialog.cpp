#include "ui/PasswordDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/UserTexts.h"
#include "ui/ApplicationTitle.h"
#include "ui/DialogButtons.h"
#include "ui/Fonts.h"

namespace ui {

PasswordDialog::PasswordDialog(const QString& userName, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      userName_(new QLineEdit(userName, this)),
      password_(new QLineEdit(this)),
      error_(new QLabel(this)) {
    const double scale = DisplayScale(QGuiApplication::primaryScreen());
    setWindowTitle(ApplicationTitle());
    setWindowModality(Qt::ApplicationModal);
    setFont(WindowFont(scale));

    userName_->setObjectName(QStringLiteral("userName"));
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    userName_->setMinimumWidth(Scaled(200, scale));
    error_->setObjectName(QStringLiteral("error"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #c00000"));
    error_->hide();

    auto* prompt = new QLabel(QString::fromUtf8(engine::kLoginPrompt), this);
    prompt->setWordWrap(true);
    auto* fields = new QFormLayout;
    fields->addRow(QString::fromUtf8(engine::kUserNameLabel), userName_);
    fields->addRow(QString::fromUtf8(engine::kPasswordLabel), password_);

    QDialogButtonBox* buttons = AcceptCancelButtons(this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addLayout(fields);
    layout->addWidget(error_);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The user name is usually right; the password is what is asked for.
    password_->setFocus();
}

std::string PasswordDialog::UserName() const {
    return userName_->text().toStdString();
}

std::string PasswordDialog::TakePassword() {
    std::string password = password_->text().toStdString();
    password_->clear();
    return password;
}

void PasswordDialog::accept() {
    QString problem;
    if (userName_->text().toUtf8().size() > kMaxBytes) {
        problem = QString::fromUtf8(engine::kUserNameTooLong);
        userName_->setFocus();
    } else {
        QByteArray password = password_->text().toUtf8();
        const bool tooLong = password.size() > kMaxBytes;
        password.fill('\0');
        if (tooLong) {
            problem = QString::fromUtf8(engine::kPasswordTooLong);
            password_->setFocus();
        }
    }
    if (!problem.isEmpty()) {
        error_->setText(problem);
        error_->show();
        return;
    }
    QDialog::accept();
}

}  // namespace ui
