// What assistive technology (a screen reader, through AT-SPI) is told about the gauge: a progress
// bar with a name, its value and its range, as Qt tells it about its own progress bar.
#pragma once

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

namespace ui {

class TGauge;

/// The accessible side of one TGauge: role ProgressBar, the gauge's accessible name, the shown
/// percentage as its text value, and Progress, MinValue and MaxValue through the value
/// interface. Read-only: setting the value from outside changes nothing. Made by the factory
/// that InstallGaugeAccessibleFactory installs; the toolkit owns it. One thread.
class GaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit GaugeAccessible(TGauge* gauge);

    /// The value interface for QAccessible::ValueInterface, else what a widget gives.
    void* interface_cast(QAccessible::InterfaceType type) override;
    /// For QAccessible::Value the percentage as the gauge shows it ("0%", "100%"); otherwise
    /// what a widget gives (the name is the gauge's accessibleName()).
    QString text(QAccessible::Text type) const override;

    /// Progress.
    QVariant currentValue() const override;
    /// Ignored: the gauge takes no input.
    void setCurrentValue(const QVariant& value) override;
    /// MaxValue.
    QVariant maximumValue() const override;
    /// MinValue.
    QVariant minimumValue() const override;
    /// 1: the gauge holds whole numbers.
    QVariant minimumStepSize() const override;

  private:
    TGauge* gauge() const;
};

/// Makes QAccessible::queryAccessibleInterface give a GaugeAccessible for every TGauge.
/// Idempotent; needs a QGuiApplication. Never throws beyond std::bad_alloc.
void InstallGaugeAccessibleFactory();

}  // namespace ui
