// The upgrade window: release notes, progress gauge, Start and Exit, and the database objects
// that the upgrade run works through.
#pragma once

#include <QRect>
#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/ClientLibrary.h"
#include "db/EngineShutdown.h"
#include "db/IBDatabase.h"
#include "db/IBQuery.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "engine/ClientStart.h"
#include "engine/ConnectionSettings.h"
#include "engine/LoginPolicy.h"
#include "engine/SiteList.h"
#include "engine/WindowOperations.h"

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace ui {

class TGauge;

/// The tool's one window. Creating it loads the client library and creates the database
/// objects; Start (BitBtn1) runs the upgrade of every listed database on this thread, Exit
/// (BitBtn2) closes the window. The controls are public members so that the program's parts
/// and tests reach them by name. One thread.
class TForm1 : public QWidget, public engine::WindowOperations {
    Q_OBJECT

  public:
    /// The window, not yet shown, placed in the centre of the desktop, with Start focused.
    /// Loads clientLibraryFile (the program never passes anything but the default). start
    /// is what the program decided about the client and the embedded engine's lock folder
    /// before (null: nothing was decided, the client and the engine use their defaults); it must
    /// outlive the window. Throws
    /// db::ClientLibraryError when the library cannot be loaded; no window is left then.
    explicit TForm1(const std::string& clientLibraryFile = db::ClientLibrary::kDefaultFile,
                    const engine::ClientStart* start = nullptr, QWidget* parent = nullptr);
    /// Destroys the database objects: an open transaction is committed, the connection detached.
    /// When the program is ending on a signal (SignalPipe::Received) after a run began, the
    /// database engine is ended first instead (EndEngineOnSignal), which rolls open transactions
    /// back. Never throws.
    ~TForm1() override;

    // The controls, owned by the window.
    QLabel* Panel1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    TGauge* Gauge1 = nullptr;
    QFrame* Bevel1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;

    // The database objects, which take no place on the screen. The client library handle comes
    // first: each object is created after, and destroyed before, what it depends on.
  private:
    std::shared_ptr<const db::ClientLibrary> clientLibrary_;
    /// Keeps the client from shutting the database engine down on a signal.
    db::EngineShutdown engineShutdown_;

  public:
    db::IBDatabase IBDatabase1;
    db::IBTransaction IBTransaction1;
    db::IBSQL IBSQL1;
    db::IBTransaction IBTransaction2;
    db::IBQuery IBQuery1;

    /// Start: finds this workstation's site list (ChooseSiteList); when some database in it is
    /// reached through a server, asks for the login on the first press of a program run without
    /// ISC_PASSWORD set and on the press after a server refused it (Cancel returns with nothing
    /// run or changed); then runs the upgrade over the site list to its end. Throws what the run
    /// throws (db::DbError, engine::UpgradeIncomplete, engine::NoSiteListError); the window is
    /// then left as the run left it. While the run works on the databases a signal ends the
    /// database engine from the signal pipe's thread, then the program (SignalPipe::HeldScope).
    void BitBtn1Click();
    /// Exit: closes the window, with no question. Never throws.
    void BitBtn2Click();

    // The window operations of the upgrade run.
    /// Gauge1's Progress.
    int ReadProgress() override;
    /// Gauge1's SetProgress: clamps, stores and repaints at once when the percentage changed.
    void SetProgress(int value) override;
    /// Shows text in the completion dialog; returns when it has been closed. Shows nothing once
    /// the program is ending on a signal (SignalPipe::Received).
    void ShowMessage(const std::string& text) override;
    /// Asks in the question box (AskQuestionBox); returns whether the user chose Yes. Throws
    /// db::DbError when the program is ending on a signal (SignalPipe::Received), before or
    /// while it asks, so that the run stops.
    bool AskYesNo(const std::string& question,
                  const std::vector<std::string>& unbrokenLines) override;
    /// Greys Start out for the rest of the program's run.
    void DisableStart() override;
    /// Gives the keyboard focus to Exit.
    void FocusExit() override;

    /// The factor the 96-dpi layout was scaled by when the window was created.
    double Scale() const { return scale_; }
    /// The scroll area that holds the controls and shows scroll bars when they do not fit.
    QScrollArea* ScrollArea() const { return scrollArea_; }

  protected:
    /// Keeps the title panel as wide as the client area; passes every event on.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateControls();
    void PlaceInCentre();
    bool EnsureSettings(const engine::SiteList& siteList);
    /// The site list this press of Start upgrades, looked for afresh on each press
    /// (engine::FindSiteListsOfThisWorkstation): the one found, or the one the user picks in
    /// SiteListDialog when there are several (kept for the later presses while it is still
    /// found). nullopt when the user cancels the choice. When there is none, writes the places
    /// looked in to the run record and throws engine::NoSiteListError, which names them.
    std::optional<engine::SiteList> ChooseSiteList();
    /// Ends the database engine after a signal, to its end, a repair's child program first, and
    /// records the signal, the end and how long it took; later calls do nothing. Safe on the signal pipe's thread while this
    /// window's thread is inside a client call. Never throws.
    void EndEngineOnSignal() noexcept;
    int S(int px) const;
    QRect ScaledRect(const QRect& rect) const;

    const engine::ClientStart* start_;
    /// Whether Start has begun a run, so that the client may have attached.
    bool runStarted_ = false;
    /// Whether EndEngineOnSignal has ended the engine.
    std::atomic<bool> engineEnded_{false};
    double scale_;
    QScrollArea* scrollArea_ = nullptr;
    QWidget* clientArea_ = nullptr;
    /// The login for this program run, once known. Kept only in memory.
    engine::LoginPolicy login_;
    /// The site list the user picked among several in this program run; "" until then.
    std::string chosenSiteList_;
};

}  // namespace ui
