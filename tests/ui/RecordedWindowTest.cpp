// The real window against the recording stand-in for the client library: a click on Start sends
// the login, both transactions' parameter blocks and every statement in the transaction that the
// window's own database objects give it.
#include <dlfcn.h>

#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "FakeClientControl.h"
#include "ModalAnswerer.h"
#include "RecordedRunSteps.h"
#include "RecordedSite.h"
#include "UiTestSupport.h"
#include "ui/TForm1.h"

namespace {

QStringList ToStringList(const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& line : lines)
        list << QString::fromStdString(line);
    return list;
}

}  // namespace

class RecordedWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void cleanup() {
        const QStringList leftovers = uitest::LeftoverTopLevels();
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QStringLiteral(", "))));
    }

    // The site list of the Wine prefix names one database; the login comes from the
    // environment, so no dialog asks for it. A click on Start runs the upgrade through the
    // window's five database objects to the completion dialog.
    void startSendsTheLoginAndRunsEachStageInItsOwnTransaction() {
        const uitest::RecordedSite site;
        QVERIFY2(site.Error().isEmpty(), qPrintable(site.Error()));

        ui::TForm1 form(FAKE_CLIENT_PATH);
        // RTLD_NOLOAD finds only a copy that is loaded already: the one the window loaded.
        void* client = ::dlopen(FAKE_CLIENT_PATH, RTLD_NOW | RTLD_NOLOAD);
        QVERIFY2(client != nullptr, ::dlerror());
        const auto fakeReset =
            reinterpret_cast<decltype(&fake_reset)>(::dlsym(client, "fake_reset"));
        const auto fakeLog = reinterpret_cast<decltype(&fake_log)>(::dlsym(client, "fake_log"));
        const auto fakeCountOpen =
            reinterpret_cast<decltype(&fake_count_open)>(::dlsym(client, "fake_count_open"));
        ::dlclose(client);
        QVERIFY(fakeReset != nullptr && fakeLog != nullptr && fakeCountOpen != nullptr);
        fakeReset();
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));

        QStringList dialogTexts;
        uitest::ModalAnswerer answerer([&](QWidget* dialog) {
            dialogTexts << uitest::FirstLabelText(dialog);
            uitest::PressKey(dialog, Qt::Key_Return);
        });
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);

        QVERIFY(!answerer.Stuck());
        QCOMPARE(dialogTexts, QStringList{QString::fromUtf8(uitest::kCompletion)});
        const QStringList steps = ToStringList(recordedrun::Steps(fakeLog()));
        QCOMPARE(steps, ToStringList(recordedrun::ExpectedSteps()));
        // Both stages ended in their commits; then the run detached, once, as its last call.
        QCOMPARE(steps.count(QStringLiteral("detach db=1")), 1);
        QVERIFY(steps.size() >= 2);
        QCOMPARE(steps.at(steps.size() - 2), QStringLiteral("commit tr=3"));
        QCOMPARE(steps.last(), QStringLiteral("detach db=1"));
        QVERIFY(!form.IBTransaction1.Active());
        QVERIFY(!form.IBTransaction2.Active());
        QVERIFY(!form.IBDatabase1.Connected());
        QCOMPARE(fakeCountOpen("transaction"), 0);
        QCOMPARE(fakeCountOpen("attachment"), 0);
        QVERIFY(!form.BitBtn1->isEnabled());
        form.close();
    }
};

QTEST_MAIN(RecordedWindowTest)
#include "RecordedWindowTest.moc"
