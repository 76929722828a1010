#include "ui/StartupFailure.h"

#include <cxxabi.h>

#include <QGuiApplication>
#include <QMessageBox>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "db/DbError.h"
#include "ui/ApplicationTitle.h"
#include "ui/Fonts.h"

namespace ui {

namespace {

std::string Demangled(const std::type_info* type) {
    if (type == nullptr)
        return "(unknown)";
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

}  // namespace

QString StartupFailureText(const std::string& typeName, const QString& moduleName,
                           const void* address, const std::string& message) {
    QString text =
        QStringLiteral("Exception %1 in module %2 at %3.\n")
            .arg(QString::fromStdString(typeName), moduleName,
                 QStringLiteral("%1")
                     .arg(static_cast<qulonglong>(reinterpret_cast<std::uintptr_t>(address)), 16,
                          16, QLatin1Char('0'))
                     .toUpper());
    QString body = QString::fromStdString(message);
    if (!body.isEmpty() && !body.endsWith(QLatin1Char('.')))
        body += QLatin1Char('.');
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text + body + QLatin1Char('\n');
}

QString CurrentStartupFailureText() {
    const std::string typeName = Demangled(abi::__cxa_current_exception_type());
    const void* address = nullptr;
    std::string message;
    try {
        throw;
    } catch (const db::DbError& error) {
        address = error.address();
        message = error.what();
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
    }
    return StartupFailureText(typeName, ExecutableFileName(), address, message);
}

void RecordCurrentLoaderReason(engine::RunRecord& record) noexcept {
    std::string words;
    try {
        try {
            throw;
        } catch (const db::ClientLibraryError& error) {
            if (!error.loaderReason().empty())
                words = "client library could not be loaded: " + error.loaderReason();
        }
    } catch (...) {
        return;  // another exception, or no memory for the words
    }
    if (!words.empty())
        record.Event(words);
}

void ShowStartupFailure(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text,
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setFont(WindowFont(DisplayScale(QGuiApplication::primaryScreen())));
    box.exec();
}

}  // namespace ui
