// The text rules of the window's messages: the application title, the error box's closing
// period and how it keeps lines whole, and the start-up failure report.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <algorithm>

#include "ModalAnswerer.h"
#include "UiTestSupport.h"
#include "db/ClientLibrary.h"
#include "ui/ApplicationTitle.h"
#include "ui/ErrorBox.h"
#include "ui/StartupFailure.h"

namespace {

// What an error box showed: the text of its label, the lines of it that the label is too narrow
// to hold on one line, whether the label wraps and is tall enough for all of the wrapped text,
// and the box's width and the widest a message box may be on this screen.
struct ShownErrorBox {
    QString text;
    // Lines are judged by their unwrapped width, so a line that wraps neatly still counts here.
    QStringList brokenLines;
    bool whollyShown = false;
    int width = 0;
    int widestBox = 0;
};

// An answer that notes what the error box showed and closes it with Enter.
uitest::ModalAnswerer::Answer NoteAndEnter(ShownErrorBox& shown) {
    // The answer holds a reference to shown, so the caller's struct must outlive the answerer that
    // runs it.
    return [&shown](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        const QLabel* label = nullptr;
        // For a dialog that is no message box, label stays null and the fields keep their
        // defaults, so whollyShown stays false.
        if (box != nullptr)
            label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (label != nullptr) {
            shown.text = label->text();
            const QFontMetrics metrics(label->font());
            const QRect area = label->contentsRect();
            for (const QString& line : shown.text.split(QLatin1Char('\n'))) {
                if (metrics.horizontalAdvance(line) > area.width())
                    shown.brokenLines << line;
            }
            // Only the width limits this layout: the height of 1 << 20 (1048576) pixels leaves
            // room for any number of wrapped lines, and the result's height is what the text
            // needs.
            const QRect wrapped = metrics.boundingRect(QRect(0, 0, area.width(), 1 << 20),
                                                       Qt::TextWordWrap, shown.text);
            shown.whollyShown = label->wordWrap() && wrapped.height() <= area.height();
            shown.width = box->width();
            const int screen = box->screen()->availableGeometry().width();
            // The expected limit by screen width: 1024 gives 1024, 1280 gives 800, and 1920 gives
            // 1000 because 1440 is over the cap.
            shown.widestBox = screen <= 1024 ? screen : std::min(screen - 480, 1000);
        }
        // Outside the label check on purpose: Enter has to reach the dialog even when nothing
        // could be noted, or its modal loop would go on waiting.
        uitest::PressKey(dialog, Qt::Key_Return);
    };
}

}  // namespace

// Each rule is a table of rows from a _data function, which Qt Test feeds one at a time to the
// function of the same name. The error box's layout and the report on a thrown exception need a
// real dialog and a real exception, so they are tested without tables.
class TextRulesTest : public QObject {
    Q_OBJECT

  private slots:
    void cleanup() {
        // Qt Test calls this after every test function and every data row, so a window left open
        // is reported against the row that left it.
        const QStringList leftovers = uitest::LeftoverTopLevels();
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QStringLiteral(", "))));
    }

    void applicationTitle_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain name") << "/usr/bin/nerivo_update"
                                    << "nerivo_update";
        QTest::newRow("Windows name") << "C:/Nerivo/NERIVO_UPDATE.EXE"
                                      << "Nerivo_update";
        // Everything after the first dot goes, not just the extension: "Nerivo.Update.exe" gives
        // "Nerivo", not "Nerivo.update".
        QTest::newRow("cut at the first dot") << "/opt/Nerivo.Update.exe"
                                              << "Nerivo";
        QTest::newRow("first character kept as it is") << "nERIVO"
                                                       << "nerivo";
        QTest::newRow("one character") << "/x/Q"
                                       << "Q";
        // The first dot is also the first character here, so nothing is left before it and the
        // title is empty.
        QTest::newRow("name starting with a dot") << "/x/.hidden"
                                                  << "";
        QTest::newRow("non-ASCII letters lowered") << "/x/ÄÖÜ.exe"
                                                   << "Äöü";
        QTest::newRow("Hangul has no case") << "/x/업그레이드.EXE"
                                            << "업그레이드";
        QTest::newRow("folder with dots is not cut") << "/a.b/c.d/Tool"
                                                     << "Tool";
    }
    void applicationTitle() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(ui::ApplicationTitleFor(path), title);
    }

    void runningProgramsTitleComesFromItsFileName() {
        // Both expectations hold only while the test executable itself is called
        // ui_text_rules_tests; renaming the build target breaks them.
        QCOMPARE(ui::ApplicationTitle(), QStringLiteral("ui_text_rules_tests"));
        QCOMPARE(ui::ExecutableFileName(), QStringLiteral("ui_text_rules_tests"));
    }

    void errorBoxPeriod_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("DB not open") << QByteArray("Cannot perform operation -- DB is not open")
                                     << "Cannot perform operation -- DB is not open.";
        QTest::newRow("ends in a period") << QByteArray("Done.") << "Done.";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("ends in a blank") << QByteArray("text ") << "text ";
        // CR LF has become a single line break, and that break as last character gets no period
        // after it.
        QTest::newRow("ends in a line break") << QByteArray("text\r\n") << "text\n";
        QTest::newRow("ends in !") << QByteArray("Stop!") << "Stop!";
        QTest::newRow("ends in )") << QByteArray("(gds 335544344)") << "(gds 335544344)";
        // This row and the next pin the boundary. In character codes "-" is 0x2D, "." is 0x2E and
        // "/" is 0x2F: endings up to the period stay as they are, such as the blank, "!" and ")",
        // while those above it gain one, such as digits, ":", "?" and Hangul.
        QTest::newRow("ends in - (just below .)") << QByteArray("a -") << "a -";
        QTest::newRow("ends in / (just above .)") << QByteArray("a/") << "a/.";
        QTest::newRow("ends in a digit") << QByteArray("code 902") << "code 902.";
        QTest::newRow("ends in :") << QByteArray("reason:") << "reason:.";
        QTest::newRow("ends in ?") << QByteArray("why?") << "why?.";
        QTest::newRow("ends in Hangul") << QByteArray("누르십시오") << "누르십시오.";
        QTest::newRow("CR LF inside becomes a line break")
            << QByteArray("I/O error\r\nfile missing") << "I/O error\nfile missing.";
    }
    void errorBoxPeriod() {
        QFETCH(QByteArray, message);
        QFETCH(QString, shown);
        QCOMPARE(ui::ErrorBoxText(message.toStdString()), shown);
    }

    // The first line, the error itself, is kept whole even when it is wider than the widest box
    // the screen allows: it wraps at word breaks and keeps every word, while a path line that is
    // too wide in the same box is shortened in its middle with "…".
    void errorBoxWrapsAFirstLineTooWideForTheWidestBox() {
        QString first;
        // Forty numbered phrases with blanks between them give the line many places to wrap, and
        // the numbers would show which phrase was lost.
        for (int i = 1; i <= 40; ++i)
            first += QStringLiteral("데이터베이스%1을 열 수 없습니다 ").arg(i);
        first += QStringLiteral("끝");
        const QString path = QStringLiteral("/tmp/") + QString(400, u'w') +
                             QStringLiteral("/drive_c/zelmora/User.ini");
        // A last line that ends in ".", so that the box adds none after the path.
        const QString last = QStringLiteral("조치: 경로를 확인하십시오.");

        ShownErrorBox shown;
        // Set up before the box opens, because ShowErrorBox returns only after the box has been
        // closed.
        uitest::ModalAnswerer answerer(NoteAndEnter(shown));
        ui::ShowErrorBox(
            (first + QLatin1Char('\n') + path + QLatin1Char('\n') + last).toStdString(),
            {first.toStdString(), path.toStdString()});

        QCOMPARE(answerer.Answered(), 1);
        QVERIFY(!answerer.Stuck());
        const QStringList lines = shown.text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), first);
        // Exactly one line is too wide for the label: the first one, left whole. The path must
        // therefore fit after its shortening.
        QCOMPARE(shown.brokenLines, QStringList{first});
        QVERIFY(shown.whollyShown);
        QVERIFY2(lines.at(1).contains(QChar(0x2026)), qPrintable(lines.at(1)));
        // With the check on the line's end, this shows that the cut falls among the 400 w's and
        // both ends of the path stay readable.
        QVERIFY(lines.at(1).startsWith(QStringLiteral("/tmp/www")));
        QVERIFY(lines.at(1).endsWith(QStringLiteral("/drive_c/zelmora/User.ini")));
        QCOMPARE(lines.at(2), last);
        QVERIFY2(shown.width <= shown.widestBox,
                 qPrintable(QStringLiteral("%1 > %2").arg(shown.width).arg(shown.widestBox)));
    }

    void startupFailureText_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<quintptr>("address");
        QTest::addColumn<QString>("text");
        // The address 0x7f3a12bcdef0 has 12 digits, so four zeros are put in front to make 16.
        QTest::newRow("period added, address in 16 upper-case digits")
            << QByteArray(
                   "InterBase library libfbclient.so.2 not found in the path. Please "
                   "install InterBase to use this functionality")
            << quintptr(0x7f3a12bcdef0)
            << "Exception db::ClientLibraryError in module nerivo_update at 00007F3A12BCDEF0.\n"
               "InterBase library libfbclient.so.2 not found in the path. Please install "
               "InterBase to use this functionality.\n";
        QTest::newRow("no second period, null address")
            << QByteArray("Already ends.") << quintptr(0)
            << "Exception db::ClientLibraryError in module nerivo_update at 0000000000000000.\n"
               "Already ends.\n";
        // Differs from the error box, which leaves "Stop!" alone: in this report any ending but a
        // period gains one, giving "Stop!.".
        QTest::newRow("only a final period counts")
            << QByteArray("Stop!") << quintptr(0x10)
            << "Exception db::ClientLibraryError in module nerivo_update at 0000000000000010.\n"
               "Stop!.\n";
    }
    void startupFailureText() {
        QFETCH(QByteArray, message);
        QFETCH(quintptr, address);
        QFETCH(QString, text);
        // The number is turned into a pointer only to be printed; no object lives there.
        QCOMPARE(
            ui::StartupFailureText("db::ClientLibraryError", QStringLiteral("nerivo_update"),
                                   reinterpret_cast<const void*>(address), message.toStdString()),
            text);
    }

    // The type is the demangled dynamic type of what was thrown; the address is the database
    // error's own, and null for other errors.
    void startupFailureOfTheCurrentException() {
        QString text;
        try {
            throw std::out_of_range("index");
        } catch (...) {
            // Has to be called inside the handler, since an exception is current only while it is
            // being handled.
            text = ui::CurrentStartupFailureText();
        }
        QCOMPARE(text, QStringLiteral("Exception std::out_of_range in module ui_text_rules_tests "
                                      "at 0000000000000000.\nindex.\n"));

        // The address differs from run to run, so a pattern captures its 16 digits while the
        // anchors hold the rest of the text to an exact match.
        const QRegularExpression dbPattern(QStringLiteral(
            "^Exception db::ClientLibraryError in module ui_text_rules_tests at "
            "([0-9A-F]{16})\\.\nInterBase library nerivo-missing\\.so not found in the path\\. "
            "Please install InterBase to use this functionality\\.\n$"));
        try {
            db::ClientLibrary::Load("nerivo-missing.so");
            QFAIL("the missing library loaded");
        } catch (...) {
            text = ui::CurrentStartupFailureText();
        }
        const QRegularExpressionMatch match = dbPattern.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        // The pattern would accept sixteen zeros too, so a null address has to be ruled out
        // separately.
        QVERIFY(match.captured(1) != QStringLiteral("0000000000000000"));
    }
};

// Creates the QApplication that the message box, fonts and screen measurements need before any
// test runs.
QTEST_MAIN(TextRulesTest)
#include "TextRulesTest.moc"
