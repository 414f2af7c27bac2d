// demo-cover: draws album art for the demo tracks, so the demo needs no
// downloaded picture.
//
//   demo-cover OUT.jpg|OUT.png TEXT HUE
//
// HUE (0-359) picks the colour family; the format follows the file suffix.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <cstdio>

namespace {

const int kSize = 300;

QImage drawCover(const QString &text, int hue)
{
    QImage img(kSize, kSize, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, kSize, kSize);
    bg.setColorAt(0, QColor::fromHsv(hue, 200, 90));
    bg.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 230, 30));
    p.fillRect(img.rect(), bg);
    // Concentric rings: a loudspeaker seen from the front.
    for (int r = 130; r > 10; r -= 24) {
        QRadialGradient g(kSize / 2, kSize / 2 - 20, r);
        g.setColorAt(0, QColor::fromHsv((hue + r) % 360, 120, 255, 40));
        g.setColorAt(1, QColor::fromHsv((hue + r) % 360, 160, 220, 140));
        p.setBrush(g);
        p.setPen(QPen(QColor(255, 255, 255, 90), 2));
        p.drawEllipse(QPoint(kSize / 2, kSize / 2 - 20), r, r);
    }
    QFont f(QStringLiteral("DejaVu Sans"), 26, QFont::Bold);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(10, kSize - 80, kSize - 20, 70), Qt::AlignCenter | Qt::TextWordWrap, text);
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: demo-cover OUT.jpg|OUT.png TEXT HUE\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QImage img = drawCover(QString::fromUtf8(argv[2]), QString::fromLatin1(argv[3]).toInt() % 360);
    if (!img.save(out, nullptr, 90)) {
        std::fprintf(stderr, "demo-cover: cannot write %s (unknown suffix or unwritable folder)\n", argv[1]);
        return 1;
    }
    return 0;
}
