// The gauge's accessible interface and the factory that hands it to the toolkit.
#include "ui/GaugeAccessible.h"

#include <QAccessible>

#include "ui/TGauge.h"

namespace ui {

namespace {

// Asked for every class in an object's hierarchy, most derived first: answers for the gauge's
// own class only, so that every other widget keeps Qt's interface.
QAccessibleInterface* GaugeFactory(const QString& className, QObject* object) {
    if (className != QLatin1String(TGauge::staticMetaObject.className()))
        return nullptr;
    auto* gauge = qobject_cast<TGauge*>(object);
    return gauge != nullptr ? new GaugeAccessible(gauge) : nullptr;
}

}  // namespace

GaugeAccessible::GaugeAccessible(TGauge* gauge)
    : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}

TGauge* GaugeAccessible::gauge() const {
    return static_cast<TGauge*>(widget());
}

void* GaugeAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString GaugeAccessible::text(QAccessible::Text type) const {
    if (type == QAccessible::Value)
        return gauge()->PercentText();
    return QAccessibleWidget::text(type);
}

QVariant GaugeAccessible::currentValue() const {
    return gauge()->Progress();
}

void GaugeAccessible::setCurrentValue(const QVariant&) {}

QVariant GaugeAccessible::maximumValue() const {
    return gauge()->MaxValue();
}

QVariant GaugeAccessible::minimumValue() const {
    return gauge()->MinValue();
}

QVariant GaugeAccessible::minimumStepSize() const {
    return 1;
}

void InstallGaugeAccessibleFactory() {
    // The toolkit ignores a factory it already has.
    QAccessible::installFactory(&GaugeFactory);
}

}  // namespace ui
