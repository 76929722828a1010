// What the upgrade run asks of the window it runs in.
#pragma once

#include <string>
#include <vector>

namespace engine {

/// The window operations the upgrade run calls, on the window's thread.
class WindowOperations {
  public:
    /// The progress gauge's current value.
    virtual int ReadProgress() = 0;
    /// Stores value in the gauge, clamped to its range, and shows it at once.
    virtual void SetProgress(int value) = 0;
    /// Shows text in a modal dialog with an OK button; returns when the user has closed it.
    virtual void ShowMessage(const std::string& text) = 0;
    /// Asks `question` in a modal question box with the buttons Yes (the default) and No; returns
    /// whether the user chose Yes. `unbrokenLines` are lines of the question (a path) to keep
    /// whole. Throws db::DbError when the program is ending meanwhile: the run is to stop.
    virtual bool AskYesNo(const std::string& question,
                          const std::vector<std::string>& unbrokenLines) = 0;
    /// The Start button stops reacting until the program ends.
    virtual void DisableStart() = 0;
    /// Moves the keyboard focus to the Exit button.
    virtual void FocusExit() = 0;

  protected:
    ~WindowOperations() = default;
};

}  // namespace engine
