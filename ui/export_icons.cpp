// Build-time tool: writes the program's icon as the PNG files of the desktop's hicolor icon
// theme, one per size, so that the packaged icons come from the same picture as the window's.
//
//   export_icons OUTPUT_DIR ICON_NAME SIZE...
//
// writes OUTPUT_DIR/<SIZE>x<SIZE>/apps/<ICON_NAME>.png for each SIZE. The 32 x 32 picture is
// scaled by nearest neighbour, so each pixel of a larger icon is a pixel of the picture and the
// 16 colours stay sharp and unblended. Exit status 0 on success, 1 on an unwritable file, 2 on
// a wrong command line.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

#include "ui/ProgramIcon.h"

namespace {

// source scaled to size x size, each target pixel taking the source pixel under its centre.
QImage ScaledNearest(const QImage& source, int size) {
    QImage target(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y) {
        const int sourceY = (2 * y + 1) * source.height() / (2 * size);
        for (int x = 0; x < size; ++x) {
            const int sourceX = (2 * x + 1) * source.width() / (2 * size);
            target.setPixel(x, y, source.pixel(sourceX, sourceY));
        }
    }
    return target;
}

int Usage() {
    std::fprintf(stderr, "usage: export_icons OUTPUT_DIR ICON_NAME SIZE...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return Usage();
    const QString outputDir = QString::fromLocal8Bit(argv[1]);
    const QString iconName = QString::fromLocal8Bit(argv[2]);
    const QImage picture = ui::ProgramIconImage().convertToFormat(QImage::Format_ARGB32);

    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLatin1(argv[i]).toInt(&ok);
        if (!ok || size < 1 || size > 1024)
            return Usage();
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(outputDir).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(folder, iconName);
        if (!QDir().mkpath(folder) || !ScaledNearest(picture, size).save(file, "PNG")) {
            std::fprintf(stderr, "export_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
