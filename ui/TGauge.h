// The percentage gauge: a horizontal bar that shows how far Progress lies between MinValue and
// MaxValue, with the percentage in inverse video. To assistive technology it is a progress bar
// (GaugeAccessible).
#pragma once

#include <QWidget>

namespace ui {

/// A painted, input-less gauge. Setting the progress redraws it at once (not through the event
/// loop) when the shown percentage changes, so that it updates while a long task holds the
/// thread. Screen readers read it as a progress bar named engine::kGaugeName with its value
/// and range, and are told of each change. One thread.
class TGauge : public QWidget {
    Q_OBJECT

  public:
    /// A gauge with MinValue 0, MaxValue 1 and Progress 0; takes no focus. Installs the
    /// gauge's accessible interface with the toolkit (InstallGaugeAccessibleFactory).
    explicit TGauge(QWidget* parent = nullptr);

    /// The lower end of the range.
    int MinValue() const { return minValue_; }
    /// The upper end of the range.
    int MaxValue() const { return maxValue_; }
    /// The value shown, always within MinValue ... MaxValue.
    int Progress() const { return progress_; }

    /// Sets the lower end of the range. A value above MaxValue is refused (no change). The
    /// progress is clamped into the new range. Repaints and notifies as SetProgress does.
    void SetMinValue(int value);
    /// Sets the upper end of the range. A value below MinValue is refused (no change). The
    /// progress is clamped into the new range. Repaints and notifies as SetProgress does.
    void SetMaxValue(int value);

    /// Stores value clamped to MinValue ... MaxValue. When the shown percentage changes, the
    /// gauge is repainted before this returns; otherwise nothing is drawn. When anything
    /// changed, assistive technology is sent a value change (QAccessibleValueChangeEvent).
    /// Never throws.
    void SetProgress(int value);

    /// The integer part of (Progress - MinValue) * 100 / (MaxValue - MinValue); 0 when the range
    /// is empty.
    int PercentDone() const;
    /// The percentage as the gauge shows it: PercentDone() formatted with "%d%%" ("0%", "100%").
    QString PercentText() const;

    QSize sizeHint() const override;

  protected:
    /// Draws the frame, the bar and the percentage.
    void paintEvent(QPaintEvent* event) override;

  private:
    void Changed(int oldPercent);

    int minValue_ = 0;
    int maxValue_ = 1;
    int progress_ = 0;
};

}  // namespace ui
