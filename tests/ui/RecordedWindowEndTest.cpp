// The real window's end against the recording stand-in for the client library, in the one state in
// which it still holds a connection when idle: a run ended with an error whose rollback failed.
// When the program ends on a signal the engine must be shut down before the database objects
// detach (after a refused signal Firebird 3's embedded engine never returns from a detach), and
// the stage that failed must not be committed on the way out; when it ends in the ordinary way
// the engine is not shut down, and the stage that failed is not committed either. A signal is recorded for the rest of the process's life, so this
// suite is an executable of its own.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "FakeClientControl.h"
#include "ModalAnswerer.h"
#include "RecordedRunSteps.h"
#include "RecordedSite.h"
#include "UiTestSupport.h"
#include "ui/SignalPipe.h"
#include "ui/TForm1.h"

namespace {

// The stand-in, loaded by the test itself so that it stays loaded, with its record, after the
// window that also loads it is gone.
struct FakeClient {
    FakeClient() : handle(::dlopen(FAKE_CLIENT_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (handle == nullptr)
            return;
        reset = reinterpret_cast<decltype(reset)>(::dlsym(handle, "fake_reset"));
        log = reinterpret_cast<decltype(log)>(::dlsym(handle, "fake_log"));
        clearLog = reinterpret_cast<decltype(clearLog)>(::dlsym(handle, "fake_clear_log"));
        fail = reinterpret_cast<decltype(fail)>(::dlsym(handle, "fake_fail"));
        countOpen = reinterpret_cast<decltype(countOpen)>(::dlsym(handle, "fake_count_open"));
    }
    ~FakeClient() {
        if (handle != nullptr)
            ::dlclose(handle);
    }
    FakeClient(const FakeClient&) = delete;
    FakeClient& operator=(const FakeClient&) = delete;

    bool Usable() const {
        return reset != nullptr && log != nullptr && clearLog != nullptr && fail != nullptr &&
               countOpen != nullptr;
    }

    void* handle;
    decltype(&fake_reset) reset = nullptr;
    decltype(&fake_log) log = nullptr;
    decltype(&fake_clear_log) clearLog = nullptr;
    decltype(&fake_fail) fail = nullptr;
    decltype(&fake_count_open) countOpen = nullptr;
};

QStringList Lines(const std::string& log) {
    QStringList lines = QString::fromStdString(log).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// The handle that the stand-in gave the data transaction (read_committed, rec_version, nowait):
// the number after " -> " on its start line; "" when it was not started.
QString DataTransaction(const QStringList& log) {
    for (const QString& line : log) {
        if (line.startsWith(QStringLiteral("start_multiple ")) &&
            line.contains(QStringLiteral(" tpb=030f1107 ")) &&
            line.contains(QStringLiteral(" -> "))) {
            return line.section(QStringLiteral(" -> "), 1);
        }
    }
    return {};
}

// The index of the first line that starts with prefix, or -1.
int FirstStartingWith(const QStringList& log, const QString& prefix) {
    for (int i = 0; i < log.size(); ++i) {
        if (log[i].startsWith(prefix))
            return i;
    }
    return -1;
}

const char kLockConflict[] =
    "lock conflict on no wait transaction|deadlock|update conflicts with concurrent update";
const char kConnectionLost[] = "Error writing data to the connection.|send_packet/send";

}  // namespace

class RecordedWindowEndTest : public QObject {
    Q_OBJECT

  private slots:
    void cleanup() {
        const QStringList leftovers = uitest::LeftoverTopLevels();
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QStringLiteral(", "))));
    }

    // The window is ended twice in the same state: first in the ordinary way, then after a
    // SIGTERM caught by the program's SignalPipe, installed in this process. The ordinary end
    // comes first because a signal, once caught, stays recorded.
    void endingOnASignalShutsTheEngineDownBeforeTheHeldConnectionDetaches() {
        const uitest::RecordedSite site;
        QVERIFY2(site.Error().isEmpty(), qPrintable(site.Error()));

        FakeClient fake;
        QVERIFY2(fake.handle != nullptr, ::dlerror());
        QVERIFY(fake.Usable());
        QCOMPARE(ui::SignalPipe::Received(), 0);

        // --- The ordinary end.
        QStringList runLog;
        std::unique_ptr<ui::TForm1> form = LeaveAttachedAfterAFailedRollback(fake, &runLog);
        if (QTest::currentTestFailed())
            return;
        fake.clearLog();
        form.reset();
        QStringList endLog = Lines(fake.log());
        QVERIFY2(FirstStartingWith(endLog, QStringLiteral("shutdown ")) < 0,
                 qPrintable(endLog.join(QLatin1Char('\n'))));
        // The database objects detached by themselves, rolling back what the failed rollback
        // left open rather than committing half a stage.
        QVERIFY2(endLog.contains(QStringLiteral("detach db=1")),
                 qPrintable(endLog.join(QLatin1Char('\n'))));
        QVERIFY2(FirstStartingWith(endLog, QStringLiteral("commit ")) < 0,
                 qPrintable(endLog.join(QLatin1Char('\n'))));
        QCOMPARE(fake.countOpen("attachment"), 0);

        // --- The end on a signal. The handler sets the last-resort alarm, which would end this
        // process: it is cancelled at once, as the window's end is what is looked at here.
        ui::SignalPipe pipe;
        form = LeaveAttachedAfterAFailedRollback(fake, &runLog);
        if (QTest::currentTestFailed())
            return;
        const QString dataTransaction = DataTransaction(runLog);
        QVERIFY(::raise(SIGTERM) == 0);
        ::alarm(0);
        QCOMPARE(ui::SignalPipe::Received(), SIGTERM);
        fake.clearLog();
        form.reset();
        endLog = Lines(fake.log());
        const QString endText = endLog.join(QLatin1Char('\n'));
        const int shutdown = endLog.indexOf(QStringLiteral("shutdown timeout=0 reason=1"));
        QVERIFY2(shutdown >= 0, qPrintable(endText));
        const int detach = FirstStartingWith(endLog, QStringLiteral("detach "));
        QVERIFY2(detach < 0 || shutdown < detach, qPrintable(endText));
        // The stage that failed, rolled back by the shutdown, was never committed: neither
        // during the run nor on the way out.
        const QString commit = QStringLiteral("commit tr=") + dataTransaction;
        QVERIFY2(!runLog.contains(commit), qPrintable(runLog.join(QLatin1Char('\n'))));
        QVERIFY2(!endLog.contains(commit), qPrintable(endText));
        QCOMPARE(fake.countOpen("attachment"), 0);
        QCOMPARE(fake.countOpen("transaction"), 0);
    }

  private:
    // A new window, shown, whose Start ran the upgrade of the one listed database into the
    // estimate state reset, where the second update fails (a lock conflict) and both the
    // stage's rollback and the run's second try at it fail (the connection lost): the run ends
    // with that error, shown in the error box, and leaves the connection attached with the data
    // transaction open. The stand-in's record of the run goes to runLog.
    std::unique_ptr<ui::TForm1> LeaveAttachedAfterAFailedRollback(FakeClient& fake,
                                                                  QStringList* runLog) {
        fake.reset();
        auto form = std::make_unique<ui::TForm1>(FAKE_CLIENT_PATH);
        form->show();
        if (!QTest::qWaitForWindowActive(form.get())) {
            QTest::qFail("the window did not become active", __FILE__, __LINE__);
            return form;
        }
        // The last statement of a whole run is the reset's update of the estimate lines.
        int executes = 0;
        for (const std::string& step : recordedrun::ExpectedSteps())
            executes += step.rfind("execute ", 0) == 0 ? 1 : 0;
        const bool failuresSet = fake.fail("execute", executes, kLockConflict, -913) == 0 &&
                                 fake.fail("rollback", 1, kConnectionLost, -902) == 0 &&
                                 fake.fail("rollback", 2, kConnectionLost, -902) == 0;
        if (!failuresSet) {
            QTest::qFail("the stand-in refused the failures", __FILE__, __LINE__);
            return form;
        }

        QStringList dialogTexts;
        uitest::ModalAnswerer answerer([&](QWidget* dialog) {
            dialogTexts << uitest::FirstLabelText(dialog);
            uitest::PressKey(dialog, Qt::Key_Return);
        });
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);

        *runLog = Lines(fake.log());
        const QString dataTransaction = DataTransaction(*runLog);
        const QString rollback = QStringLiteral("rollback tr=") + dataTransaction + " -> error";
        const bool asPlanned =
            !answerer.Stuck() && dialogTexts.size() == 1 &&
            dialogTexts.front().contains(QStringLiteral("Error writing data to the connection.")) &&
            !dataTransaction.isEmpty() && runLog->count(rollback) == 2 &&
            form->IBDatabase1.Connected() && form->IBTransaction2.Active() &&
            fake.countOpen("attachment") == 1;
        if (!asPlanned) {
            const QString what = QStringLiteral("the run did not end attached after a failed "
                                                "rollback; dialogs: ") +
                                 dialogTexts.join(QStringLiteral(" / ")) + "\n" +
                                 runLog->join(QLatin1Char('\n'));
            QTest::qFail(qPrintable(what), __FILE__, __LINE__);
        }
        return form;
    }
};

QTEST_MAIN(RecordedWindowEndTest)
#include "RecordedWindowEndTest.moc"
