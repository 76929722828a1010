// Photographs the real window for scripts/screenshot.sh: the program's own start-up
// (RunProgram) runs as usual while timers grab the X screen (Xvfb) at three moments: idle, with
// the completion dialog of a run open, and after that dialog was closed. Then it closes the
// window. Usage: nerivo_update OUTPUT_FOLDER, with DISPLAY, WINEPREFIX and ISC_PASSWORD set.
// With a second argument "no-site-list" it photographs only the error box that Start shows
// when no site list is found (run it where none is), as no-site-list-box.png.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "ModalAnswerer.h"
#include "UiTestSupport.h"
#include "db/ClientLibrary.h"
#include "desktop/EngineLockFolder.h"
#include "engine/ClientStart.h"
#include "db/Utf8Names.h"
#include "ui/RunProgram.h"
#include "ui/TForm1.h"

namespace {

constexpr int kSettleMs = 700;

ui::TForm1* ShownForm() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<ui::TForm1*>(widget); form != nullptr && form->isVisible()) {
            return form;
        }
    }
    return nullptr;
}

bool Shoot(const QString& folder, const QString& name) {
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString path = QDir(folder).filePath(name);
    const bool saved = !screen.isNull() && screen.save(path);
    std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    const bool noSiteList = argc == 3 && std::strcmp(argv[2], "no-site-list") == 0;
    if (argc != 2 && !noSiteList) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [no-site-list]\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    int toolkitArgc = 1;
    // As the program does, before the client library is loaded.
    const engine::ClientStart start = engine::PrepareClient();
    QApplication application(toolkitArgc, argv);
    // As the program's start-up does: the demo's databases lie in a Hangul folder.
    db::UseUtf8ForDatabaseNames();

    bool allSaved = true;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ui::TForm1* form = ShownForm();
        if (form == nullptr)
            return;
        poll.stop();
        QTest::qWait(kSettleMs);
        if (!noSiteList)
            allSaved &= Shoot(folder, QStringLiteral("window-idle.png"));

        uitest::ModalAnswerer answerer([&](QWidget* dialog) {
            QTest::qWait(kSettleMs);
            allSaved &= Shoot(folder, noSiteList ? QStringLiteral("no-site-list-box.png")
                                                 : QStringLiteral("window-completed-dialog.png"));
            uitest::PressKey(dialog, Qt::Key_Return);
        });
        // Start has the focus: Enter runs the upgrade, as a user would start it.
        uitest::PressKey(form, Qt::Key_Return);
        if (answerer.Answered() != 1) {
            std::fprintf(stderr, "Start showed no dialog\n");
            allSaved = false;
        }
        QTest::qWait(kSettleMs);
        if (!noSiteList)
            allSaved &= Shoot(folder, QStringLiteral("window-after-run.png"));
        form->close();
    });
    poll.start();

    const int code = ui::RunProgram(application, db::ClientLibrary::kDefaultFile, start);
    return code == 0 && allSaved ? 0 : 1;
}
