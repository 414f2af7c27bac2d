// panel-grab: writes what the X display shows to PNG files: the panel's
// screenshots when frontview runs on a virtual display.
//
//   panel-grab --once FILE.png
//   panel-grab --every SECONDS DIR     shot-0001.png, shot-0002.png, ... until killed
//
// The display is $DISPLAY; the demo's virtual display is exactly the panel's size.
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {

bool grabTo(const QString &file)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPixmap shot = screen ? screen->grabWindow(0) : QPixmap();
    if (shot.isNull()) {
        std::fprintf(stderr, "panel-grab: the display gave no picture\n");
        return false;
    }
    if (!shot.save(file, "PNG")) {
        std::fprintf(stderr, "panel-grab: cannot write %s\n", qPrintable(file));
        return false;
    }
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: panel-grab --once FILE.png | --every SECONDS DIR\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (argc != 3 && argc != 4)
        return usage();
    QGuiApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0)
        return grabTo(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    if (argc != 4 || std::strcmp(argv[1], "--every") != 0)
        return usage();
    const double seconds = QString::fromLatin1(argv[2]).toDouble();
    const QString dir = QString::fromLocal8Bit(argv[3]);
    if (seconds <= 0 || !QDir().mkpath(dir))
        return usage();
    int n = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        grabTo(QStringLiteral("%1/shot-%2.png").arg(dir).arg(++n, 4, 10, QLatin1Char('0')));
    });
    timer.start(int(seconds * 1000));
    return app.exec();
}
