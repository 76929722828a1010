#include "ui/TGauge.h"

#include <QAccessible>
#include <QPainter>
#include <algorithm>

#include "engine/UserTexts.h"
#include "ui/GaugeAccessible.h"

namespace ui {

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
    InstallGaugeAccessibleFactory();
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QString::fromUtf8(engine::kGaugeName));
}

void TGauge::SetMinValue(int value) {
    if (value > maxValue_ || value == minValue_)
        return;
    const int oldPercent = PercentDone();
    minValue_ = value;
    progress_ = std::max(progress_, minValue_);
    Changed(oldPercent);
}

void TGauge::SetMaxValue(int value) {
    if (value < minValue_ || value == maxValue_)
        return;
    const int oldPercent = PercentDone();
    maxValue_ = value;
    progress_ = std::min(progress_, maxValue_);
    Changed(oldPercent);
}

void TGauge::SetProgress(int value) {
    value = std::clamp(value, minValue_, maxValue_);
    if (value == progress_)
        return;
    const int oldPercent = PercentDone();
    progress_ = value;
    Changed(oldPercent);
}

int TGauge::PercentDone() const {
    const long long span = static_cast<long long>(maxValue_) - minValue_;
    if (span == 0)
        return 0;
    return static_cast<int>((static_cast<long long>(progress_) - minValue_) * 100 / span);
}

QString TGauge::PercentText() const {
    return QString::asprintf("%d%%", PercentDone());
}

QSize TGauge::sizeHint() const {
    return QSize(100, 25);
}

// repaint() draws synchronously; update() would wait for an event loop that a running upgrade
// does not let run. The accessibility update goes out at once as well: a screen reader reads the
// new value while the run still holds the thread.
void TGauge::Changed(int oldPercent) {
    if (PercentDone() != oldPercent)
        repaint();
    QAccessibleValueChangeEvent event(this, progress_);
    QAccessible::updateAccessibility(&event);
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect outer = rect();
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    const int barWidth =
        static_cast<int>(static_cast<long long>(inner.width()) * PercentDone() / 100);
    const QRect bar(inner.left(), inner.top(), barWidth, inner.height());
    const QRect rest(inner.left() + barWidth, inner.top(), inner.width() - barWidth,
                     inner.height());
    const QString text = PercentText();

    painter.setPen(Qt::black);
    painter.drawRect(outer.adjusted(0, 0, -1, -1));
    painter.setFont(font());

    // Inverse video: the text is black where it lies on white and white where it lies on the
    // bar, so each half is drawn clipped to its own background.
    painter.fillRect(rest, Qt::white);
    painter.save();
    painter.setClipRect(rest);
    painter.setPen(Qt::black);
    painter.drawText(outer, Qt::AlignCenter, text);
    painter.restore();

    painter.fillRect(bar, Qt::black);
    painter.setClipRect(bar);
    painter.setPen(Qt::white);
    painter.drawText(outer, Qt::AlignCenter, text);
}

}  // namespace ui
