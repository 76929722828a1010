#include "UiTestSupport.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

namespace uitest {

EnvironmentGuard::EnvironmentGuard(const char* name)
    : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {}

EnvironmentGuard::EnvironmentGuard(const char* name, const QByteArray& value)
    : EnvironmentGuard(name) {
    qputenv(name, value);
}

EnvironmentGuard::~EnvironmentGuard() {
    if (had_) {
        qputenv(name_, old_);
    } else {
        qunsetenv(name_);
    }
}

CapturedStandardError::CapturedStandardError() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    if (file_ != nullptr)
        ::dup2(::fileno(file_), STDERR_FILENO);
}

CapturedStandardError::~CapturedStandardError() {
    Take();
    if (file_ != nullptr)
        std::fclose(file_);
}

QString CapturedStandardError::Take() {
    if (saved_ < 0)
        return text_;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
    if (file_ != nullptr) {
        std::rewind(file_);
        QByteArray bytes;
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            bytes.append(buffer, static_cast<qsizetype>(got));
        text_ = QString::fromUtf8(bytes);
    }
    return text_;
}

bool ShowsHangul(const QFont& font) {
    return QFontMetrics(font).inFontUcs4(0xAC00);
}

QStringList LeftoverTopLevels() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList names;
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        names << QStringLiteral("%1 \"%2\"%3")
                     .arg(QString::fromLatin1(widget->metaObject()->className()),
                          widget->objectName(),
                          widget->isVisible() ? QStringLiteral(" (visible)") : QString());
    }
    return names;
}

void PressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWindow* window = widget->window()->windowHandle();
    Q_ASSERT(window != nullptr);
    QTest::keyClick(window, key, modifiers);
}

QString FirstLabelText(const QWidget* widget) {
    for (const QLabel* label : widget->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            return label->text();
    }
    return {};
}

std::unique_ptr<ui::TForm1> ShowActiveForm() {
    auto form = std::make_unique<ui::TForm1>();
    form->show();
    if (!QTest::qWaitForWindowActive(form.get()))
        return nullptr;
    return form;
}

}  // namespace uitest
