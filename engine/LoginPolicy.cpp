#include "engine/LoginPolicy.h"

#include <utility>

namespace engine {

LoginPolicy::Request LoginPolicy::Before(bool passwordNeeded, ConnectionSettings environment) {
    using Source = ConnectionSettings::PasswordSource;
    if (!passwordNeeded) {
        // No password is checked, so none is asked; one given earlier in the program run is
        // kept for a later run that needs it. A refusal is remembered for that run too.
        if (!settings_ || !settings_->passwordGiven) {
            if (!environment.passwordGiven)
                environment.passwordSource = Source::NotNeeded;
            settings_.emplace(std::move(environment));
            if (state_ == State::Unknown)
                state_ = State::Ready;
        }
        return {};
    }
    if (state_ == State::Ready && settings_->passwordGiven)
        return {};
    if (!environment.passwordGiven || state_ == State::Refused) {
        Request request;
        request.ask = true;
        // After a refusal the user name tried last is offered again.
        request.userName = state_ == State::Refused ? settings_->userName : environment.userName;
        asked_.emplace(std::move(environment));
        beforeAsking_ = state_;
        state_ = State::Asking;
        return request;
    }
    settings_.emplace(std::move(environment));
    state_ = State::Ready;
    return {};
}

void LoginPolicy::Answered(std::string userName, std::string password) {
    if (state_ != State::Asking)
        return;
    asked_->userName = std::move(userName);
    asked_->password = std::move(password);
    asked_->passwordGiven = true;
    asked_->passwordSource = ConnectionSettings::PasswordSource::Prompt;
    settings_.emplace(std::move(*asked_));
    asked_.reset();
    state_ = State::Ready;
}

void LoginPolicy::Cancelled() {
    if (state_ != State::Asking)
        return;
    asked_.reset();
    state_ = beforeAsking_;
}

void LoginPolicy::RunFailed(bool loginRefused) {
    if (state_ == State::Unknown || state_ == State::Asking)
        return;
    state_ = loginRefused ? State::Refused : State::Ready;
}

}  // namespace engine
