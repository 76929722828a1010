// The build-time tool that writes the program's icon as the desktop's PNG files: every size
// shows the window's own picture, scaled by nearest neighbour (no blended colours, a
// transparent background), and a wrong command line or an unwritable folder fails.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include "ui/ProgramIcon.h"

namespace {

// Runs the tool with arguments; returns its exit status, or -1 when it did not end normally
// within a minute.
int RunExportIcons(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(EXPORT_ICONS_PATH), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

QString IconFile(const QString& dir, int size) {
    return QStringLiteral("%1/%2x%2/apps/nerivo_update.png").arg(dir).arg(size);
}

}  // namespace

class ExportIconsTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QVERIFY(outputDir_.isValid());
        picture_ = ui::ProgramIconImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(picture_.size(), QSize(32, 32));
        const QStringList arguments = {outputDir_.path(),
                                       QStringLiteral("nerivo_update"),
                                       "16",
                                       "22",
                                       "24",
                                       "32",
                                       "48",
                                       "64",
                                       "256"};
        QCOMPARE(RunExportIcons(arguments), 0);
    }

    void eachSizeShowsThePictureUnblended_data() {
        QTest::addColumn<int>("size");
        for (int size : {16, 22, 24, 32, 48, 64, 256})
            QTest::addRow("%dx%d", size, size) << size;
    }

    // Each pixel of an icon is the picture's pixel from the square of the picture that it
    // covers: a blended colour, a shifted or mirrored picture, or a lost transparent
    // background all fail here.
    void eachSizeShowsThePictureUnblended() {
        QFETCH(int, size);
        QImage icon(IconFile(outputDir_.path(), size));
        QVERIFY2(!icon.isNull(), qPrintable(IconFile(outputDir_.path(), size)));
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel());
        icon = icon.convertToFormat(QImage::Format_ARGB32);

        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // Picture pixels [x0, x1) x [y0, y1) lie under icon pixel (x, y).
                const int x0 = x * 32 / size,
                          x1 = std::max(x0 + 1, ((x + 1) * 32 + size - 1) / size);
                const int y0 = y * 32 / size,
                          y1 = std::max(y0 + 1, ((y + 1) * 32 + size - 1) / size);
                bool found = false;
                for (int py = y0; py < y1 && !found; ++py) {
                    for (int px = x0; px < x1 && !found; ++px)
                        found = icon.pixel(x, y) == picture_.pixel(px, py);
                }
                if (!found) {
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is #%3, not a pixel of the "
                                                    "picture under it")
                                         .arg(x)
                                         .arg(y)
                                         .arg(icon.pixel(x, y), 8, 16, QLatin1Char('0'))));
                }
            }
        }
    }

    // Sizes that are whole multiples of 32 repeat each picture pixel as a square block, so the
    // picture comes back whole: every colour of the 16-colour palette and every pixel.
    void wholeMultiplesRepeatEachPixel_data() {
        QTest::addColumn<int>("size");
        for (int size : {32, 64, 256})
            QTest::addRow("%dx%d", size, size) << size;
    }

    void wholeMultiplesRepeatEachPixel() {
        QFETCH(int, size);
        const QImage icon =
            QImage(IconFile(outputDir_.path(), size)).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(icon.size(), QSize(size, size));
        const int factor = size / 32;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x)
                QCOMPARE(icon.pixel(x, y), picture_.pixel(x / factor, y / factor));
        }
    }

    void refusesAWrongCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::newRow("no size") << QStringList{"out", "nerivo_update"} << 2;
        QTest::newRow("size not a number") << QStringList{"out", "nerivo_update", "big"} << 2;
        QTest::newRow("size zero") << QStringList{"out", "nerivo_update", "0"} << 2;
        QTest::newRow("folder is a file") << QStringList{"FILE", "nerivo_update", "16"} << 1;
    }

    void refusesAWrongCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        arguments.replaceInStrings(QStringLiteral("FILE"), file.fileName());
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^out$")),
                                   dir.filePath(QStringLiteral("out")));

        QCOMPARE(RunExportIcons(arguments), status);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out"))));
    }

  private:
    QTemporaryDir outputDir_;
    QImage picture_;
};

QTEST_GUILESS_MAIN(ExportIconsTest)
#include "ExportIconsTest.moc"
