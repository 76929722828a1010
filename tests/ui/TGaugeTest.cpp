// The gauge: its range rules, when it repaints, its two pictures checked pixel by pixel, and
// what the accessibility layer reads of it.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include "UiTestSupport.h"
#include "ui/Fonts.h"
#include "ui/TGauge.h"

using ui::TGauge;

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// Whether every pixel of column x between rows top and bottom (inclusive) has colour.
bool ColumnIs(const QImage& image, int x, int top, int bottom, QRgb colour) {
    for (int y = top; y <= bottom; ++y) {
        if (image.pixel(x, y) != colour)
            return false;
    }
    return true;
}

// Whether the frame around image is black on all four sides.
bool FrameIsBlack(const QImage& image) {
    const QRgb black = qRgb(0, 0, 0);
    for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, 0) != black || image.pixel(x, image.height() - 1) != black) {
            return false;
        }
    }
    return ColumnIs(image, 0, 0, image.height() - 1, black) &&
           ColumnIs(image, image.width() - 1, 0, image.height() - 1, black);
}

// Pixels of area close to colour: the text is antialiased, so its ink is near black or white
// rather than exactly so.
int CountPixelsNear(const QImage& image, const QRect& area, QRgb colour) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (std::abs(qGray(image.pixel(x, y)) - qGray(colour)) < 96)
                ++count;
        }
    }
    return count;
}

}  // namespace

class TGaugeTest : public QObject {
    Q_OBJECT

  private slots:
    void cleanup() {
        const QStringList leftovers = uitest::LeftoverTopLevels();
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QStringLiteral(", "))));
    }

    void startsAtZeroOfZeroToOne() {
        TGauge gauge;
        QCOMPARE(gauge.MinValue(), 0);
        QCOMPARE(gauge.MaxValue(), 1);
        QCOMPARE(gauge.Progress(), 0);
        QCOMPARE(gauge.PercentDone(), 0);
        QCOMPARE(gauge.focusPolicy(), Qt::NoFocus);
    }

    void setProgressClamps_data() {
        QTest::addColumn<int>("maxValue");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("stored");
        QTest::newRow("2 in 0..1 stores 1") << 1 << 2 << 1;
        QTest::newRow("-1 in 0..1 stores 0") << 1 << -1 << 0;
        QTest::newRow("1 in 0..1 stays") << 1 << 1 << 1;
        QTest::newRow("far above") << 1 << 2147483647 << 1;
        QTest::newRow("far below") << 1 << -2147483647 - 1 << 0;
        QTest::newRow("inside 0..100") << 100 << 37 << 37;
        QTest::newRow("above 0..100") << 100 << 101 << 100;
    }
    void setProgressClamps() {
        QFETCH(int, maxValue);
        QFETCH(int, value);
        QFETCH(int, stored);
        TGauge gauge;
        gauge.SetMaxValue(maxValue);
        gauge.SetProgress(value);
        QCOMPARE(gauge.Progress(), stored);
    }

    void percentDone_data() {
        QTest::addColumn<int>("minValue");
        QTest::addColumn<int>("maxValue");
        QTest::addColumn<int>("progress");
        QTest::addColumn<int>("percent");
        QTest::newRow("0..1 at 0") << 0 << 1 << 0 << 0;
        QTest::newRow("0..1 at 1") << 0 << 1 << 1 << 100;
        QTest::newRow("integer part, 0..3 at 2") << 0 << 3 << 2 << 66;
        QTest::newRow("offset range 10..20 at 15") << 10 << 20 << 15 << 50;
        QTest::newRow("empty range") << 5 << 5 << 5 << 0;
        QTest::newRow("no overflow on a wide range")
            << -2000000000 << 2000000000 << 1000000000 << 75;
    }
    void percentDone() {
        QFETCH(int, minValue);
        QFETCH(int, maxValue);
        QFETCH(int, progress);
        QFETCH(int, percent);
        TGauge gauge;
        gauge.SetMaxValue(maxValue);
        gauge.SetMinValue(minValue);
        gauge.SetProgress(progress);
        QCOMPARE(gauge.Progress(), progress);
        QCOMPARE(gauge.PercentDone(), percent);
    }

    // The gauge repaints before SetProgress returns (no event loop runs in between) and only
    // when the shown percentage changes. Each row: the range's top, the value before, the value
    // set, the value stored, the percentage shown and the paints it caused.
    void repaintsAtOnceOnlyWhenThePercentageChanges_data() {
        QTest::addColumn<int>("maxValue");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("paints");
        QTest::newRow("0 to 1 of 1: 0% to 100%") << 1 << 0 << 1 << 1 << 100 << 1;
        QTest::newRow("1 to 1: unchanged") << 1 << 1 << 1 << 1 << 100 << 0;
        QTest::newRow("1 to 2 clamps to 1: unchanged") << 1 << 1 << 2 << 1 << 100 << 0;
        QTest::newRow("0 to -1 clamps to 0: unchanged") << 1 << 0 << -1 << 0 << 0 << 0;
        QTest::newRow("1 to 0 of 1: 100% to 0%") << 1 << 1 << 0 << 0 << 0 << 1;
        QTest::newRow("0 to 1 of 1000: still 0%") << 1000 << 0 << 1 << 1 << 0 << 0;
        QTest::newRow("1 to 10 of 1000: 0% to 1%") << 1000 << 1 << 10 << 10 << 1 << 1;
    }
    void repaintsAtOnceOnlyWhenThePercentageChanges() {
        QFETCH(int, maxValue);
        QFETCH(int, before);
        QFETCH(int, value);
        QFETCH(int, stored);
        QFETCH(int, percent);
        QFETCH(int, paints);
        TGauge gauge;
        gauge.SetMaxValue(maxValue);
        gauge.SetProgress(before);
        gauge.resize(200, 25);
        gauge.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gauge));
        QCoreApplication::processEvents();
        PaintCounter counter(&gauge);

        gauge.SetProgress(value);
        QCOMPARE(counter.count, paints);
        QCOMPARE(gauge.Progress(), stored);
        QCOMPARE(gauge.PercentDone(), percent);
        // Nothing was left queued for later either.
        QCoreApplication::processEvents();
        QCOMPARE(counter.count, paints);
    }

    // White inside a black frame with black "0%" at 0; a full black bar with white "100%" at 1.
    void picturesAtZeroAndFull_data() {
        QTest::addColumn<int>("progress");
        QTest::addColumn<QRgb>("background");
        QTest::addColumn<QRgb>("text");
        QTest::newRow("0%") << 0 << qRgb(255, 255, 255) << qRgb(0, 0, 0);
        QTest::newRow("100%") << 1 << qRgb(0, 0, 0) << qRgb(255, 255, 255);
    }
    void picturesAtZeroAndFull() {
        QFETCH(int, progress);
        QFETCH(QRgb, background);
        QFETCH(QRgb, text);
        TGauge gauge;
        gauge.setFont(ui::WindowFont(1.0));
        gauge.resize(497, 25);
        gauge.SetProgress(progress);
        const QImage image = gauge.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(image.size(), QSize(497, 25));

        QVERIFY(FrameIsBlack(image));
        const int innerTop = 1;
        const int innerBottom = image.height() - 2;
        // Away from the centred text the inside is all background, at both ends of the bar.
        for (int x : {1, 2, 50, image.width() - 51, image.width() - 3, image.width() - 2}) {
            QVERIFY2(ColumnIs(image, x, innerTop, innerBottom, background),
                     qPrintable(QStringLiteral("column %1").arg(x)));
        }
        // The percentage is drawn in the centre in the inverse colour.
        const QRect centre(image.width() / 2 - 30, innerTop, 60, innerBottom - innerTop + 1);
        QVERIFY(CountPixelsNear(image, centre, text) > 5);
        // 0% and 100% are drawn, not some other text: the width of the inked area matches.
        const QString expected = progress == 0 ? QStringLiteral("0%") : QStringLiteral("100%");
        int left = image.width();
        int right = -1;
        for (int x = 1; x < image.width() - 1; ++x) {
            if (!ColumnIs(image, x, innerTop, innerBottom, background)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        const int inkWidth = right - left + 1;
        const int textWidth = QFontMetrics(gauge.font()).horizontalAdvance(expected);
        QVERIFY2(std::abs(inkWidth - textWidth) <= 4,
                 qPrintable(QStringLiteral("ink %1 px, text %2 px").arg(inkWidth).arg(textWidth)));
    }

    // To the accessibility layer the gauge is a progress bar named "진행률" whose value and
    // limits are Progress, MinValue and MaxValue, and whose text value is the percentage shown,
    // through every change of range and value; a value set from outside changes nothing.
    void readsAsAProgressBar_data() {
        QTest::addColumn<int>("minValue");
        QTest::addColumn<int>("maxValue");
        QTest::addColumn<int>("progress");
        QTest::addColumn<QString>("valueText");
        QTest::newRow("new gauge") << 0 << 1 << 0 << "0%";
        QTest::newRow("full") << 0 << 1 << 1 << "100%";
        QTest::newRow("0..3 at 2") << 0 << 3 << 2 << "66%";
        QTest::newRow("10..20 at 15") << 10 << 20 << 15 << "50%";
    }
    void readsAsAProgressBar() {
        QFETCH(int, minValue);
        QFETCH(int, maxValue);
        QFETCH(int, progress);
        QFETCH(QString, valueText);
        TGauge gauge;
        gauge.SetMaxValue(maxValue);
        gauge.SetMinValue(minValue);
        gauge.SetProgress(progress);

        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&gauge);
        QVERIFY(read != nullptr);
        QCOMPARE(read->role(), QAccessible::ProgressBar);
        QCOMPARE(read->text(QAccessible::Name), QStringLiteral("진행률"));
        QCOMPARE(read->text(QAccessible::Value), valueText);
        QVERIFY(!read->state().focusable);
        QAccessibleValueInterface* value = read->valueInterface();
        QVERIFY(value != nullptr);
        QCOMPARE(value->currentValue().toInt(), progress);
        QCOMPARE(value->minimumValue().toInt(), minValue);
        QCOMPARE(value->maximumValue().toInt(), maxValue);

        value->setCurrentValue(maxValue == progress ? minValue : maxValue);
        QCOMPARE(gauge.Progress(), progress);
        QCOMPARE(value->currentValue().toInt(), progress);
    }

    // The gauge's interface is for gauges only: Qt's own widgets keep theirs.
    void otherWidgetsKeepTheToolkitsInterface() {
        TGauge gauge;
        QLineEdit edit;
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&edit);
        QVERIFY(read != nullptr);
        QCOMPARE(read->role(), QAccessible::EditableText);
        QVERIFY(read->valueInterface() == nullptr);
    }

    // Half-way, text straddling the bar's end is white on black and black on white.
    void textIsInverseOnEachSideOfTheBar() {
        TGauge gauge;
        gauge.setFont(ui::WindowFont(1.0));
        gauge.resize(201, 25);
        gauge.SetMaxValue(2);
        gauge.SetProgress(1);
        const QImage image = gauge.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int barEnd = 1 + 199 / 2;  // the inner area is 199 px wide
        const QRect onBar(barEnd - 25, 1, 25, 23);
        const QRect onWhite(barEnd, 1, 25, 23);
        QVERIFY(CountPixelsNear(image, onBar, qRgb(255, 255, 255)) > 0);
        QVERIFY(CountPixelsNear(image, onWhite, qRgb(0, 0, 0)) > 0);
        QVERIFY(ColumnIs(image, 2, 1, 23, qRgb(0, 0, 0)));
        QVERIFY(ColumnIs(image, 198, 1, 23, qRgb(255, 255, 255)));
    }
};

QTEST_MAIN(TGaugeTest)
#include "TGaugeTest.moc"
