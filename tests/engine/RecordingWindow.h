// A stand-in for the upgrade window that records every window operation the run calls, in
// order, and keeps a gauge clamped to 0..1 as the real window's gauge does.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/WindowOperations.h"

namespace enginetest {

/// Records the run's calls as text: "ReadProgress", "SetProgress(<value as passed>)",
/// "ShowMessage(<text>)", "AskYesNo(<question>)", "DisableStart", "FocusExit". One thread.
class RecordingWindow final : public engine::WindowOperations {
  public:
    /// Records the call and returns the gauge's value (0 at first). Never throws beyond
    /// std::bad_alloc.
    int ReadProgress() override {
        calls_.push_back("ReadProgress");
        return gauge_;
    }

    /// Records the value as passed, stores it clamped to 0..1, then calls the hook set by
    /// OnSetProgress (if any). Throws whatever the hook throws.
    void SetProgress(int value) override {
        calls_.push_back("SetProgress(" + std::to_string(value) + ")");
        gauge_ = std::clamp(value, 0, 1);
        gaugeAfterEachSet_.push_back(gauge_);
        if (onSetProgress_)
            onSetProgress_();
    }

    /// Records the text; returns at once, as if the user had pressed OK.
    void ShowMessage(const std::string& text) override {
        calls_.push_back("ShowMessage(" + text + ")");
    }

    /// Records "AskYesNo(<question>)" and answers as AnswerYesNo set (No at first), after the
    /// hook set by OnAskYesNo (if any). Throws whatever the hook throws.
    bool AskYesNo(const std::string& question, const std::vector<std::string>&) override {
        calls_.push_back("AskYesNo(" + question + ")");
        if (onAskYesNo_)
            onAskYesNo_();
        return answerYes_;
    }

    /// The answer later questions get.
    void AnswerYesNo(bool yes) { answerYes_ = yes; }
    /// Runs hook at every later question, before it is answered.
    void OnAskYesNo(std::function<void()> hook) { onAskYesNo_ = std::move(hook); }

    /// Records the call; Start stays disabled for the stand-in's life.
    void DisableStart() override {
        calls_.push_back("DisableStart");
        startEnabled_ = false;
    }

    /// Records the call.
    void FocusExit() override { calls_.push_back("FocusExit"); }

    /// Runs hook after every later SetProgress, e.g. to look at the databases between stages.
    void OnSetProgress(std::function<void()> hook) { onSetProgress_ = std::move(hook); }

    /// Every call so far, in order.
    const std::vector<std::string>& calls() const { return calls_; }
    /// The gauge's value right after each SetProgress, in order.
    const std::vector<int>& gaugeAfterEachSet() const { return gaugeAfterEachSet_; }
    /// The gauge's current value.
    int gauge() const { return gauge_; }
    /// False once DisableStart has been called.
    bool startEnabled() const { return startEnabled_; }

  private:
    std::vector<std::string> calls_;
    std::vector<int> gaugeAfterEachSet_;
    int gauge_ = 0;
    bool startEnabled_ = true;
    std::function<void()> onSetProgress_;
    std::function<void()> onAskYesNo_;
    bool answerYes_ = false;
};

}  // namespace enginetest
