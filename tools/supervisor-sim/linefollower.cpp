/*
 * Polls a text file every 250 ms, reads what was added past the last offset and emits it as
 * trimmed, non-empty lines.
 */
#include "linefollower.h"

namespace supsim {

namespace {
const int kPollMs = 250;
} // namespace

LineFollower::LineFollower(const QString &file, QObject *parent)
    : QObject(parent)
    , path(file)
{
    QFile f(path);
    offset = f.exists() ? f.size() : 0;
    connect(&timer, &QTimer::timeout, this, &LineFollower::poll);
    timer.start(kPollMs);
}

void LineFollower::poll()
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    if (f.size() < offset) {  // truncated or replaced: start over
        offset = 0;
        partial.clear();
    }
    if (!f.seek(offset))
        return;
    const QByteArray fresh = f.readAll();
    offset += fresh.size();
    partial += fresh;
    int nl;
    // Takes out complete lines only; an unfinished tail stays in partial until a later poll brings
    // its newline.
    while ((nl = partial.indexOf('\n')) >= 0) {
        const QString text = QString::fromUtf8(partial.left(nl)).trimmed();
        partial.remove(0, nl + 1);
        if (!text.isEmpty())
            emit line(text);
    }
}

} // namespace supsim
