// frontview-shots --compare DIR_A DIR_B [STEP PERCENT]: every PNG of DIR_A
// against the picture of the same name in DIR_B, pixel for pixel (the
// board's shots against the host's). Pictures may differ by at most STEP in
// any channel in at most PERCENT of their pixels (both 0 unless given).
// Prints one line per picture; exit status 1 when any is beyond that or
// missing in DIR_B.
#include "shotscene.h"

#include <QDir>
#include <QImage>
#include <QTextStream>

#include <algorithm>
#include <cstdlib>

namespace {

struct Difference {
    qint64 pixels = 0;  // pixels with any channel different
    int largest = 0;    // largest difference of one channel
    QPoint first{-1, -1};
};

Difference differ(const QImage &a, const QImage &b)
{
    Difference d;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (ra[x] == rb[x])
                continue;
            const int delta = std::max({std::abs(qRed(ra[x]) - qRed(rb[x])), std::abs(qGreen(ra[x]) - qGreen(rb[x])),
                                        std::abs(qBlue(ra[x]) - qBlue(rb[x])), std::abs(qAlpha(ra[x]) - qAlpha(rb[x]))});
            if (d.pixels++ == 0)
                d.first = QPoint(x, y);
            d.largest = std::max(d.largest, delta);
        }
    }
    return d;
}

} // namespace

int compareShots(const QString &dirA, const QString &dirB, int step, double percent)
{
    QTextStream out(stdout);
    const QStringList names = QDir(dirA).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    if (names.isEmpty()) {
        out << "frontview-shots: no pictures in " << dirA << "\n";
        return 1;
    }
    int failures = 0;
    for (const QString &name : names) {
        const QImage a = QImage(dirA + QLatin1Char('/') + name).convertToFormat(QImage::Format_ARGB32);
        const QImage b = QImage(dirB + QLatin1Char('/') + name).convertToFormat(QImage::Format_ARGB32);
        if (a.isNull() || b.isNull()) {
            out << name << ": cannot be read in " << (a.isNull() ? dirA : dirB) << "\n";
            ++failures;
        } else if (a.size() != b.size()) {
            out << name << ": " << a.width() << "x" << a.height() << " against " << b.width() << "x" << b.height()
                << "\n";
            ++failures;
        } else {
            const Difference d = differ(a, b);
            const double share = 100.0 * double(d.pixels) / (double(a.width()) * a.height());
            if (d.pixels == 0) {
                out << name << ": same\n";
            } else {
                const bool within = d.largest <= step && share <= percent;
                out << name << ": " << d.pixels << " pixels (" << QString::number(share, 'f', 2)
                    << " %) differ, by up to " << d.largest << ", the first at " << d.first.x() << ","
                    << d.first.y() << (within ? ": within the tolerance\n" : "\n");
                if (!within)
                    ++failures;
            }
        }
    }
    out << names.size() - failures << " of " << names.size() << " pictures the same or within the tolerance\n";
    return failures == 0 ? 0 : 1;
}
