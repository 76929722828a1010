// Runs through the window with WINEPREFIX unset, in a fake home folder whose site lists lie in
// ~/.wine and in the prefix folders of the Wine managers: none found, one found in a Bottles
// prefix, and several, which the window asks the user to choose among.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ModalAnswerer.h"
#include "UiTestSupport.h"
#include "UpgradedDatabase.h"
#include "support/FbProbe.h"
#include "support/TestDatabases.h"
#include "ui/ApplicationTitle.h"
#include "ui/MessageDialog.h"
#include "ui/SiteListDialog.h"
#include "ui/TForm1.h"
#include "ui/TGauge.h"

using uitest::AllUpgraded;
using uitest::DatabaseState;
using uitest::EnvironmentGuard;
using uitest::kCompletion;
using uitest::ModalAnswerer;
using uitest::PressKey;
using uitest::ReadState;

namespace {

namespace fs = std::filesystem;

// The name every site list here gives its database: the same C:\ path in each prefix, so that a
// list read in the wrong prefix upgrades the wrong file.
const char kListedDatabase[] = "C:\\zelmora\\DATA\\NERIVO.FDB";

// What to do when no site list is found: the box's last line.
const char kStartTheApplicationOnce[] =
    "조치: Nerivo판매재고를 Wine에서 한 번 실행하여 사이트 목록을 만들게 한 뒤 [시작]버튼을 다시 "
    "누르십시오. Nerivo판매재고가 이미 다른 Wine 접두사 폴더에 설치되어 있으면 WINEPREFIX에 그 "
    "폴더를 지정하고 이 프로그램을 다시 실행하십시오.";

// What a dialog showed: its kind, caption, text and, for the site list dialog, its rows and the
// line under them. For the error box, the lines of its text that its text area is too narrow
// to hold on one line, and its width and the widest a message box may be on this screen.
struct Seen {
    QString kind;
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QStringList> rows;
    QString note;
    QStringList brokenLines;
    int width = 0;
    int widestBox = 0;
};

Seen Inspect(QWidget* dialog) {
    Seen seen;
    seen.caption = dialog->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        seen.kind = QStringLiteral("error box");
        seen.text = box->text();
        seen.icon = box->icon();
        if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            const QFontMetrics metrics(label->font());
            for (const QString& line : seen.text.split(QLatin1Char('\n'))) {
                if (metrics.horizontalAdvance(line) > label->contentsRect().width())
                    seen.brokenLines << line;
            }
        }
        seen.width = box->width();
        const int screen = box->screen()->availableGeometry().width();
        seen.widestBox = screen <= 1024 ? screen : std::min(screen - 480, 1000);
    } else if (auto* choice = qobject_cast<ui::SiteListDialog*>(dialog)) {
        seen.kind = QStringLiteral("site lists");
        seen.text = uitest::FirstLabelText(dialog);
        if (const auto* note = dialog->findChild<QLabel*>(QStringLiteral("othersLater")))
            seen.note = note->text();
        const QTreeWidget* list = choice->listView();
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            const QTreeWidgetItem* item = list->topLevelItem(row);
            seen.rows << QStringList{item->text(0), item->text(1),
                                     item->isSelected() ? QStringLiteral("selected") : QString()};
        }
    } else if (qobject_cast<ui::MessageDialog*>(dialog) != nullptr) {
        seen.kind = QStringLiteral("message");
        seen.text = uitest::FirstLabelText(dialog);
    } else {
        seen.kind = QString::fromLatin1(dialog->metaObject()->className());
    }
    return seen;
}

// An answer that notes what the dialog showed and closes it with Enter.
ModalAnswerer::Answer NoteAndEnter(QList<Seen>& seen) {
    return [&seen](QWidget* dialog) {
        seen << Inspect(dialog);
        PressKey(dialog, Qt::Key_Return);
    };
}

// An answer that notes what the site list dialog showed and chooses its second row.
ModalAnswerer::Answer NoteAndChooseSecond(QList<Seen>& seen) {
    return [&seen](QWidget* dialog) {
        seen << Inspect(dialog);
        PressKey(dialog, Qt::Key_Down);
        PressKey(dialog, Qt::Key_Return);
    };
}

}  // namespace

class SiteListWindowTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<EnvironmentGuard> homeGuard_;
    std::unique_ptr<EnvironmentGuard> prefixGuard_;
    std::unique_ptr<EnvironmentGuard> dataGuard_;
    std::unique_ptr<EnvironmentGuard> passwordGuard_;
    std::string home_;

    std::string Home(const std::string& relative) const { return home_ + "/" + relative; }

    // Writes <prefix>/drive_c/zelmora/User.ini naming kListedDatabase in slot 1, creates that
    // database in the prefix, and returns the database's path.
    std::string MakeApplication(const std::string& prefix) const {
        fs::create_directories(prefix + "/drive_c/zelmora/DATA");
        std::ofstream(prefix + "/drive_c/zelmora/User.ini", std::ios::binary)
            << "[User]\r\nData_Path_1=" << kListedDatabase << "\r\n";
        const std::string database = prefix + "/drive_c/zelmora/DATA/NERIVO.FDB";
        fbtest::CreateApplicationDatabase(database);
        return database;
    }

  private slots:
    void init() {
        homeGuard_ = std::make_unique<EnvironmentGuard>("HOME");
        prefixGuard_ = std::make_unique<EnvironmentGuard>("WINEPREFIX");
        dataGuard_ = std::make_unique<EnvironmentGuard>("XDG_DATA_HOME");
        passwordGuard_ = std::make_unique<EnvironmentGuard>("ISC_PASSWORD");
        home_ = fbtest::MakeTempDir("ui-site-lists");
        qputenv("HOME", QByteArray::fromStdString(home_));
        qunsetenv("WINEPREFIX");
        qunsetenv("XDG_DATA_HOME");
        qputenv("ISC_PASSWORD", "");
    }

    void cleanup() {
        passwordGuard_.reset();
        dataGuard_.reset();
        prefixGuard_.reset();
        homeGuard_.reset();
        fbtest::RemoveTree(home_);
        const QStringList leftovers = uitest::LeftoverTopLevels();
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QStringLiteral(", "))));
    }

    // No site list in any place looked in: Start ends in the error box that names them all,
    // below the home folder written "~", each on a line of its own that the box does not break,
    // and then says what to do; the record names them in full. This comes before any login is
    // asked for; nothing is run, nothing claims completion, and Start stays enabled. A site list
    // in a folder that is no known place is not used.
    void noSiteListAnywhereNamesThePlacesAndRunsNothing() {
        qunsetenv("ISC_PASSWORD");
        fs::create_directories(Home(".wine/drive_c/zelmora"));
        fs::create_directories(Home(".local/share/bottles/bottles/Empty/drive_c"));
        const std::string stray = MakeApplication(Home("old-wine"));
        const DatabaseState strayBefore = ReadState(stray);
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);

        QList<Seen> seen;
        ModalAnswerer answerer(
            std::vector<ModalAnswerer::Answer>{NoteAndEnter(seen), NoteAndEnter(seen)});
        uitest::CapturedStandardError standardError;
        PressKey(form.get(), Qt::Key_Return);
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        const QString record = standardError.Take();

        QCOMPARE(answerer.Answered(), 2);
        QVERIFY(!answerer.Stuck());
        const QString expected =
            QStringLiteral(
                "사이트 목록 파일 User.ini를 찾지 못해 업그레이드를 시작하지 않았습니다. "
                "찾아본 곳:\n"
                "~/.wine/drive_c/zelmora/User.ini\n"
                "~/.local/share/bottles/bottles/*/drive_c/zelmora/User.ini\n"
                "~/.var/app/com.usebottles.bottles/data/bottles/bottles/*/drive_c/zelmora/"
                "User.ini\n"
                "~/.cxoffice/*/drive_c/zelmora/User.ini\n"
                "~/.PlayOnLinux/wineprefix/*/drive_c/zelmora/User.ini\n"
                "~/Games/*/drive_c/zelmora/User.ini\n") +
            QString::fromUtf8(kStartTheApplicationOnce);
        for (const Seen& shown : seen) {
            QCOMPARE(shown.kind, QStringLiteral("error box"));
            QCOMPARE(shown.icon, QMessageBox::Critical);
            QCOMPARE(shown.caption, ui::ApplicationTitle());
            QCOMPARE(shown.text, expected);
            // Only the sentence of what to do may wrap.
            QCOMPARE(shown.brokenLines, QStringList{QString::fromUtf8(kStartTheApplicationOnce)});
            QVERIFY(shown.width <= shown.widestBox);
        }
        const QString home = QString::fromStdString(home_);
        const QString recordLine =
            QStringLiteral(
                "no site list found, upgrade not started; looked in: "
                "%1/.wine/drive_c/zelmora/User.ini; "
                "%1/.local/share/bottles/bottles/*/drive_c/zelmora/User.ini; "
                "%1/.var/app/com.usebottles.bottles/data/bottles/bottles/*/drive_c/zelmora/"
                "User.ini; "
                "%1/.cxoffice/*/drive_c/zelmora/User.ini; "
                "%1/.PlayOnLinux/wineprefix/*/drive_c/zelmora/User.ini; "
                "%1/Games/*/drive_c/zelmora/User.ini")
                .arg(home);
        const QRegularExpression stamp(
            QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} "));
        QStringList lines = record.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString& line : lines) {
            QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
            line.remove(stamp);
        }
        QCOMPARE(lines, (QStringList{recordLine, recordLine}));
        QVERIFY(form->BitBtn1->isEnabled());
        QCOMPARE(form->Gauge1->Progress(), 0);
        QVERIFY(ReadState(stray) == strayBefore);
        QVERIFY(!strayBefore.hasBalju);
    }

    // A WINEPREFIX outside the home folder, too long for the widest box the screen allows: its
    // place is shortened in the middle, still on one line, and the box stays within the screen.
    void noSiteListInALongPrefixIsShortenedOnOneLine() {
        const std::string prefix =
            "/tmp/" + std::string(120, 'w') + "/" + std::string(120, 'v') + "/nerivo-prefix";
        qputenv("WINEPREFIX", QByteArray::fromStdString(prefix));
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);

        QList<Seen> seen;
        ModalAnswerer answerer(NoteAndEnter(seen));
        PressKey(form.get(), Qt::Key_Return);

        QCOMPARE(answerer.Answered(), 1);
        QVERIFY(!answerer.Stuck());
        const QStringList lines = seen.at(0).text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QStringLiteral("사이트 목록 파일 User.ini를 찾지 못해 업그레이드를 "
                                             "시작하지 않았습니다. 찾아본 곳:"));
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("/tmp/www")), qPrintable(lines.at(1)));
        QVERIFY2(lines.at(1).endsWith(QStringLiteral("/drive_c/zelmora/User.ini")),
                 qPrintable(lines.at(1)));
        QVERIFY2(lines.at(1).contains(QChar(0x2026)), qPrintable(lines.at(1)));
        QCOMPARE(lines.at(2), QString::fromUtf8(kStartTheApplicationOnce));
        QCOMPARE(seen.at(0).brokenLines, QStringList{lines.at(2)});
        QVERIFY(seen.at(0).width <= seen.at(0).widestBox);
    }

    // The one site list lies in a Bottles prefix and ~/.wine has none: it is upgraded, its
    // C:\ name read in its own prefix, and the run completes. ~/.wine holds a database at the
    // same C:\ path, which is left alone.
    void oneSiteListInABottlesPrefixIsUpgraded() {
        const std::string decoy = Home(".wine/drive_c/zelmora/DATA/NERIVO.FDB");
        fs::create_directories(fs::path(decoy).parent_path());
        fbtest::CreateApplicationDatabase(decoy);
        const DatabaseState decoyBefore = ReadState(decoy);
        const std::string database = MakeApplication(Home(".local/share/bottles/bottles/Nerivo"));
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);

        QList<Seen> seen;
        ModalAnswerer answerer(NoteAndEnter(seen));
        PressKey(form.get(), Qt::Key_Return);

        QCOMPARE(answerer.Answered(), 1);
        QVERIFY(!answerer.Stuck());
        QCOMPARE(seen.at(0).kind, QStringLiteral("message"));
        QCOMPARE(seen.at(0).text, QString::fromUtf8(kCompletion));
        QVERIFY(AllUpgraded(ReadState(database)));
        QVERIFY(ReadState(decoy) == decoyBefore);
        QVERIFY(!form->BitBtn1->isEnabled());
    }

    // Two site lists: the dialog lists both with their prefix folders, the first selected, and
    // says under them that the others can be upgraded by starting the program again; choosing
    // the second upgrades the second's database only, and the run's record names that list.
    void severalSiteListsTheChosenOneIsUpgraded() {
        const std::string first = MakeApplication(Home(".wine"));
        const std::string second = MakeApplication(Home(".cxoffice/Sales"));
        const DatabaseState firstBefore = ReadState(first);
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);

        QList<Seen> seen;
        ModalAnswerer answerer(
            std::vector<ModalAnswerer::Answer>{NoteAndChooseSecond(seen), NoteAndEnter(seen)});
        uitest::CapturedStandardError standardError;
        PressKey(form.get(), Qt::Key_Return);
        const QString record = standardError.Take();

        QCOMPARE(answerer.Answered(), 2);
        QVERIFY(!answerer.Stuck());
        QCOMPARE(seen.at(0).kind, QStringLiteral("site lists"));
        QCOMPARE(seen.at(0).caption, ui::ApplicationTitle());
        QCOMPARE(seen.at(0).text, QStringLiteral("업그레이드할 사이트 목록을 고르십시오."));
        QCOMPARE(seen.at(0).note,
                 QStringLiteral("고르지 않은 사이트 목록은 이 프로그램을 다시 실행하면 "
                                "업그레이드할 수 있습니다."));
        const QStringList siteListLines =
            record.split(QLatin1Char('\n')).filter(QStringLiteral(" site list: "));
        QCOMPARE(siteListLines.size(), 1);
        QVERIFY2(siteListLines.at(0).endsWith(
                     QStringLiteral(" site list: %1/.cxoffice/Sales/drive_c/zelmora/User.ini")
                         .arg(QString::fromStdString(home_))),
                 qPrintable(siteListLines.at(0)));
        const QString home = QString::fromStdString(home_);
        QCOMPARE(seen.at(0).rows,
                 (QList<QStringList>{{home + "/.wine", QStringLiteral("drive_c/zelmora/User.ini"),
                                      QStringLiteral("selected")},
                                     {home + "/.cxoffice/Sales",
                                      QStringLiteral("drive_c/zelmora/User.ini"), QString()}}));
        QCOMPARE(seen.at(1).kind, QStringLiteral("message"));
        QCOMPARE(seen.at(1).text, QString::fromUtf8(kCompletion));
        QVERIFY(AllUpgraded(ReadState(second)));
        QVERIFY(ReadState(first) == firstBefore);
    }

    // Cancel in the choice (Esc or the button) runs nothing and asks for no login: both
    // databases stay as they were and Start stays enabled.
    void cancelledChoiceRunsNothing_data() {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("Esc") << true;
        QTest::newRow("Cancel button") << false;
    }
    void cancelledChoiceRunsNothing() {
        QFETCH(bool, byKey);
        qunsetenv("ISC_PASSWORD");
        const std::string first = MakeApplication(Home(".wine"));
        const std::string second = MakeApplication(Home(".PlayOnLinux/wineprefix/Nerivo"));
        const DatabaseState firstBefore = ReadState(first);
        const DatabaseState secondBefore = ReadState(second);
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);

        QStringList kinds;
        ModalAnswerer answerer([&](QWidget* dialog) {
            kinds << Inspect(dialog).kind;
            if (byKey) {
                PressKey(dialog, Qt::Key_Escape);
                return;
            }
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("취소"))
                    QTest::mouseClick(button, Qt::LeftButton);
            }
        });
        PressKey(form.get(), Qt::Key_Return);
        // Any dialog after the choice would be answered by force within these.
        QTest::qWait(200);

        QCOMPARE(kinds, QStringList{QStringLiteral("site lists")});
        QVERIFY(!answerer.Stuck());
        QVERIFY(form->BitBtn1->isEnabled());
        QCOMPARE(form->Gauge1->Progress(), 0);
        QVERIFY(ReadState(first) == firstBefore);
        QVERIFY(ReadState(second) == secondBefore);
    }

    // The choice holds for the later presses while its file is there: a second press runs the
    // chosen list again without asking. Once that file is gone, the one left is used.
    void choiceIsKeptWhileItsFileExists() {
        const std::string first = MakeApplication(Home(".wine"));
        const std::string chosenPrefix = Home("Games/nerivo");
        fs::create_directories(chosenPrefix + "/drive_c/zelmora");
        std::ofstream(chosenPrefix + "/drive_c/zelmora/User.ini", std::ios::binary)
            << "[User]\r\nData_Path_1=C:\\zelmora\\DATA\\MISSING.FDB\r\n";
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);

        QList<Seen> seen;
        ModalAnswerer answerer(std::vector<ModalAnswerer::Answer>{
            NoteAndChooseSecond(seen), NoteAndEnter(seen), NoteAndEnter(seen), NoteAndEnter(seen)});
        PressKey(form.get(), Qt::Key_Return);
        QCOMPARE(answerer.Answered(), 2);
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        QCOMPARE(answerer.Answered(), 3);
        fs::remove(chosenPrefix + "/drive_c/zelmora/User.ini");
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);

        QCOMPARE(answerer.Answered(), 4);
        QVERIFY(!answerer.Stuck());
        QCOMPARE(seen.at(0).kind, QStringLiteral("site lists"));
        for (int press : {1, 2}) {
            QCOMPARE(seen.at(press).kind, QStringLiteral("error box"));
            QVERIFY2(seen.at(press).text.contains(QStringLiteral("MISSING.FDB")),
                     qPrintable(seen.at(press).text));
        }
        QCOMPARE(seen.at(3).kind, QStringLiteral("message"));
        QCOMPARE(seen.at(3).text, QString::fromUtf8(kCompletion));
        QVERIFY(AllUpgraded(ReadState(first)));
    }
};

QTEST_MAIN(SiteListWindowTest)
#include "SiteListWindowTest.moc"
