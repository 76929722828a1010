// When the login is asked for, and which login a run uses. The window only asks and shows; this
// object decides, press by press of Start, from what the site list needs, what the environment
// gives and how the last run ended.
#pragma once

#include <optional>
#include <string>

#include "engine/ConnectionSettings.h"

namespace engine {

/// The login of one program run. A password is asked for only when some listed database is
/// opened through a server (the embedded engine checks none): once in a program run when the
/// environment gives none, and again after a server refused it. It is kept in memory for the
/// later presses. One thread; never throws beyond std::bad_alloc.
class LoginPolicy {
  public:
    enum class State {
        Unknown,  ///< no login yet in this program run
        Ready,    ///< a login is held and the next run uses it as it is
        Refused,  ///< a login is held, but a server refused it in the last run
        Asking,   ///< the user is being asked (Before() asked; Answered() or Cancelled() next)
    };

    /// What the window is to do before a run.
    struct Request {
        /// Ask the user for the login; otherwise run with Settings() at once.
        bool ask = false;
        /// The user name to offer at the prompt: the one refused last, else the environment's.
        std::string userName;
    };

    /// Decides for a run that needs a password or not (PasswordNeeded), with the login the
    /// environment gives (ConnectionSettings::FromEnvironment()). Without a password needed the
    /// environment's login is taken, marked as not asked, unless a password is held already.
    /// With one needed, a held password is reused unless a server refused it; otherwise the
    /// environment's is taken when it gives one and the last login was not refused; else the
    /// user is to be asked, and the state is Asking.
    Request Before(bool passwordNeeded, ConnectionSettings environment);
    /// The user gave `userName` and `password` at the prompt: they are the login from now on.
    /// Only in the state Asking.
    void Answered(std::string userName, std::string password);
    /// The user cancelled the prompt: the state is what it was before Before(), and no run is
    /// to follow.
    void Cancelled();
    /// A run ended by an error; `loginRefused`: a server refused its login (isc_login), so the
    /// next run asks again. A run that completed changes nothing.
    void RunFailed(bool loginRefused);

    State state() const { return state_; }
    /// The login for the run. Only after Before() asked nothing, or after Answered().
    const ConnectionSettings& Settings() const { return *settings_; }

  private:
    State state_ = State::Unknown;
    /// The state to go back to when the prompt is cancelled.
    State beforeAsking_ = State::Unknown;
    std::optional<ConnectionSettings> settings_;
    /// The environment's login while the user is asked; the prompt's answer completes it.
    std::optional<ConnectionSettings> asked_;
};

}  // namespace engine
