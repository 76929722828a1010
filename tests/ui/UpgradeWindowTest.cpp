// Runs through the window against real embedded databases listed in a temporary Wine prefix:
// the completion dialog, the state afterwards, the gauge during the run, and an unreachable
// database between two good ones. Every database listed here is a local file, which the
// embedded engine opens without checking a password: ISC_PASSWORD is unset, and no login
// prompt may come up.
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <fstream>
#include <iterator>
#include <memory>

#include "ModalAnswerer.h"
#include "TempWinePrefix.h"
#include "UiTestSupport.h"
#include "UpgradedDatabase.h"
#include "engine/UserTexts.h"
#include "support/CrashLeftSchema.h"
#include "support/FbProbe.h"
#include "ui/ApplicationTitle.h"
#include "ui/TForm1.h"
#include "ui/TGauge.h"

using ui::TForm1;
using uitest::AllUpgraded;
using uitest::DatabaseState;
using uitest::kCompletion;
using uitest::ModalAnswerer;
using uitest::PressKey;
using uitest::ReadState;

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// The gauge as assistive technology reads it through the toolkit's accessibility layer: role,
// name, current value, limits and text value, e.g. "progress bar 진행률 0 of 0..1 (0%)".
QString GaugeAsRead(ui::TGauge* gauge) {
    QAccessibleInterface* gaugeRead = QAccessible::queryAccessibleInterface(gauge);
    if (gaugeRead == nullptr)
        return QStringLiteral("no accessible interface");
    QAccessibleValueInterface* value = gaugeRead->valueInterface();
    if (value == nullptr)
        return QStringLiteral("no value interface");
    return QStringLiteral("%1 %2 %3 of %4..%5 (%6)")
        .arg(gaugeRead->role() == QAccessible::ProgressBar
                 ? QStringLiteral("progress bar")
                 : QStringLiteral("role %1").arg(int(gaugeRead->role())),
             gaugeRead->text(QAccessible::Name), value->currentValue().toString(),
             value->minimumValue().toString(), value->maximumValue().toString(),
             gaugeRead->text(QAccessible::Value));
}

// What to do about a listed file that is no database.
const char kNotADatabase[] =
    "조치: User.ini에 적힌 파일은 Nerivo판매재고의 데이터베이스가 아닙니다. User.ini에 적힌 "
    "데이터베이스 경로가 맞는지 확인하십시오.";

// What the completion dialog showed.
struct CompletionSeen {
    QString caption;
    QString text;
    bool hasIcon = true;
    QStringList buttons;
    int buttonCentreOffset = 1000;
    int width = 0;
    bool hangul = false;
    int gaugeProgress = -1;
    int gaugePaints = -1;
    bool gaugeBlack = false;
};

}  // namespace

class UpgradeWindowTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<uitest::TempWinePrefix> prefix_;

  private slots:
    void init() {
        qunsetenv("ISC_PASSWORD");
        prefix_ = std::make_unique<uitest::TempWinePrefix>("ui-upgrade");
    }

    void cleanup() {
        prefix_.reset();
        const QStringList leftovers = uitest::LeftoverTopLevels();
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QStringLiteral(", "))));
    }

    // Enter on Start upgrades both listed databases, with no login prompt; the completion dialog
    // shows the message under the application title with no icon and one centred OK, whichever
    // way it is answered; then the window has detached, Start is disabled, Exit has the focus
    // and Enter closes the window.
    void enterOnStartUpgradesAndCompletes_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Enter") << "enter";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("click on OK") << "click";
    }
    void enterOnStartUpgradesAndCompletes() {
        QFETCH(QString, answer);
        const std::string first = prefix_->CreateApplicationDatabase("first.fdb");
        const std::string second = prefix_->CreateApplicationDatabase("second.fdb");
        prefix_->WriteSiteList({{2, first}, {9, second}});
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        QCOMPARE(QApplication::focusWidget(), form->BitBtn1);
        PaintCounter gaugePaints(form->Gauge1);

        CompletionSeen seen;
        ModalAnswerer answerer([&](QWidget* dialog) {
            seen.caption = dialog->windowTitle();
            seen.text = uitest::FirstLabelText(dialog);
            seen.hasIcon = qobject_cast<QMessageBox*>(dialog) != nullptr;
            for (const QLabel* label : dialog->findChildren<QLabel*>()) {
                if (!label->pixmap().isNull())
                    seen.hasIcon = true;
            }
            QPushButton* ok = nullptr;
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                seen.buttons << button->text();
                ok = button;
            }
            if (ok != nullptr) {
                seen.buttonCentreOffset =
                    ok->mapTo(dialog, ok->rect().center()).x() - dialog->rect().center().x();
            }
            seen.width = dialog->width();
            seen.hangul = uitest::ShowsHangul(dialog->font());
            seen.gaugeProgress = form->Gauge1->Progress();
            seen.gaugePaints = gaugePaints.count;
            const QImage gauge = form->Gauge1->grab().toImage();
            seen.gaugeBlack = qGray(gauge.pixel(3, 3)) == 0 &&
                              qGray(gauge.pixel(gauge.width() - 4, gauge.height() - 4)) == 0;

            if (answer == QLatin1String("enter")) {
                PressKey(dialog, Qt::Key_Return);
            } else if (answer == QLatin1String("esc")) {
                PressKey(dialog, Qt::Key_Escape);
            } else if (ok != nullptr) {
                QTest::mouseClick(ok, Qt::LeftButton);
            }
        });
        PressKey(form.get(), Qt::Key_Return);

        QCOMPARE(answerer.Answered(), 1);
        QVERIFY(!answerer.Stuck());
        QCOMPARE(seen.caption, ui::ApplicationTitle());
        QCOMPARE(seen.text, QString::fromUtf8(kCompletion));
        QVERIFY(!seen.hasIcon);
        QCOMPARE(seen.buttons, QStringList{QStringLiteral("OK")});
        QVERIFY2(std::abs(seen.buttonCentreOffset) <= 1,
                 qPrintable(QString::number(seen.buttonCentreOffset)));
        QVERIFY(seen.width <= form->screen()->geometry().width() / 2 + 50);
        QVERIFY(seen.hangul);
        // The gauge was full, and drawn once only: the first stage filled it, the three later
        // advances changed nothing that shows.
        QCOMPARE(seen.gaugeProgress, 1);
        QVERIFY(seen.gaugeBlack);
        QCOMPARE(seen.gaugePaints, 1);

        QVERIFY(!form->IBDatabase1.Connected());
        QVERIFY(!form->BitBtn1->isEnabled());
        QTRY_COMPARE(QApplication::focusWidget(), form->BitBtn2);
        for (const std::string& path : {first, second}) {
            const DatabaseState state = ReadState(path);
            QVERIFY2(AllUpgraded(state),
                     qPrintable(QString::fromStdString(path) + QLatin1Char(' ') +
                                state.states.join(QLatin1Char(','))));
        }

        // A disabled Start takes no click; Enter now ends the program.
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        QCOMPARE(answerer.Answered(), 1);
        PressKey(form.get(), Qt::Key_Return);
        QVERIFY(!form->isVisible());
    }

    // The gauge is a progress bar named "진행률" to the accessibility layer, in the window's
    // accessible tree; it reads 0 of 0..1 before the run, and 1 of 0..1 while the completion
    // dialog is open (the stages have ended) and after it.
    void gaugeReadsAsAProgressBarBeforeAndAfterAStage() {
        const std::string path = prefix_->CreateApplicationDatabase("app.fdb");
        prefix_->WriteSiteList({{1, path}});
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);
        QCOMPARE(GaugeAsRead(form->Gauge1), QStringLiteral("progress bar 진행률 0 of 0..1 (0%)"));
        // A screen reader walks the tree down from the window.
        QAccessibleInterface* gauge = QAccessible::queryAccessibleInterface(form->Gauge1);
        QAccessibleInterface* above = gauge->parent();
        while (above != nullptr && above->object() != form.get())
            above = above->parent();
        QVERIFY(above != nullptr);

        QString duringDialog;
        ModalAnswerer answerer([&](QWidget* dialog) {
            duringDialog = GaugeAsRead(form->Gauge1);
            PressKey(dialog, Qt::Key_Return);
        });
        PressKey(form.get(), Qt::Key_Return);

        QCOMPARE(answerer.Answered(), 1);
        QVERIFY(!answerer.Stuck());
        QCOMPARE(duringDialog, QStringLiteral("progress bar 진행률 1 of 0..1 (100%)"));
        QCOMPARE(GaugeAsRead(form->Gauge1), QStringLiteral("progress bar 진행률 1 of 0..1 (100%)"));
        QVERIFY(AllUpgraded(ReadState(path)));
    }

    // A listed file that is no database of the application, as text or cut short below one
    // page, ends the run in the error box with the engine's words and a line saying to check the
    // path in User.ini; the file is left as it was.
    void fileThatIsNoDatabaseSaysToCheckThePath_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("text") << QByteArray(16384, 'x')
                              << QStringLiteral("file %1 is not a valid database");
        QTest::newRow("shorter than a page") << QByteArray("hello")
                                             << QStringLiteral(
                                                    "I/O error during \"read\" operation for file "
                                                    "\"%1\"\n    File size is less than expected");
    }
    void fileThatIsNoDatabaseSaysToCheckThePath() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const std::string path = prefix_->DatabasePath("notes.fdb");
        std::ofstream(path, std::ios::binary) << bytes.toStdString();
        prefix_->WriteSiteList({{1, path}});
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);

        QString text;
        ModalAnswerer answerer([&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            text = box != nullptr ? box->text() : QStringLiteral("(not a message box)");
            PressKey(dialog, Qt::Key_Return);
        });
        PressKey(form.get(), Qt::Key_Return);

        QCOMPARE(answerer.Answered(), 1);
        QVERIFY(!answerer.Stuck());
        const QString shown = QString::fromStdString(path);
        QCOMPARE(text, QStringLiteral("Cannot perform operation -- DB is not open\n"
                                      "\n"
                                      "데이터베이스: %1\n"
                                      "원인: ")
                               .arg(shown) +
                           reason.arg(shown) + QLatin1Char('\n') +
                           QString::fromUtf8(kNotADatabase));
        QVERIFY(form->BitBtn1->isEnabled());
        std::ifstream file(path, std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
        QCOMPARE(QByteArray::fromStdString(after), bytes);
    }

    // A database that refuses the schema statements (it lacks a domain they use) does not stop
    // the run: the next database is upgraded, and the run ends in the error box with the
    // engine's report, its lines broken where the report breaks them, with no line saying what to
    // do, for a cause the program does not know. No completion dialog, Start stays enabled, and
    // the window has detached from the last database.
    void refusedUpgradeEndsInTheErrorBox() {
        fbtest::AppDbOptions noDoupre;
        noDoupre.withDoupre = false;
        const std::string broken = prefix_->CreateApplicationDatabase("broken.fdb", noDoupre);
        const std::string good = prefix_->CreateApplicationDatabase("good.fdb");
        prefix_->WriteSiteList({{1, broken}, {2, good}});
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);

        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        ModalAnswerer answerer([&](QWidget* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                text = box->text();
                icon = box->icon();
            }
            PressKey(dialog, Qt::Key_Return);
        });
        PressKey(form.get(), Qt::Key_Return);
        QCOMPARE(answerer.Answered(), 1);
        QVERIFY(!answerer.Stuck());
        QCOMPARE(icon, QMessageBox::Critical);
        QVERIFY2(text.contains(QString::fromStdString(broken)), qPrintable(text));
        QVERIFY(!text.contains(QString::fromStdString(good)));
        QVERIFY(!text.contains(QLatin1Char('\r')));
        QVERIFY(text.count(QLatin1Char('\n')) >= 3);
        QVERIFY(text.endsWith(QLatin1Char('.')) && !text.endsWith(QStringLiteral("..")));
        QVERIFY2(!text.contains(QStringLiteral("조치:")), qPrintable(text));
        QVERIFY(form->BitBtn1->isEnabled());
        QVERIFY(!form->IBDatabase1.Connected());
        QVERIFY(AllUpgraded(ReadState(good)));
        QVERIFY(!ReadState(broken).hasBalju);
    }

    // A file that a crash left inside an earlier schema commit: one press of Start asks, in the
    // question box, whether to repair it; Yes (the default, so Enter) makes it anew, keeps the
    // original beside it and upgrades it, and the run completes. No leaves it as it was and the
    // error box says how to repair it by hand.
    void fileACrashLeftIsRepairedOnYesInOnePressOfStart_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("Enter: yes") << true;
        QTest::newRow("Esc: no") << false;
    }
    void fileACrashLeftIsRepairedOnYesInOnePressOfStart() {
        QFETCH(bool, yes);
        const std::string pristine = prefix_->CreateApplicationDatabase("pristine.fdb");
        const std::string path = prefix_->DatabasePath("본점.fdb");
        fbtest::MakeFileLeftByACrashInTheSchemaCommit(pristine, path);
        prefix_->WriteSiteList({{1, path}});
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);

        QString question;
        QStringList buttons;
        QString defaultButton;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString last;
        ModalAnswerer answerer(std::vector<ModalAnswerer::Answer>{
            [&](QWidget* dialog) {
                if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                    question = box->text();
                    icon = box->icon();
                    for (QAbstractButton* button : box->buttons())
                        buttons << button->text();
                    if (box->defaultButton() != nullptr)
                        defaultButton = box->defaultButton()->text();
                }
                PressKey(dialog, yes ? Qt::Key_Return : Qt::Key_Escape);
            },
            [&](QWidget* dialog) {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                last = box != nullptr ? box->text() : uitest::FirstLabelText(dialog);
                PressKey(dialog, Qt::Key_Return);
            }});
        PressKey(form.get(), Qt::Key_Return);

        QCOMPARE(answerer.Answered(), 2);
        QVERIFY(!answerer.Stuck());
        QCOMPARE(icon, QMessageBox::Question);
        QVERIFY2(question.startsWith(QString::fromStdString(path + "\n\n")), qPrintable(question));
        const QString kept = question.section(QLatin1Char('\n'), -1);
        QVERIFY2(kept.startsWith(QString::fromStdString(path + ".before-repair-")),
                 qPrintable(question));
        QCOMPARE(question,
                 QString::fromStdString(engine::RepairQuestion(path, kept.toStdString())));
        buttons.sort();
        QCOMPARE(buttons, (QStringList{QString::fromUtf8(engine::kNoLabel),
                                       QString::fromUtf8(engine::kYesLabel)}));
        QCOMPARE(defaultButton, QString::fromUtf8(engine::kYesLabel));
        QVERIFY(!form->IBDatabase1.Connected());
        if (yes) {
            QCOMPARE(last, QString::fromUtf8(kCompletion));
            QVERIFY(AllUpgraded(ReadState(path)));
            QVERIFY(QFileInfo::exists(kept));
            QVERIFY(fbtest::LeftByACrashInTheSchemaCommit(kept.toStdString()));
            QVERIFY(!form->BitBtn1->isEnabled());
        } else {
            QVERIFY2(last.contains(QString::fromStdString(engine::RepairDeclinedHint(path))),
                     qPrintable(last));
            QVERIFY(!QFileInfo::exists(kept));
            QVERIFY(fbtest::LeftByACrashInTheSchemaCommit(path));
            QVERIFY(form->BitBtn1->isEnabled());
        }
    }

    // Someone editing an estimate holds its row: the estimate state reset fails on the conflict
    // and is rolled back, the schema stage stays, and the error box says, under the server's
    // message, to close the estimate screens. Once the edit has ended, the next press completes
    // the upgrade.
    void estimateInEditShowsWhatToDo() {
        const std::string path = prefix_->CreateApplicationDatabase("edited.fdb");
        prefix_->WriteSiteList({{1, path}});
        auto editor = std::make_unique<fbtest::Probe>(path);
        editor->Begin(fbtest::TxMode::ReadCommittedNoWait);
        editor->ExecuteInOpen("update estimate set es_name = 'in edit' where es_no = 2");
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);

        QStringList texts;
        ModalAnswerer answerer(std::vector<ModalAnswerer::Answer>(2, [&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            texts << (box != nullptr ? box->text() : uitest::FirstLabelText(dialog));
            PressKey(dialog, Qt::Key_Return);
        }));
        PressKey(form.get(), Qt::Key_Return);
        QCOMPARE(texts.size(), 1);
        const QRegularExpression expected(QRegularExpression::anchoredPattern(
            QStringLiteral("다음 데이터베이스의 업그레이드를 완료하지 못했습니다\\.\n"
                           "\n"
                           "%1\n"
                           "  - 견적서 상태 초기화: deadlock\n"
                           "    update conflicts with concurrent update\n"
                           "    concurrent transaction number is [0-9]+\n"
                           "    조치: 견적서를 수정 중인 화면이 있습니다\\. 모든 컴퓨터에서 "
                           "견적서 화면을 닫은 뒤 \\[시작\\]버튼을 다시 누르십시오\\.\n"
                           "\n"
                           "원인을 해결한 뒤 \\[시작\\]버튼을 다시 누르십시오\\.")
                .arg(QRegularExpression::escape(QString::fromStdString(path)))));
        QVERIFY2(expected.match(texts.first()).hasMatch(), qPrintable(texts.first()));
        QVERIFY(form->BitBtn1->isEnabled());
        QVERIFY(!form->IBDatabase1.Connected());
        editor->Rollback();
        {
            const DatabaseState state = ReadState(path);
            QVERIFY(state.hasBalju);
            QVERIFY(!AllUpgraded(state));
        }

        editor.reset();
        QTRY_COMPARE(QApplication::focusWidget(), form->BitBtn1);
        PressKey(form.get(), Qt::Key_Return);
        QCOMPARE(texts.size(), 2);
        QVERIFY(!answerer.Stuck());
        QCOMPARE(texts.last(), QString::fromUtf8(kCompletion));
        QVERIFY(AllUpgraded(ReadState(path)));
    }

    // Slot 1 is upgraded, slot 3 cannot be attached and ends the run in the error box, slot 5
    // is never visited; Start stays enabled, and a second press runs from slot 1 again.
    void unreachableDatabaseEndsTheRun() {
        const std::string first = prefix_->CreateApplicationDatabase("first.fdb");
        const std::string fifth = prefix_->CreateApplicationDatabase("fifth.fdb");
        prefix_->WriteSiteList(
            {{1, first}, {3, prefix_->DatabasePath("missing/x.fdb")}, {5, fifth}});
        const DatabaseState fifthBefore = ReadState(fifth);
        auto form = uitest::ShowActiveForm();
        QVERIFY(form);

        QStringList texts;
        auto inspect = [&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            texts << (box != nullptr ? box->text() : QStringLiteral("(not a message box)"));
            PressKey(dialog, Qt::Key_Return);
        };
        ModalAnswerer answerer(std::vector<ModalAnswerer::Answer>{inspect, inspect});
        PressKey(form.get(), Qt::Key_Return);
        QCOMPARE(answerer.Answered(), 1);
        QVERIFY(form->BitBtn1->isEnabled());
        QCOMPARE(form->Gauge1->Progress(), 1);
        QVERIFY(AllUpgraded(ReadState(first)));
        const DatabaseState fifthAfter = ReadState(fifth);
        QVERIFY(!fifthAfter.hasBalju);
        QCOMPARE(fifthAfter.states, fifthBefore.states);

        QTRY_COMPARE(QApplication::focusWidget(), form->BitBtn1);
        PressKey(form.get(), Qt::Key_Return);
        QCOMPARE(answerer.Answered(), 2);
        QVERIFY(!answerer.Stuck());
        const QString missing = QString::fromStdString(prefix_->DatabasePath("missing/x.fdb"));
        const QString expected = QStringLiteral(
                                     "Cannot perform operation -- DB is not open\n"
                                     "\n"
                                     "데이터베이스: %1\n"
                                     "원인: I/O error during \"open\" operation for "
                                     "file \"%1\"\n"
                                     "    Error while trying to open file\n"
                                     "    No such file or directory\n"
                                     "조치: 데이터베이스 파일이 없습니다. User.ini에 적힌 "
                                     "데이터베이스 경로가 맞는지 확인하십시오.")
                                     .arg(missing);
        QCOMPARE(texts, (QStringList{expected, expected}));
        QVERIFY(form->BitBtn1->isEnabled());
        QVERIFY(!form->IBDatabase1.Connected());
        QVERIFY(!ReadState(fifth).hasBalju);
    }
};

QTEST_MAIN(UpgradeWindowTest)
#include "UpgradeWindowTest.moc"
