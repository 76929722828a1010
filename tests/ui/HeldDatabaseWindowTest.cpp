// The window on a site list whose first database a Windows program under Wine holds open
// (hold_file.exe, in the real prefix that CTest makes and names in NERIVO_TEST_WINEPREFIX):
// Start ends in the error box saying so, touches no file, and completes once the program has
// ended.
#include <sys/stat.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HoldFileProgram.h"
#include "ModalAnswerer.h"
#include "PrefixProcesses.h"
#include "UiTestSupport.h"
#include "UpgradedDatabase.h"
#include "support/FbProbe.h"
#include "support/TestDatabases.h"
#include "ui/TForm1.h"
#include "ui/TGauge.h"

using uitest::kCompletion;
using uitest::ModalAnswerer;
using uitest::PressKey;
using uitest::Upgraded;

namespace {

namespace fs = std::filesystem;

// A file's bytes and time of last change, as one text: equal texts mean nothing wrote to it.
std::string FileState(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return "(missing)";
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) +
           " " + std::to_string(status.st_size) + " " + bytes;
}

// What a dialog showed.
struct Shown {
    bool messageBox = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
};

}  // namespace

class HeldDatabaseWindowTest : public QObject {
    Q_OBJECT

  private:
    std::string prefix_;
    std::string zelmora_;  // the application's folder, c:\zelmora

  private slots:
    void initTestCase() {
        prefix_ = winetest::FixturePrefix();
        QVERIFY2(!prefix_.empty(),
                 "NERIVO_TEST_WINEPREFIX must name a prefix made by "
                 "scripts/wineprefix.sh; CTest makes it");
        QVERIFY(fs::is_symlink(prefix_ + "/dosdevices/c:"));
        QVERIFY2(fs::is_regular_file(HOLD_FILE_EXE), HOLD_FILE_EXE);
        qputenv("WINEPREFIX", QByteArray::fromStdString(prefix_));
        qputenv("ISC_PASSWORD", "");
        zelmora_ = prefix_ + "/drive_c/zelmora";
        fs::remove_all(zelmora_);
        fs::create_directories(zelmora_ + "/DATA");
    }

    void cleanupTestCase() { fs::remove_all(zelmora_); }

    // Every Wine process of the prefix is ended after each test, whether it passed or not.
    void cleanup() {
        const std::vector<int> left = winetest::EndPrefixProcesses(prefix_);
        QVERIFY2(left.empty(), "Wine processes of the prefix still run");
        const QStringList leftovers = uitest::LeftoverTopLevels();
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QStringLiteral(", "))));
    }

    void heldDatabaseEndsTheRunInTheErrorBoxUntilTheProgramEnds() {
        const std::string held = zelmora_ + "/DATA/held1.fdb";
        const std::string second = zelmora_ + "/DATA/shop2.fdb";
        fbtest::CreateApplicationDatabase(held);
        fbtest::CreateApplicationDatabase(second);
        const std::string heldListed = "C:\\ZELMORA\\DATA\\HELD1.FDB";
        std::ofstream(zelmora_ + "/User.ini", std::ios::binary | std::ios::trunc)
            << "[User]\r\nData_Path_1=" << heldListed
            << "\r\nData_Path_2=C:\\ZELMORA\\DATA\\SHOP2.FDB\r\n";

        // Opened without sharing and not read: only wineserver has the file's descriptor.
        winetest::HoldFileProgram program(HOLD_FILE_EXE, prefix_, heldListed, /*read=*/false);
        QVERIFY2(program.pid() > 0, "wine could not be started");
        std::string written;
        QVERIFY2(program.WaitReady(written), written.c_str());
        const std::string heldBefore = FileState(held);
        const std::string secondBefore = FileState(second);

        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        std::vector<Shown> shown;
        auto inspect = [&](QWidget* dialog) {
            Shown seen;
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                seen.messageBox = true;
                seen.icon = box->icon();
                seen.text = box->text();
            } else {
                seen.text = uitest::FirstLabelText(dialog);
            }
            shown.push_back(seen);
            PressKey(dialog, Qt::Key_Return);
        };
        ModalAnswerer answerer(std::vector<ModalAnswerer::Answer>{inspect, inspect});

        PressKey(form.get(), Qt::Key_Return);

        // One dialog, the error box; the text ends with "." already, so the box adds none.
        QCOMPARE(answerer.Answered(), 1);
        QVERIFY(!answerer.Stuck());
        QVERIFY(shown.at(0).messageBox);
        QCOMPARE(shown.at(0).icon, QMessageBox::Critical);
        QCOMPARE(shown.at(0).text,
                 QStringLiteral("Cannot perform operation -- DB is not open\n"
                                "\n"
                                "데이터베이스: C:\\ZELMORA\\DATA\\HELD1.FDB\n"
                                "연결한 경로: %1\n"
                                "원인: Wine에서 실행 중인 Windows 프로그램이 데이터베이스 파일을 "
                                "열어 두고 있습니다. 다른 프로그램과 같은 파일을 함께 쓰면 "
                                "데이터베이스가 손상될 수 있으므로 Nerivo판매재고 프로그램을 먼저 "
                                "종료해야 합니다.\n"
                                "조치: Nerivo판매재고 프로그램을 종료한 뒤 [시작]버튼을 다시 "
                                "누르십시오.")
                     .arg(QString::fromStdString(held)));
        QVERIFY(form->BitBtn1->isEnabled());
        QCOMPARE(form->Gauge1->Progress(), 0);
        QVERIFY2(FileState(held) == heldBefore, "the held database was written to");
        QVERIFY2(FileState(second) == secondBefore, "the database after the held one changed");

        QCOMPARE(program.Finish(), 0);
        const std::vector<int> left = winetest::EndPrefixProcesses(prefix_);
        QVERIFY2(left.empty(), "Wine processes of the prefix still run");

        QTRY_COMPARE(QApplication::focusWidget(), form->BitBtn1);
        PressKey(form.get(), Qt::Key_Return);

        QCOMPARE(answerer.Answered(), 2);
        QVERIFY(!answerer.Stuck());
        QVERIFY(!shown.at(1).messageBox);
        QCOMPARE(shown.at(1).text, QString::fromUtf8(kCompletion));
        QVERIFY(!form->BitBtn1->isEnabled());
        form.reset();  // detaches before the databases are read back
        for (const std::string& path : {held, second})
            QVERIFY2(Upgraded(path), path.c_str());
    }
};

QTEST_MAIN(HeldDatabaseWindowTest)
#include "HeldDatabaseWindowTest.moc"
