// The window without databases: layout, fonts, texts, keyboard, closing, the login dialog, when
// it is asked for, and the error box of a run that cannot reach its database.
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ModalAnswerer.h"
#include "TempWinePrefix.h"
#include "UiTestSupport.h"
#include "engine/UserTexts.h"
#include "support/SilentPort.h"
#include "ui/ApplicationTitle.h"
#include "ui/Fonts.h"
#include "ui/MessageDialog.h"
#include "ui/PasswordDialog.h"
#include "ui/TForm1.h"
#include "ui/TGauge.h"

using ui::TForm1;
using uitest::EnvironmentGuard;
using uitest::kCompletion;
using uitest::ModalAnswerer;
using uitest::PressKey;

namespace {

const char kUnreachable[] = "/nonexistent/x.fdb";
// The error box of a run whose first listed database is kUnreachable, a file that is not there.
const char kUnreachableText[] =
    "Cannot perform operation -- DB is not open\n"
    "\n"
    "데이터베이스: /nonexistent/x.fdb\n"
    "원인: I/O error during \"open\" operation for file \"/nonexistent/x.fdb\"\n"
    "    Error while trying to open file\n"
    "    No such file or directory\n"
    "조치: 데이터베이스 파일이 없습니다. User.ini에 적힌 데이터베이스 경로가 맞는지 확인하십시오.";
// The last line of the error box when a server cannot be reached.
const char kServerUnreachableHint[] =
    "조치: 서버에 연결할 수 없습니다. 서버 컴퓨터가 켜져 있는지, 그 컴퓨터에서 Firebird 서버가 "
    "실행 중인지, 주소와 포트가 맞는지 확인하십시오.";

// The release notes as the window must show them, line by line.
const char* const kNotes[] = {
    "[주요 업그레이드 내용]",
    "",
    "- 발주서 기능 추가.",
    "",
    "- 거래명세서 기간 선택 발행 기능 추가.",
    "",
    "- 거래처별거래장에 일계, 월계, 년계, 합계보기 기능 추가.",
    "",
    "- 기간별 거래장의 합계 기능 개선.",
    "",
    "- 모든 화면의 버튼에 아이콘 추가및 교체.",
    "",
    "- 모든 집계 화면에서 기간조회 버튼을 추가.",
    "",
    "- 견적서에서 일정하게 정렬 되도록 수정.",
    "",
    "- 세금계산서에 메모기능 강화.",
    "",
    "- 거래명세서 출력시 미리보기 할 것인지 바로 출력할 것인지를 선택할 수 있도록 환경설",
    "정 추가. ",
    "",
    "- 세금계산서 출력시 미리보기 할 것인지 바로 출력할 것인지를 선택할 수 있도록 환경설",
    "정 추가. ",
    "",
    "- 거래list에서 화면의 색상 개선.",
    "",
    "......",
};

// The screen's logical DPI. The suite runs at 96 dpi and, as ui_window_tests_144dpi, at 144;
// the sizes the window must have are written out below for both.
int ScreenDpi(const QWidget* widget) {
    return qRound(widget->screen()->logicalDotsPerInchY());
}

}  // namespace

class TForm1Test : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<uitest::TempWinePrefix> prefix_;

  private slots:
    // Missing glyphs draw as boxes with no other symptom, so the suite does not start without
    // a face that really shows Hangul.
    void initTestCase() {
        QVERIFY2(!ui::HangulFace().isEmpty(), "no installed face can show Hangul");
        TForm1 form;
        for (const QWidget* widget :
             {static_cast<const QWidget*>(&form), static_cast<const QWidget*>(form.Panel1),
              static_cast<const QWidget*>(form.Memo1), static_cast<const QWidget*>(form.BitBtn1),
              static_cast<const QWidget*>(form.BitBtn2),
              static_cast<const QWidget*>(form.Gauge1)}) {
            QVERIFY2(uitest::ShowsHangul(widget->font()),
                     qPrintable(widget->objectName() + QStringLiteral(": ") +
                                QFontInfo(widget->font()).family()));
        }
        ui::MessageDialog dialog(QStringLiteral("t"), QStringLiteral("가"));
        QVERIFY(uitest::ShowsHangul(dialog.font()));
        ui::PasswordDialog login(QStringLiteral("SYSDBA"));
        QVERIFY(uitest::ShowsHangul(login.font()));
    }

    void init() {
        qputenv("ISC_PASSWORD", "");
        prefix_ = std::make_unique<uitest::TempWinePrefix>("ui-window");
        prefix_->WriteSiteList({});
    }

    void cleanup() {
        prefix_.reset();
        const QStringList leftovers = uitest::LeftoverTopLevels();
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QStringLiteral(", "))));
    }

    // Sizes are for 96 dpi and follow the screen's logical DPI: one and a half times at 144.
    void fontsAndSizes() {
        TForm1 form;
        const int dpi = ScreenDpi(&form);
        QVERIFY2(dpi == 96 || dpi == 144, qPrintable(QStringLiteral("%1 dpi").arg(dpi)));
        const bool at144 = dpi == 144;
        QCOMPARE(form.Scale(), at144 ? 1.5 : 1.0);
        QCOMPARE(form.font().pixelSize(), at144 ? 18 : 12);
        QCOMPARE(form.font().weight(), QFont::Normal);
        QCOMPARE(QFontInfo(form.font()).family(), ui::HangulFace());
        QCOMPARE(form.Panel1->font().pixelSize(), at144 ? 24 : 16);
        QVERIFY(form.Panel1->font().bold());
    }

    void captionIconFrameAndPlace() {
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        QCOMPARE(form->windowTitle(), QStringLiteral("nerivo_update_4.0"));
        QVERIFY(form->windowIcon().availableSizes().contains(QSize(32, 32)));
        QVERIFY(form->isWindow());
        QVERIFY(qobject_cast<QDialog*>(form.get()) == nullptr);
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(form->minimumSize().width() < form->width());  // sizeable

        const int dpi = ScreenDpi(form.get());
        QVERIFY2(dpi == 96 || dpi == 144, qPrintable(QStringLiteral("%1 dpi").arg(dpi)));
        const bool at144 = dpi == 144;
        QCOMPARE(form->size(), at144 ? QSize(774, 620) : QSize(516, 413));
        // The outer box, 524 x 440 at 96 dpi and 786 x 660 at 144, is centred on the desktop.
        const QSize outer = at144 ? QSize(786, 660) : QSize(524, 440);
        const QRect desktop = form->screen()->geometry();
        const QPoint expected((desktop.width() - outer.width()) / 2 + desktop.left(),
                              (desktop.height() - outer.height()) / 2 + desktop.top());
        QVERIFY2((form->frameGeometry().topLeft() - expected).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("at %1,%2")
                                .arg(form->frameGeometry().x())
                                .arg(form->frameGeometry().y())));
        // Button face behind the controls.
        QCOMPARE(form->palette().color(QPalette::Window),
                 QApplication::palette().color(QPalette::Button));
    }

    // Each place at 96 dpi and at 144, where every number is one and a half times as large,
    // rounded half up.
    void controlsAtTheirPlaces_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("at96");
        QTest::addColumn<QRect>("at144");
        QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 516, 41) << QRect(0, 0, 774, 62);
        QTest::newRow("Memo1") << "Memo1" << QRect(8, 56, 497, 265) << QRect(12, 84, 746, 398);
        QTest::newRow("Gauge1") << "Gauge1" << QRect(8, 328, 497, 25) << QRect(12, 492, 746, 38);
        QTest::newRow("Bevel1") << "Bevel1" << QRect(5, 362, 500, 3) << QRect(8, 543, 750, 5);
        QTest::newRow("BitBtn1") << "BitBtn1" << QRect(352, 376, 75, 25)
                                 << QRect(528, 564, 113, 38);
        QTest::newRow("BitBtn2") << "BitBtn2" << QRect(432, 376, 75, 25)
                                 << QRect(648, 564, 113, 38);
    }
    void controlsAtTheirPlaces() {
        QFETCH(QString, name);
        QFETCH(QRect, at96);
        QFETCH(QRect, at144);
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        const int dpi = ScreenDpi(form.get());
        QVERIFY2(dpi == 96 || dpi == 144, qPrintable(QStringLiteral("%1 dpi").arg(dpi)));
        const auto* control = form->findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QCOMPARE(control->geometry(), dpi == 144 ? at144 : at96);
    }

    void textsOfTheControls() {
        TForm1 form;
        QCOMPARE(form.Panel1->text(), QStringLiteral("Nerivo판매재고 v4.0 업그레이드"));
        QCOMPARE(form.Panel1->alignment(), Qt::AlignCenter);
        QCOMPARE(form.BitBtn1->text(), QStringLiteral("시작"));
        QCOMPARE(form.BitBtn2->text(), QStringLiteral("종료"));
        QVERIFY(form.BitBtn1->icon().isNull());
        QVERIFY(form.BitBtn2->icon().isNull());
        QCOMPARE(form.Gauge1->Progress(), 0);
        QCOMPARE(form.Gauge1->MaxValue(), 1);
    }

    // Every line that tells the user to press a button names it as the window shows it: "[",
    // the button's text, "]버튼". A button renamed in one place only leaves a line that names a
    // button the window does not have.
    void linesThatSayWhatToDoNameTheButtonsAsShown() {
        TForm1 form;
        const QString start = QStringLiteral("[%1]버튼").arg(form.BitBtn1->text());
        const QString exit = QStringLiteral("[%1]버튼").arg(form.BitBtn2->text());
        const std::vector<desktop::FileHolder> holders = {{4242, "wineserver64", true},
                                                          {4343, "isql-fb", false}};
        const std::map<std::string, std::pair<std::string, QString>> lines = {
            {"completion", {engine::kCompletionMessage, exit}},
            {"incomplete run", {engine::kIncompleteClosing, start}},
            {"other program", {engine::kOtherProgramHint, start}},
            {"estimate in edit", {engine::kEstimateInEditHint, start}},
            {"wrong login", {engine::kWrongLoginHint, start}},
            {"processes unreadable", {engine::kProcessesUnreadableHint, start}},
            {"file identity unreadable", {engine::kFileIdentityUnreadableHint, start}},
            {"file holders", {engine::FileHoldersHint(holders), start}},
            {"Firebird 2.5 file", {engine::OnDiskStructureHint(11, 2), start}},
            {"Firebird 3 file", {engine::OnDiskStructureHint(12, 0), start}},
            {"Firebird 4 file", {engine::OnDiskStructureHint(13, 0), start}},
            {"no site list", {engine::NoSiteListMessage({}), start}},
        };
        for (const auto& [name, line] : lines) {
            const QString text = QString::fromStdString(line.first);
            QVERIFY2(text.contains(line.second), qPrintable(QString::fromStdString(name)));
        }
    }

    void releaseNotesExactly() {
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        QString expected;
        for (const char* line : kNotes)
            expected += QString::fromUtf8(line) + QLatin1Char('\n');
        QCOMPARE(std::size(kNotes), std::size_t(27));
        QCOMPARE(form->Memo1->toPlainText(), expected);
        const QStringList lines = form->Memo1->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 28);  // 27 lines and the empty rest after the last break
        QVERIFY(lines.at(19).endsWith(QLatin1Char(' ')));
        QVERIFY(lines.at(22).endsWith(QLatin1Char(' ')));

        QVERIFY(!form->Memo1->isReadOnly());
        QCOMPARE(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(form->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(form->Memo1->verticalScrollBar()->isVisible());
        QCOMPARE(form->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(form->Memo1->verticalScrollBar()->value(), 0);
        QCOMPARE(form->Memo1->textCursor().position(), 0);
    }

    // A white panel with a 1-pixel raised edge: light above and left, dark below and right.
    void titlePanelPicture() {
        TForm1 form;
        const QImage image = form.Panel1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int w = image.width();
        const int h = image.height();
        const QRgb white = qRgb(255, 255, 255);
        QCOMPARE(image.pixel(3, h / 2), white);
        QCOMPARE(image.pixel(w - 3, h / 2), white);
        QCOMPARE(image.pixel(w / 2, h - 2), white);
        QVERIFY(qGray(image.pixel(w / 2, h - 1)) < 200);
        QVERIFY(qGray(image.pixel(w - 1, h / 2)) < 200);
        QVERIFY(qGray(image.pixel(w / 2, 0)) > qGray(image.pixel(w / 2, h - 1)));
    }

    void panelFollowsTheWidthAndScrollBarsAppearWhenSmall() {
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        const QRect exitPlace = form->BitBtn2->geometry();
        QScrollArea* area = form->ScrollArea();

        form->resize(form->width() + 200, form->height() + 100);
        QTRY_COMPARE(form->Panel1->width(), area->viewport()->width());
        QCOMPARE(form->BitBtn2->geometry(), exitPlace);
        QVERIFY(!area->horizontalScrollBar()->isVisible());
        QVERIFY(!area->verticalScrollBar()->isVisible());

        form->resize(300, 200);
        QTRY_VERIFY(area->horizontalScrollBar()->isVisible());
        QVERIFY(area->verticalScrollBar()->isVisible());
        QCOMPARE(form->BitBtn2->geometry(), exitPlace);
        // The controls' 401 pixels of height, 602 at 144 dpi, can be scrolled through.
        const int dpi = ScreenDpi(form.get());
        QVERIFY2(dpi == 96 || dpi == 144, qPrintable(QStringLiteral("%1 dpi").arg(dpi)));
        QCOMPARE(area->verticalScrollBar()->maximum() + area->viewport()->height(),
                 dpi == 144 ? 602 : 401);
    }

    void tabOrderThroughTheKeyboard() {
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        QCOMPARE(QApplication::focusWidget(), form->BitBtn1);
        const QString notes = form->Memo1->toPlainText();

        const QWidget* forward[] = {form->BitBtn2, form->Memo1, form->BitBtn1, form->BitBtn2};
        for (const QWidget* next : forward) {
            PressKey(form.get(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        const QWidget* backward[] = {form->BitBtn1, form->Memo1, form->BitBtn2, form->BitBtn1};
        for (const QWidget* previous : backward) {
            PressKey(form.get(), Qt::Key_Tab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), previous);
        }
        // Tab in the release notes moved the focus on and typed nothing.
        QCOMPARE(form->Memo1->toPlainText(), notes);
    }

    void titlePanelGaugeAndBevelTakeNoFocus() {
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        for (QWidget* control :
             {static_cast<QWidget*>(form->Panel1), static_cast<QWidget*>(form->Gauge1),
              static_cast<QWidget*>(form->Bevel1)}) {
            QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
            QCOMPARE(QApplication::focusWidget(), form->BitBtn1);
        }
    }

    // Esc presses no button and does not close the window; Enter in the release notes adds a
    // line and presses no button.
    void escAndEnterPressNoButtonButTheFocusedOne() {
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        ModalAnswerer unexpected([](QWidget* dialog) { PressKey(dialog, Qt::Key_Escape); });
        PressKey(form.get(), Qt::Key_Escape);
        PressKey(form.get(), Qt::Key_Tab);
        PressKey(form.get(), Qt::Key_Escape);
        PressKey(form.get(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->Memo1);
        const int lines = form->Memo1->blockCount();
        PressKey(form.get(), Qt::Key_Return);
        PressKey(form.get(), Qt::Key_Escape);
        QTest::qWait(100);
        QCOMPARE(unexpected.Answered(), 0);
        QVERIFY(form->isVisible());
        QCOMPARE(form->Memo1->blockCount(), lines + 1);
        QVERIFY(form->BitBtn1->isEnabled());
    }

    // With no database listed the completion dialog comes at once; Start is then disabled,
    // Exit has the focus, the gauge is still at 0% and Enter ends the program.
    void startByKeyWithNothingListed_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void startByKeyWithNothingListed() {
        QFETCH(int, key);
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        QString caption;
        QString text;
        ModalAnswerer answerer([&](QWidget* dialog) {
            caption = dialog->windowTitle();
            text = uitest::FirstLabelText(dialog);
            PressKey(dialog, Qt::Key_Return);
        });
        PressKey(form.get(), static_cast<Qt::Key>(key));
        QCOMPARE(answerer.Answered(), 1);
        QVERIFY(!answerer.Stuck());
        QCOMPARE(caption, ui::ApplicationTitle());
        QCOMPARE(text, QString::fromUtf8(kCompletion));
        QVERIFY(!form->BitBtn1->isEnabled());
        QTRY_COMPARE(QApplication::focusWidget(), form->BitBtn2);
        QCOMPARE(form->Gauge1->Progress(), 0);

        PressKey(form.get(), Qt::Key_Return);
        QVERIFY(!form->isVisible());
    }

    // The completion dialog closes by Enter, Esc, a click on OK and its close box alike.
    void completionDialogClosesEveryWay_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Enter") << "enter";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("click on OK") << "click";
        QTest::newRow("close box") << "close";
    }
    void completionDialogClosesEveryWay() {
        QFETCH(QString, how);
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        bool defaultOk = false;
        ModalAnswerer answerer([&](QWidget* dialog) {
            auto* message = qobject_cast<ui::MessageDialog*>(dialog);
            QVERIFY(message != nullptr);
            defaultOk = message->okButton()->isDefault();
            if (how == QLatin1String("enter")) {
                PressKey(dialog, Qt::Key_Return);
            } else if (how == QLatin1String("esc")) {
                PressKey(dialog, Qt::Key_Escape);
            } else if (how == QLatin1String("click")) {
                QTest::mouseClick(message->okButton(), Qt::LeftButton);
            } else {
                dialog->windowHandle()->close();
            }
        });
        PressKey(form.get(), Qt::Key_Return);
        QCOMPARE(answerer.Answered(), 1);
        QVERIFY(!answerer.Stuck());
        QVERIFY(defaultOk);
        QVERIFY(!form->BitBtn1->isEnabled());
    }

    // A long text wraps at word boundaries within half the screen's width; the dialog fits the
    // text and sits in the centre of the screen.
    void completionDialogWrapsLongText() {
        QString text;
        for (int i = 0; i < 40; ++i)
            text += QStringLiteral("업그레이드를 완료하였습니다. ");
        text = text.trimmed();
        ui::MessageDialog dialog(QStringLiteral("title"), text);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QRect screen = dialog.screen()->geometry();
        const QLabel* label = dialog.textLabel();
        QCOMPARE(label->text(), text);
        QVERIFY(label->width() <= screen.width() / 2);
        QVERIFY(label->width() > screen.width() / 4);
        QVERIFY(label->height() >= 3 * QFontMetrics(dialog.font()).lineSpacing());
        // Every word is whole on its line: the text's own wrap needs no more than that height.
        const QRect wrapped =
            QFontMetrics(dialog.font())
                .boundingRect(QRect(0, 0, label->width(), 100000), Qt::TextWordWrap, text);
        QVERIFY(wrapped.height() <= label->height());
        QVERIFY((dialog.frameGeometry().center() - dialog.screen()->availableGeometry().center())
                    .manhattanLength() <= 2);
        dialog.close();
    }

    void exitClosesWithoutQuestion_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("click on Exit") << "click";
        QTest::newRow("Space on Exit") << "space";
        QTest::newRow("close box") << "close";
    }
    void exitClosesWithoutQuestion() {
        QFETCH(QString, how);
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        ModalAnswerer unexpected([](QWidget* dialog) { PressKey(dialog, Qt::Key_Escape); });
        if (how == QLatin1String("click")) {
            QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        } else if (how == QLatin1String("space")) {
            PressKey(form.get(), Qt::Key_Tab);
            PressKey(form.get(), Qt::Key_Space);
        } else {
            form->windowHandle()->close();
        }
        QTRY_VERIFY(!form->isVisible());
        QTest::qWait(50);
        QCOMPARE(unexpected.Answered(), 0);
    }

    // A database that cannot be attached ends the run in the error box, with what to do as its
    // last line; Start stays enabled and a second press runs again from slot 1.
    void unreachableDatabaseShowsTheErrorBox() {
        prefix_->WriteSiteList({{1, kUnreachable}});
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        struct Seen {
            QString caption, text;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            int buttons = 0;
            bool hangul = false;
        };
        std::vector<Seen> seen;
        auto inspect = [&](QWidget* dialog) {
            Seen s;
            s.caption = dialog->windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                s.text = box->text();
                s.icon = box->icon();
                s.buttons = box->buttons().size();
            }
            s.hangul = uitest::ShowsHangul(dialog->font());
            seen.push_back(s);
            PressKey(dialog, Qt::Key_Return);
        };
        {
            ModalAnswerer answerer(inspect);
            PressKey(form.get(), Qt::Key_Return);
            QCOMPARE(answerer.Answered(), 1);
            QVERIFY(!answerer.Stuck());
        }
        QVERIFY(form->BitBtn1->isEnabled());
        QCOMPARE(form->Gauge1->Progress(), 0);
        {
            ModalAnswerer answerer(inspect);
            QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
            QCOMPARE(answerer.Answered(), 1);
        }
        QCOMPARE(seen.size(), std::size_t(2));
        for (const Seen& s : seen) {
            QCOMPARE(s.caption, ui::ApplicationTitle());
            QCOMPARE(s.text, QString::fromUtf8(kUnreachableText));
            QCOMPARE(s.icon, QMessageBox::Critical);
            QCOMPARE(s.buttons, 1);
            QVERIFY(s.hangul);
        }
        QVERIFY(form->BitBtn1->isEnabled());
        QVERIFY(!form->IBDatabase1.Connected());
        QVERIFY(form->isVisible());
    }

    // The embedded engine checks no password, so the login is asked for only when some listed
    // database is reached through a server or named by an alias, and ISC_PASSWORD gives none.
    // Where it is not asked the run goes ahead at once: its first box is the error box of the
    // first listed database (or, with nothing listed, the completion dialog). "%port" stands
    // for a loopback port where nothing answers, "%prefix" for the Wine prefix's folder. The
    // names go into slots 1, 2, ... in order; an empty one leaves its slot out of the list.
    void loginAskedOnlyWhenAServerIsListed_data() {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<bool>("passwordSet");
        QTest::addColumn<QString>("firstBox");  // empty: the login prompt comes first
        const QString server = QStringLiteral("localhost/%port:/x.fdb");
        QTest::newRow("Unix path of a local file")
            << QStringList{kUnreachable} << false << QString::fromUtf8(kUnreachableText);
        QTest::newRow("Windows path of a local file")
            << QStringList{QStringLiteral("C:\\zelmora\\missing.fdb")} << false
            << QStringLiteral(
                   "Cannot perform operation -- DB is not open\n"
                   "\n"
                   "데이터베이스: C:\\zelmora\\missing.fdb\n"
                   "연결한 경로: %prefix/drive_c/zelmora/missing.fdb\n"
                   "원인: I/O error during \"open\" operation for file "
                   "\"%prefix/drive_c/zelmora/missing.fdb\"\n"
                   "    Error while trying to open file\n"
                   "    No such file or directory\n"
                   "조치: 데이터베이스 파일이 없습니다. User.ini에 적힌 데이터베이스 경로가 맞는지 "
                   "확인하십시오.");
        QTest::newRow("nothing listed") << QStringList{} << false << QString::fromUtf8(kCompletion);
        QTest::newRow("server name") << QStringList{server} << false << QString();
        QTest::newRow("alias") << QStringList{QStringLiteral("sales")} << false << QString();
        QTest::newRow("local file, then a server name")
            << QStringList{kUnreachable, server} << false << QString();
        QStringList lastSlotOnly(9, QString());
        lastSlotOnly << server;
        QTest::newRow("server name in the last slot only") << lastSlotOnly << false << QString();
        QTest::newRow("server name with ISC_PASSWORD set")
            << QStringList{server} << true
            << QStringLiteral("Cannot perform operation -- DB is not open\n"
                              "\n"
                              "데이터베이스: localhost/%port:/x.fdb\n"
                              "원인: Unable to complete network request to host \"localhost\".\n"
                              "    Failed to establish a connection\n") +
                   QString::fromUtf8(kServerUnreachableHint);
    }
    void loginAskedOnlyWhenAServerIsListed() {
        QFETCH(QStringList, listed);
        QFETCH(bool, passwordSet);
        QFETCH(QString, firstBox);
        EnvironmentGuard password("ISC_PASSWORD");
        EnvironmentGuard user("ISC_USER");
        qunsetenv("ISC_USER");
        if (passwordSet) {
            qputenv("ISC_PASSWORD", "");
        } else {
            qunsetenv("ISC_PASSWORD");
        }
        const fbtest::SilentPort silent;
        const auto filled = [&](QString text) {
            return text.replace(QStringLiteral("%port"), QString::number(silent.port()))
                .replace(QStringLiteral("%prefix"), QString::fromStdString(prefix_->folder()));
        };
        std::map<int, std::string> names;
        for (int i = 0; i < listed.size(); ++i) {
            if (!listed.at(i).isEmpty())
                names[i + 1] = filled(listed.at(i)).toStdString();
        }
        prefix_->WriteSiteList(names);
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);

        bool prompted = false;
        QString userShown;
        QString boxText;
        ModalAnswerer answerer([&](QWidget* dialog) {
            if (auto* login = qobject_cast<ui::PasswordDialog*>(dialog)) {
                prompted = true;
                userShown = login->userNameEdit()->text();
                PressKey(dialog, Qt::Key_Escape);
                return;
            }
            auto* box = qobject_cast<QMessageBox*>(dialog);
            boxText = box != nullptr ? box->text() : uitest::FirstLabelText(dialog);
            PressKey(dialog, Qt::Key_Return);
        });
        PressKey(form.get(), Qt::Key_Return);
        QTest::qWait(100);
        // One dialog only: a cancelled prompt runs nothing, a run without one shows one box.
        QCOMPARE(answerer.Answered(), 1);
        QVERIFY(!answerer.Stuck());
        if (firstBox.isEmpty()) {
            QVERIFY2(prompted, qPrintable(boxText));
            QCOMPARE(userShown, QStringLiteral("SYSDBA"));
            QVERIFY(form->BitBtn1->isEnabled());
        } else {
            QVERIFY(!prompted);
            QCOMPARE(boxText, filled(firstBox));
        }
        QCOMPARE(form->Gauge1->Progress(), 0);
        QVERIFY(!form->IBDatabase1.Connected());
    }

    // Without ISC_PASSWORD the first press asks for the login when a server is listed; Cancel
    // (Esc or the button) runs nothing, and the next press asks again.
    void loginCancelledRunsNothing() {
        EnvironmentGuard password("ISC_PASSWORD");
        EnvironmentGuard user("ISC_USER");
        qunsetenv("ISC_PASSWORD");
        qputenv("ISC_USER", "operator");
        const fbtest::SilentPort silent;
        prefix_->WriteSiteList({{1, silent.Path("/x.fdb")}});
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);

        QString userShown;
        QLineEdit::EchoMode echo = QLineEdit::Normal;
        int logins = 0;
        // Any box that the run might show would reach the next answer (or none) and fail.
        ModalAnswerer answerer(std::vector<ModalAnswerer::Answer>{
            [&](QWidget* dialog) {
                auto* login = qobject_cast<ui::PasswordDialog*>(dialog);
                QVERIFY(login != nullptr);
                ++logins;
                userShown = login->userNameEdit()->text();
                echo = login->passwordEdit()->echoMode();
                QTest::keyClicks(login->passwordEdit(), "typed");
                PressKey(dialog, Qt::Key_Escape);
            },
            [&](QWidget* dialog) {
                QVERIFY(qobject_cast<ui::PasswordDialog*>(dialog) != nullptr);
                ++logins;
                for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                    if (button->text() == QStringLiteral("취소")) {
                        QTest::mouseClick(button, Qt::LeftButton);
                    }
                }
            }});
        PressKey(form.get(), Qt::Key_Return);
        QCOMPARE(logins, 1);
        QCOMPARE(userShown, QStringLiteral("operator"));
        QCOMPARE(echo, QLineEdit::Password);
        // Nothing ran: the window is as it was.
        QTest::qWait(100);
        QCOMPARE(answerer.Answered(), 1);
        QVERIFY(form->BitBtn1->isEnabled());
        QTRY_COMPARE(QApplication::focusWidget(), form->BitBtn1);

        PressKey(form.get(), Qt::Key_Return);
        QCOMPARE(logins, 2);
        QTest::qWait(100);
        QCOMPARE(answerer.Answered(), 2);
        QVERIFY(!answerer.Stuck());
        QVERIFY(form->BitBtn1->isEnabled());
    }

    // A value over 255 bytes in UTF-8 is refused in the dialog; once both fit, the run goes on
    // with them to the server, which cannot be reached, and later presses do not ask again: only
    // a refused login is asked for anew.
    void loginRefusesOverlongValuesThenRuns_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("tooLong");
        QTest::newRow("user name of 256 ASCII bytes") << "userName" << QString(256, u'a');
        QTest::newRow("user name of 86 Hangul syllables (258 bytes)")
            << "userName" << QString(86, QChar(0xAC00));
        QTest::newRow("password of 256 bytes") << "password" << QString(256, u'x');
        QTest::newRow("password of 128 two-byte letters")
            << "password" << QString(128, QChar(0x00E9));
    }
    void loginRefusesOverlongValuesThenRuns() {
        QFETCH(QString, field);
        QFETCH(QString, tooLong);
        EnvironmentGuard password("ISC_PASSWORD");
        qunsetenv("ISC_PASSWORD");
        const fbtest::SilentPort silent;
        const std::string server = silent.Path("/x.fdb");
        prefix_->WriteSiteList({{1, server}});
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        const QString expectedStart = QStringLiteral(
                                          "Cannot perform operation -- DB is not open\n\n"
                                          "데이터베이스: %1")
                                          .arg(QString::fromStdString(server));

        bool refused = false;
        bool stillOpen = false;
        QString errorBoxText;
        ModalAnswerer answerer(std::vector<ModalAnswerer::Answer>{
            [&](QWidget* dialog) {
                auto* login = qobject_cast<ui::PasswordDialog*>(dialog);
                QVERIFY(login != nullptr);
                QLineEdit* edit = dialog->findChild<QLineEdit*>(field);
                QVERIFY(edit != nullptr);
                edit->setText(tooLong);
                PressKey(dialog, Qt::Key_Return);
                stillOpen = dialog->isVisible();
                refused =
                    login->errorLabel()->isVisible() && !login->errorLabel()->text().isEmpty();
                // The largest value that fits (255 bytes) is taken.
                edit->setText(QString(255, u'b'));
                PressKey(dialog, Qt::Key_Return);
            },
            [&](QWidget* dialog) {
                if (auto* box = qobject_cast<QMessageBox*>(dialog))
                    errorBoxText = box->text();
                PressKey(dialog, Qt::Key_Return);
            },
            [&](QWidget* dialog) {
                if (auto* box = qobject_cast<QMessageBox*>(dialog))
                    errorBoxText = box->text();
                PressKey(dialog, Qt::Key_Return);
            }});
        PressKey(form.get(), Qt::Key_Return);
        QVERIFY(stillOpen);
        QVERIFY(refused);
        QCOMPARE(answerer.Answered(), 2);
        QCOMPARE(errorBoxText.section(u'\n', 0, 2), expectedStart);
        QVERIFY2(errorBoxText.endsWith(u'\n' + QString::fromUtf8(kServerUnreachableHint)),
                 qPrintable(errorBoxText));
        // The second press goes straight to the run.
        errorBoxText.clear();
        PressKey(form.get(), Qt::Key_Return);
        QCOMPARE(answerer.Answered(), 3);
        QCOMPARE(errorBoxText.section(u'\n', 0, 2), expectedStart);
        QVERIFY(!answerer.Stuck());
    }
};

QTEST_MAIN(TForm1Test)
#include "TForm1Test.moc"
