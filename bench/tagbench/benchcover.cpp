// Cover pictures for the tag corpus: a gradient with a few bands, so the
// encoders do real work; the format follows the file name (.jpg or .png).
//   benchcover OUT SIZE SEED
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: benchcover OUT SIZE SEED\n");
        return 2;
    }
    const int size = QByteArray(argv[2]).toInt();
    const uint seed = QByteArray(argv[3]).toUInt();
    if (size < 1 || size > 4096) {
        std::fprintf(stderr, "benchcover: SIZE must be 1..4096, not %s\n", argv[2]);
        return 2;
    }
    QImage image(size, size, QImage::Format_RGB32);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.setPixel(x, y, qRgb((x * 255 / size + seed * 37) & 255, (y * 255 / size + seed * 11) & 255,
                                      ((x ^ y) + seed) & 255));
    QPainter paint(&image);
    paint.setPen(Qt::NoPen);
    for (uint band = 0; band < 6; ++band) {
        paint.setBrush(QColor::fromHsv(int((seed * 53 + band * 60) % 360), 200, 220));
        paint.drawEllipse(int(band * size / 7), int((seed + band) % 5 * size / 6), size / 4, size / 4);
    }
    paint.end();
    if (!image.save(QString::fromLocal8Bit(argv[1]), nullptr, 85)) {
        std::fprintf(stderr, "benchcover: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
