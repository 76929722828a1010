#include "ui/TForm1.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include "desktop/ChildProgram.h"
#include "engine/DatabaseRepair.h"
#include "engine/RunRecord.h"
#include "engine/SiteList.h"
#include "engine/SiteListLocations.h"
#include "engine/UpgradeRun.h"
#include "engine/UserTexts.h"
#include "ui/ApplicationTitle.h"
#include "ui/ErrorBox.h"
#include "ui/Fonts.h"
#include "ui/MessageDialog.h"
#include "ui/PasswordDialog.h"
#include "ui/ProgramIcon.h"
#include "ui/SignalPipe.h"
#include "ui/SiteListDialog.h"
#include "ui/TGauge.h"

namespace ui {

namespace {

// How long a repair's child program gets to end its own engine after SIGTERM before it is
// killed: Firebird's tools end in a fraction of a second when they end at all. Killed, they
// lose a backup or a copy that the end removes anyway; the backup changes no data in the
// original.
constexpr std::chrono::milliseconds kChildGrace{3000};

// The release notes of version 4.0. Lines 19/20 and 22/23 break inside a word and end in a
// blank, as the notes were written; every line ends with a line break, the last one included.
const char kReleaseNotes[] =
    "[주요 업그레이드 내용]\n"
    "\n"
    "- 발주서 기능 추가.\n"
    "\n"
    "- 거래명세서 기간 선택 발행 기능 추가.\n"
    "\n"
    "- 거래처별거래장에 일계, 월계, 년계, 합계보기 기능 추가.\n"
    "\n"
    "- 기간별 거래장의 합계 기능 개선.\n"
    "\n"
    "- 모든 화면의 버튼에 아이콘 추가및 교체.\n"
    "\n"
    "- 모든 집계 화면에서 기간조회 버튼을 추가.\n"
    "\n"
    "- 견적서에서 일정하게 정렬 되도록 수정.\n"
    "\n"
    "- 세금계산서에 메모기능 강화.\n"
    "\n"
    "- 거래명세서 출력시 미리보기 할 것인지 바로 출력할 것인지를 선택할 수 있도록 환경설\n"
    "정 추가. \n"
    "\n"
    "- 세금계산서 출력시 미리보기 할 것인지 바로 출력할 것인지를 선택할 수 있도록 환경설\n"
    "정 추가. \n"
    "\n"
    "- 거래list에서 화면의 색상 개선.\n"
    "\n"
    "......\n";

const char kCaption[] = "nerivo_update_4.0";
const char kTitle[] = NERIVO_PRODUCT_NAME " v4.0 업그레이드";

// The layout at 96 dpi, in client coordinates.
constexpr int kClientWidth = 516;
constexpr int kClientHeight = 413;  // what the standard sizeable frame leaves of 524 x 440
constexpr int kOuterWidth = 524;
constexpr int kOuterHeight = 440;
constexpr int kControlsWidth = 507;   // right edge of Exit
constexpr int kControlsHeight = 401;  // bottom edge of Start and Exit
constexpr int kPanelHeight = 41;
const QRect kMemoRect(8, 56, 497, 265);
const QRect kGaugeRect(8, 328, 497, 25);
const QRect kBevelRect(5, 362, 500, 3);
const QRect kStartRect(352, 376, 75, 25);
const QRect kExitRect(432, 376, 75, 25);

}  // namespace

TForm1::TForm1(const std::string& clientLibraryFile, const engine::ClientStart* start,
               QWidget* parent)
    : QWidget(parent),
      clientLibrary_(db::ClientLibrary::Load(clientLibraryFile)),
      engineShutdown_(clientLibrary_),
      IBDatabase1(clientLibrary_),
      IBTransaction1(&IBDatabase1),
      IBSQL1(&IBTransaction1),
      IBTransaction2(&IBDatabase1, engine::DataTransactionParams()),
      IBQuery1(&IBTransaction2),
      start_(start),
      scale_(DisplayScale(screen())) {
    setWindowTitle(QString::fromUtf8(kCaption));
    setWindowIcon(ProgramIcon());
    setFont(WindowFont(scale_));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    setAutoFillBackground(true);

    CreateControls();
    resize(S(kClientWidth), S(kClientHeight));
    PlaceInCentre();
    BitBtn1->setFocus();
}

// After a signal the client's own shutdown was refused, and the engine can no longer detach (see
// db::EngineShutdown): the program's end of the engine ends the attachments instead, and the
// database objects then find nothing left to detach. Before the first run the client has attached
// nothing and there is nothing to end: the end is left out, because Firebird 4's client, never
// used before, spends seconds in it. Once a run has started it is always called: a client that
// has attached and been refused a signal's shutdown may crash at the process's end without.
TForm1::~TForm1() {
    if (SignalPipe::Received() != 0 && runStarted_)
        EndEngineOnSignal();
}

void TForm1::EndEngineOnSignal() noexcept {
    if (engineEnded_.exchange(true))
        return;
    try {
        engine::RunRecord& record = engine::StandardErrorRecord();
        record.Event(SignalPipe::NameOf(SignalPipe::Received()) +
                     " received: ending the database engine");
        const auto started = std::chrono::steady_clock::now();
        // A repair under way ends with its child program first, so that nothing the child
        // writes comes after the removal of what it made.
        desktop::EndChildPrograms(kChildGrace);
        const bool ended = engineShutdown_.ShutDown();
        engine::RemoveUnfinishedRepairFiles();
        record.Event((ended ? "database engine ended in "
                            : "database engine's end reported a failure after ") +
                     engine::SecondsSince(started));
    } catch (...) {
        // Out of memory: the engine is ended without its record.
        desktop::EndChildPrograms(kChildGrace);
        engineShutdown_.ShutDown();
        engine::RemoveUnfinishedRepairFiles();
    }
}

int TForm1::S(int px) const {
    return Scaled(px, scale_);
}

QRect TForm1::ScaledRect(const QRect& rect) const {
    return QRect(S(rect.x()), S(rect.y()), S(rect.width()), S(rect.height()));
}

void TForm1::CreateControls() {
    // The controls sit at fixed places on a client widget inside a scroll area: they keep their
    // places when the window is resized, and scroll bars appear when the window is too small.
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    scrollArea_->setWidgetResizable(true);
    clientArea_ = new QWidget;
    clientArea_->setMinimumSize(S(kControlsWidth), S(kControlsHeight));
    scrollArea_->setWidget(clientArea_);
    clientArea_->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scrollArea_);

    Panel1 = new QLabel(QString::fromUtf8(kTitle), clientArea_);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setTextFormat(Qt::PlainText);
    Panel1->setFont(TitleFont(scale_));
    Panel1->setFocusPolicy(Qt::NoFocus);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(white);
    Panel1->setAutoFillBackground(true);
    Panel1->setGeometry(0, 0, S(kClientWidth), S(kPanelHeight));

    Memo1 = new QPlainTextEdit(clientArea_);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setPlainText(QString::fromUtf8(kReleaseNotes));
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setTabChangesFocus(true);
    Memo1->setGeometry(ScaledRect(kMemoRect));

    Gauge1 = new TGauge(clientArea_);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setGeometry(ScaledRect(kGaugeRect));

    Bevel1 = new QFrame(clientArea_);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setFocusPolicy(Qt::NoFocus);
    Bevel1->setGeometry(ScaledRect(kBevelRect));

    // Neither button is the window's default: Enter acts only on the button that has the focus
    // (auto-default), and Esc presses nothing.
    BitBtn1 = new QPushButton(QString::fromUtf8(engine::kStartLabel), clientArea_);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setAutoDefault(true);
    BitBtn1->setGeometry(ScaledRect(kStartRect));
    BitBtn2 = new QPushButton(QString::fromUtf8(engine::kExitLabel), clientArea_);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setAutoDefault(true);
    BitBtn2->setGeometry(ScaledRect(kExitRect));

    // Start, Exit, the release notes, and round again.
    QWidget::setTabOrder(BitBtn1, BitBtn2);
    QWidget::setTabOrder(BitBtn2, Memo1);

    // An error that leaves a handler is shown here, where the click is delivered, so that it
    // never unwinds through the toolkit; the window then goes on as the handler left it. A run
    // that a signal cut short ends with the program, without a message. The places looked in
    // for a site list are shown each on one line.
    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        try {
            BitBtn1Click();
        } catch (const std::exception& error) {
            if (SignalPipe::Received() != 0)
                return;
            const auto* noSiteList = dynamic_cast<const engine::NoSiteListError*>(&error);
            ShowErrorBox(error.what(), noSiteList != nullptr ? noSiteList->UnbrokenLines()
                                                             : std::vector<std::string>());
            activateWindow();  // the box belongs to the application: take the keyboard back
        }
    });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
}

void TForm1::PlaceInCentre() {
    const QScreen* display = screen();
    if (display == nullptr)
        return;
    QRect outer(QPoint(), QSize(S(kOuterWidth), S(kOuterHeight)));
    outer.moveCenter(display->geometry().center());
    move(outer.topLeft());
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // The title panel spans the client width, whatever the window's width.
    if (watched == clientArea_ && event->type() == QEvent::Resize) {
        Panel1->setGeometry(0, 0, clientArea_->width(), S(kPanelHeight));
    }
    return QWidget::eventFilter(watched, event);
}

// The login policy decides whether to ask; the window asks and shows.
bool TForm1::EnsureSettings(const engine::SiteList& siteList) {
    const engine::LoginPolicy::Request request = login_.Before(
        engine::PasswordNeeded(siteList), engine::ConnectionSettings::FromEnvironment());
    if (!request.ask)
        return true;
    PasswordDialog dialog(QString::fromStdString(request.userName), this);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    activateWindow();
    if (!accepted) {
        login_.Cancelled();
        return false;
    }
    login_.Answered(dialog.UserName(), dialog.TakePassword());
    return true;
}

// The application may live in any of the machine's Wine prefixes, so the site list is looked for
// on every press: the files may have appeared or gone since the last one.
std::optional<engine::SiteList> TForm1::ChooseSiteList() {
    engine::SiteListSearch search = engine::FindSiteListsOfThisWorkstation();
    if (search.found.empty()) {
        // No run starts, so no run records this: the record says it here.
        engine::StandardErrorRecord().Event(engine::NoSiteListRecordLine(search.places));
        throw engine::NoSiteListError(std::move(search.places), std::move(search.home));
    }
    for (const engine::FoundSiteList& found : search.found) {
        if (found.path == chosenSiteList_)
            return found.Reader();
    }
    if (search.found.size() == 1)
        return search.found.front().Reader();
    SiteListDialog dialog(search.found, this);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    activateWindow();
    if (!accepted)
        return std::nullopt;
    const engine::FoundSiteList& chosen =
        search.found.at(static_cast<std::size_t>(dialog.SelectedIndex()));
    chosenSiteList_ = chosen.path;
    return chosen.Reader();
}

void TForm1::BitBtn1Click() {
    const std::optional<engine::SiteList> siteList = ChooseSiteList();
    if (!siteList)
        return;
    if (!EnsureSettings(*siteList))
        return;
    engine::UpgradeRun run({IBDatabase1, IBTransaction1, IBTransaction2, IBSQL1, IBQuery1, start_},
                           *this, *siteList, login_.Settings());
    // This thread may now be held inside a database call for long, with no event loop to notice
    // a signal: the signal pipe's thread then ends the engine, which cancels the call, rolls the
    // stage in progress back and closes the file, and then the program.
    const SignalPipe::HeldScope held([this] { EndEngineOnSignal(); });
    if (SignalPipe::Received() != 0)
        return;
    runStarted_ = true;
    try {
        run.Run();
    } catch (...) {
        login_.RunFailed(run.LoginRefused());
        throw;
    }
}

void TForm1::BitBtn2Click() {
    close();
}

int TForm1::ReadProgress() {
    return Gauge1->Progress();
}

void TForm1::SetProgress(int value) {
    Gauge1->SetProgress(value);
}

void TForm1::ShowMessage(const std::string& text) {
    if (SignalPipe::Received() != 0)
        return;
    // The dialog's event loop notices a signal by itself.
    const SignalPipe::LoopScope loop;
    MessageDialog::Show(ApplicationTitle(), QString::fromStdString(text));
    // The dialog belongs to the application, not to this window: take the keyboard back.
    activateWindow();
}

bool TForm1::AskYesNo(const std::string& question, const std::vector<std::string>& unbrokenLines) {
    static const char kEnding[] = "the program is ending on a signal";
    if (SignalPipe::Received() != 0)
        throw db::DbError(kEnding);
    bool yes = false;
    {
        // The box's event loop notices a signal by itself.
        const SignalPipe::LoopScope loop;
        yes = AskQuestionBox(question, unbrokenLines);
    }
    if (SignalPipe::Received() != 0) {
        // The run goes on to its error path, which detaches: after a signal only an engine
        // that has been ended lets it (see db::EngineShutdown).
        EndEngineOnSignal();
        throw db::DbError(kEnding);
    }
    activateWindow();
    return yes;
}

void TForm1::DisableStart() {
    BitBtn1->setEnabled(false);
}

void TForm1::FocusExit() {
    BitBtn2->setFocus();
}

}  // namespace ui
