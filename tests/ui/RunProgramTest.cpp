// The main program's work: the start-up failure box with exit code 1, and exit code 0 after the
// window is closed in each way the user can close it.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <memory>

#include "ModalAnswerer.h"
#include "TempWinePrefix.h"
#include "UiTestSupport.h"
#include "db/ClientLibrary.h"
#include "desktop/EngineLockFolder.h"
#include "engine/ClientStart.h"
#include "ui/RunProgram.h"
#include "ui/TForm1.h"

namespace {

ui::TForm1* ShownForm() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<ui::TForm1*>(widget); form != nullptr && form->isVisible()) {
            return form;
        }
    }
    return nullptr;
}

}  // namespace

class RunProgramTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<uitest::TempWinePrefix> prefix_;

  private slots:
    void init() {
        prefix_ = std::make_unique<uitest::TempWinePrefix>("ui-program");
        prefix_->WriteSiteList({});
    }

    void cleanup() {
        prefix_.reset();
        const QStringList leftovers = uitest::LeftoverTopLevels();
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QStringLiteral(", "))));
    }

    // No window is shown; the box reports the error's type, this executable, a code address
    // and the message; closing it ends the program with 1.
    void missingClientLibraryShowsApplicationErrorAndReturnsOne() {
        QString caption;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        bool windowShown = true;
        bool hangul = false;
        uitest::ModalAnswerer answerer([&](QWidget* dialog) {
            caption = dialog->windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                text = box->text();
                icon = box->icon();
                buttons = box->buttons().size();
            }
            windowShown = ShownForm() != nullptr;
            hangul = uitest::ShowsHangul(dialog->font());
            uitest::PressKey(dialog, Qt::Key_Return);
        });

        uitest::CapturedStandardError standardError;
        const engine::ClientStart start = engine::PrepareClient();
        const int code = ui::RunProgram(*qApp, "libnerivo-no-such-client.so.2", start);
        const QString written = standardError.Take();

        QCOMPARE(code, 1);
        QCOMPARE(answerer.Answered(), 1);
        QVERIFY(!answerer.Stuck());
        QVERIFY(!windowShown);
        QCOMPARE(caption, QStringLiteral("Application Error"));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons, 1);
        QVERIFY(hangul);
        const QRegularExpression pattern(QStringLiteral(
            "^Exception db::ClientLibraryError in module ui_program_tests at [0-9A-F]{16}\\.\n"
            "InterBase library libnerivo-no-such-client\\.so\\.2 not found in the path\\. "
            "Please install InterBase to use this functionality\\.\n$"));
        QVERIFY2(pattern.match(text).hasMatch(), qPrintable(text));
        // The box keeps the application's words; the loader's own reason is one line of the
        // record on standard error.
        const QRegularExpression reasonLine(
            QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} "
                           "client library could not be loaded: "
                           "libnerivo-no-such-client\\.so\\.2: cannot open shared object file: "
                           "No such file or directory$"));
        const QStringList reasons =
            written.split(QLatin1Char('\n')).filter(QStringLiteral("could not be loaded"));
        QCOMPARE(reasons.size(), 1);
        QVERIFY2(reasonLine.match(reasons.front()).hasMatch(), qPrintable(written));
    }

    // The window comes up with Start focused; Exit, Enter on Exit and the close box each end the
    // event loop, and the program's result is 0 with no question asked.
    void closingTheWindowReturnsZero_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("click on Exit") << "click";
        QTest::newRow("Tab then Enter on Exit") << "enter";
        QTest::newRow("close box") << "close";
    }
    void closingTheWindowReturnsZero() {
        QFETCH(QString, how);
        bool sawWindow = false;
        bool startFocused = false;
        uitest::ModalAnswerer unexpected(
            [](QWidget* dialog) { uitest::PressKey(dialog, Qt::Key_Escape); });
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, [&] {
            ui::TForm1* form = ShownForm();
            if (form == nullptr || !form->isActiveWindow())
                return;
            poll.stop();
            sawWindow = true;
            startFocused = QApplication::focusWidget() == form->BitBtn1;
            if (how == QLatin1String("click")) {
                QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
            } else if (how == QLatin1String("enter")) {
                uitest::PressKey(form, Qt::Key_Tab);
                uitest::PressKey(form, Qt::Key_Return);
            } else {
                form->windowHandle()->close();
            }
        });
        poll.start();
        // Should the window not close, it is closed here so that the test fails rather than
        // waiting for ever; the row fails when this had to happen.
        bool closedBySafetyTimer = false;
        QTimer safety;
        safety.setSingleShot(true);
        connect(&safety, &QTimer::timeout, [&] {
            if (ui::TForm1* form = ShownForm()) {
                closedBySafetyTimer = true;
                form->close();
            }
        });
        safety.start(20000);

        const engine::ClientStart start = engine::PrepareClient();
        const int code = ui::RunProgram(*qApp, db::ClientLibrary::kDefaultFile, start);

        QVERIFY2(!closedBySafetyTimer, "the window did not close: the safety timer closed it");
        QCOMPARE(code, 0);
        QVERIFY(sawWindow);
        QVERIFY(startFocused);
        QCOMPARE(unexpected.Answered(), 0);
    }
};

QTEST_MAIN(RunProgramTest)
#include "RunProgramTest.moc"
