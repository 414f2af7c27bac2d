// Reads the tags of one file through the front, as the player screen gets
// them, and reports the time taken and the bytes read from disk:
//   tags_probe FILE [REPEAT]
#include "debug.h"
#include "qtagparser.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Bytes this process has read through read() so far; -1 when unknown.
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = io.readAll();
    const int at = text.indexOf("rchar: ");
    return at < 0 ? -1 : text.mid(at + 7, text.indexOf('\n', at) - at - 7).toLongLong();
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: tags_probe FILE [REPEAT]\n");
        return 2;
    }
    const int repeat = args.size() > 2 ? qMax(1, args.at(2).toInt()) : 5;
    debugLevel = 5;

    QTagParser front;
    TagInfomation last;
    QObject::connect(&front, &QTagParser::sgTagInfoUpdated, [&last](TagInfomation info) { last = info; });

    front.setFile(args.at(1)); // first run loads the image plugins
    std::vector<double> ms;
    qint64 pulled = 0;
    for (int i = 0; i < repeat; ++i) {
        const qint64 before = bytesRead();
        QElapsedTimer timer;
        timer.start();
        if (!front.setFile(args.at(1))) {
            std::fprintf(stderr, "tags_probe: cannot open %s\n", qPrintable(args.at(1)));
            return 1;
        }
        ms.push_back(timer.nsecsElapsed() / 1e6);
        pulled = bytesRead() - before;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("title=%s\nartist=%s\nalbum=%s\npicture=%dx%d\n", qPrintable(last.title),
                qPrintable(last.artist), qPrintable(last.album), last.picture.width(), last.picture.height());
    std::printf("median_ms=%.2f min_ms=%.2f bytes_read=%lld file_bytes=%lld\n", ms[ms.size() / 2], ms.front(),
                pulled, QFile(args.at(1)).size());
    return 0;
}
