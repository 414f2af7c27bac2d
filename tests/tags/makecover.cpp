// Writes a small album-art picture for the tag fixtures:
//   tags_makecover OUT.png|OUT.jpg WIDTH HEIGHT COLOUR [noise]
// A solid colour tells the fixtures' pictures apart; "noise" gives a picture
// that barely compresses, for size measurements.
#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: tags_makecover OUT WIDTH HEIGHT COLOUR [noise]\n");
        return 2;
    }
    const int width = args.at(2).toInt();
    const int height = args.at(3).toInt();
    const QColor colour(args.at(4));
    if (width <= 0 || height <= 0 || !colour.isValid()) {
        std::fprintf(stderr, "tags_makecover: bad size or colour\n");
        return 2;
    }
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    if (args.size() > 5 && args.at(5) == QLatin1String("noise")) {
        QRandomGenerator random(7);
        for (int y = 0; y < height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = 0xff000000u | (random.generate() & 0xffffffu);
        }
    }
    if (!image.save(args.at(1))) {
        std::fprintf(stderr, "tags_makecover: cannot write %s\n", qPrintable(args.at(1)));
        return 1;
    }
    return 0;
}
