// Runs through the window on a site list as the Windows application writes it, in a real Wine
// prefix made by wineboot (CTest makes it and names it in NERIVO_TEST_WINEPREFIX): CP949 bytes,
// C:\ paths in another letter case, a Hangul folder and a Z:\ path.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ModalAnswerer.h"
#include "UiTestSupport.h"
#include "UpgradedDatabase.h"
#include "support/FbProbe.h"
#include "support/TestDatabases.h"
#include "ui/TForm1.h"

using uitest::kCompletion;
using uitest::ModalAnswerer;
using uitest::PressKey;
using uitest::Upgraded;

namespace {

namespace fs = std::filesystem;

// "부산지점" in CP949, as the application writes the folder's name into its site list.
const char kBusanCp949[] = "\xBA\xCE\xBB\xEA\xC1\xF6\xC1\xA1";

// The text of the first dialog the run opens, which it then closes with Enter.
QString RunThroughTheWindow(int& answered) {
    auto form = uitest::ShowActiveForm();
    if (!form)
        return QStringLiteral("(the window did not become active)");
    QString text;
    ModalAnswerer answerer([&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        text = box != nullptr ? box->text() : uitest::FirstLabelText(dialog);
        PressKey(dialog, Qt::Key_Return);
    });
    PressKey(form.get(), Qt::Key_Return);
    answered = answerer.Answered();
    return text;
}

}  // namespace

class WineSiteListTest : public QObject {
    Q_OBJECT

  private:
    std::string prefix_;
    std::string zelmora_;  // the application's folder, c:\zelmora
    std::string outside_;  // a folder outside drive C:, reached through Z:

    void WriteSiteList(const std::string& bytes) {
        std::ofstream(zelmora_ + "/User.ini", std::ios::binary | std::ios::trunc) << bytes;
    }

  private slots:
    void initTestCase() {
        const QByteArray prefix = qgetenv("NERIVO_TEST_WINEPREFIX");
        QVERIFY2(!prefix.isEmpty(),
                 "NERIVO_TEST_WINEPREFIX must name a prefix made by "
                 "scripts/wineprefix.sh; CTest makes it");
        prefix_ = prefix.toStdString();
        QVERIFY(fs::is_symlink(prefix_ + "/dosdevices/c:"));
        qputenv("WINEPREFIX", prefix);
        qputenv("ISC_PASSWORD", "");
        zelmora_ = prefix_ + "/drive_c/zelmora";
        fs::remove_all(zelmora_);
        fs::create_directories(zelmora_ + "/DATA/부산지점");
        outside_ = fbtest::MakeTempDir("ui-wine-z");
    }

    void cleanupTestCase() {
        fs::remove_all(zelmora_);
        fbtest::RemoveTree(outside_);
    }

    void cleanup() {
        const QStringList leftovers = uitest::LeftoverTopLevels();
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QStringLiteral(", "))));
    }

    // Every database the site list names is upgraded, and the run completes.
    void siteListOfTheApplicationUpgradesEveryDatabase() {
        const std::string head = zelmora_ + "/DATA/NERIVO.FDB";
        const std::string busan = zelmora_ + "/DATA/부산지점/Busan.fdb";
        const std::string daegu = outside_ + "/Daegu.fdb";
        for (const std::string& path : {head, busan, daegu})
            fbtest::CreateApplicationDatabase(path);
        std::string onDriveZ = "Z:" + outside_ + "\\DAEGU.FDB";
        for (char& c : onDriveZ) {
            if (c == '/')
                c = '\\';
        }
        WriteSiteList(std::string("[User]\r\n") + "Data_Path_1=C:\\zelmora\\data\\nerivo.fdb\r\n" +
                      "Ini_Path_1=C:\\zelmora\\INI\r\n" + "Data_Path_2=c:/ZELMORA/Data/" +
                      kBusanCp949 + "/BUSAN.FDB\r\n" + "Data_Path_3=" + onDriveZ + "\r\n");

        int answered = 0;
        const QString shown = RunThroughTheWindow(answered);

        QCOMPARE(answered, 1);
        QCOMPARE(shown, QString::fromUtf8(kCompletion));
        for (const std::string& path : {head, busan, daegu})
            QVERIFY2(Upgraded(path), path.c_str());
    }

    // A CP949 name that cannot be attached is shown decoded, with the path Wine would open and
    // what to do about a missing file.
    void unattachableNameIsShownDecoded() {
        WriteSiteList(std::string("[User]\r\nData_Path_1=C:\\ZELMORA\\DATA\\") + kBusanCp949 +
                      "\\\xBE\xF8\xC0\xBD.FDB\r\n");  // "없음.FDB"

        int answered = 0;
        const QString shown = RunThroughTheWindow(answered);

        QCOMPARE(answered, 1);
        const QString mapped = QString::fromStdString(zelmora_) + "/DATA/부산지점/없음.FDB";
        QCOMPARE(shown, QStringLiteral("Cannot perform operation -- DB is not open\n\n"
                                       "데이터베이스: C:\\ZELMORA\\DATA\\부산지점\\없음.FDB\n"
                                       "연결한 경로: %1\n"
                                       "원인: I/O error during \"open\" operation for file "
                                       "\"%1\"\n"
                                       "    Error while trying to open file\n"
                                       "    No such file or directory\n"
                                       "조치: 데이터베이스 파일이 없습니다. User.ini에 적힌 "
                                       "데이터베이스 경로가 맞는지 확인하십시오.")
                            .arg(mapped));
        QVERIFY(!shown.contains(QChar(0xFFFD)));
    }
};

QTEST_MAIN(WineSiteListTest)
#include "WineSiteListTest.moc"
