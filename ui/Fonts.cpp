#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QScreen>
#include <QStringList>
#include <cmath>

namespace ui {

namespace {

constexpr double kDesignDpi = 96.0;
constexpr int kWindowFontPx = 12;
constexpr int kTitleFontPx = 16;

bool ShowsHangul(const QString& family) {
    return QFontDatabase::writingSystems(family).contains(QFontDatabase::Korean);
}

// The first of the families that is installed and can show Hangul.
QString FirstHangulFace(const QStringList& families) {
    for (const QString& family : families) {
        if (QFontDatabase::hasFamily(family) && ShowsHangul(family))
            return family;
    }
    return {};
}

}  // namespace

double DisplayScale(const QScreen* screen) {
    if (screen == nullptr)
        return 1.0;
    const double dpi = screen->logicalDotsPerInchY();
    return dpi > 0 ? dpi / kDesignDpi : 1.0;
}

int Scaled(int px, double scale) {
    return static_cast<int>(std::lround(px * scale));
}

QString HangulFace() {
    // The Windows face first, then the free faces that Debian and most desktops ship.
    static const QStringList kPreferred = {
        QStringLiteral("굴림"),          QStringLiteral("Gulim"),
        QStringLiteral("NanumGothic"),   QStringLiteral("Noto Sans CJK KR"),
        QStringLiteral("Noto Sans KR"),  QStringLiteral("UnDotum"),
        QStringLiteral("Baekmuk Gulim"),
    };
    QString face = FirstHangulFace(kPreferred);
    if (face.isEmpty()) {
        const QStringList korean = QFontDatabase::families(QFontDatabase::Korean);
        if (!korean.isEmpty())
            face = korean.first();
    }
    return face;
}

QFont WindowFont(double scale) {
    QFont font(HangulFace());
    font.setPixelSize(Scaled(kWindowFontPx, scale));
    font.setWeight(QFont::Normal);
    return font;
}

QFont TitleFont(double scale) {
    QString face = FirstHangulFace({QStringLiteral("MS Sans Serif")});
    if (face.isEmpty())
        face = HangulFace();
    QFont font(face);
    font.setPixelSize(Scaled(kTitleFontPx, scale));
    font.setBold(true);
    return font;
}

}  // namespace ui
