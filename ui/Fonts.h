// The faces and sizes of the window's text, chosen among the installed fonts so that Hangul
// shows, and the display scale that every size is multiplied by.
#pragma once

#include <QFont>
#include <QString>

class QScreen;

namespace ui {

/// The factor from sizes at 96 dpi to this screen: its logical DPI / 96, or 1 when screen is
/// null or reports no DPI. Never throws.
double DisplayScale(const QScreen* screen);

/// px at 96 dpi scaled by scale, rounded to whole pixels. Never throws.
int Scaled(int px, double scale);

/// The installed face for the window's text: "굴림" (also known as "Gulim") when installed,
/// else the first installed of the common Hangul faces (NanumGothic, Noto Sans CJK KR, ...),
/// else any installed face that lists Korean among its writing systems. Empty when no face
/// can show Hangul. Needs a QGuiApplication; never throws.
QString HangulFace();

/// The font for every control of the window and for the dialogs' text: HangulFace() at 12
/// pixels (scaled), regular. Needs a QGuiApplication; never throws.
QFont WindowFont(double scale);

/// The title panel's font, 16 pixels (scaled), bold: "MS Sans Serif" when it is installed and
/// can show Hangul, else HangulFace(). Needs a QGuiApplication; never throws.
QFont TitleFont(double scale);

}  // namespace ui
