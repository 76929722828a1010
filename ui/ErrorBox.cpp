#include "ui/ErrorBox.h"

#include <QGuiApplication>
#include <QMessageBox>

#include "ui/ApplicationTitle.h"
#include "ui/Fonts.h"

namespace ui {

QString ErrorBoxText(const std::string& message) {
    QString text = QString::fromStdString(message);
    // The last character, a surrogate pair taken as one: a pair always codes above ".".
    if (!text.isEmpty() && text.back().unicode() > u'.')
        text += QLatin1Char('.');
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

void ShowErrorBox(const std::string& message) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), ErrorBoxText(message),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setFont(WindowFont(DisplayScale(QGuiApplication::primaryScreen())));
    box.exec();
}

}  // namespace ui
