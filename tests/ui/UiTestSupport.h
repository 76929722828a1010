// Small helpers that the window's tests share: fonts, top-level windows, key presses, the
// completion text, environment variables.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QList>
#include <QString>
#include <Qt>

#include <cstdio>
#include <memory>

#include "ui/TForm1.h"

class QWidget;

namespace uitest {

/// The text of the dialog that ends a completed run.
inline constexpr char kCompletion[] =
    "업그레이드를 완료하였습니다. [종료]버튼을 눌러 종료하십시오.";

/// Remembers an environment variable (and, given a value, sets it) and puts it back as it was,
/// set or unset, when the guard ends.
class EnvironmentGuard {
  public:
    explicit EnvironmentGuard(const char* name);
    EnvironmentGuard(const char* name, const QByteArray& value);
    ~EnvironmentGuard();
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

  private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

/// This process's standard error, sent to a temporary file from construction until Take(), so
/// that a test reads what the program wrote there (the run record).
class CapturedStandardError {
  public:
    CapturedStandardError();
    ~CapturedStandardError();
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

    /// Puts standard error back and returns what was written to it meanwhile (UTF-8); later
    /// calls return the same.
    QString Take();

  private:
    std::FILE* file_;
    int saved_ = -1;
    QString text_;
};

/// Whether font's primary face, as actually resolved, has a glyph for the Hangul syllable
/// U+AC00. A face without one draws Hangul as boxes (or through an unchecked fallback).
bool ShowsHangul(const QFont& font);

/// The names (class and object name) of the top-level widgets that still exist, after pending
/// deletions have been carried out. Empty when no window leaked.
QStringList LeftoverTopLevels();

/// Sends a key press and release through the window system to widget's window, which delivers
/// it to its focus widget, as a keyboard would.
void PressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

/// A new TForm1, shown and active, or null when it did not become the active window.
std::unique_ptr<ui::TForm1> ShowActiveForm();

/// The text of the first QLabel child of widget whose text is not empty, or "".
QString FirstLabelText(const QWidget* widget);

}  // namespace uitest
