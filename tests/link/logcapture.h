/*
 * Diverts Qt's global message handler into one static list while an object lives, so tests can
 * search the log.
 */
#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

#include <QStringList>
#include <QtGlobal>

// Collects every Qt debug line while alive (DPRINTF goes through qDebug).
class LogCapture
{
public:
    // The list outlives the object, so leftovers must go; a nested capture would also empty the
    // outer one's lines.
    LogCapture() { previous = qInstallMessageHandler(&LogCapture::handler); lines().clear(); }
    ~LogCapture() { qInstallMessageHandler(previous); }

    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    bool contains(const QString &text) const
    {
        for (const QString &l : lines())
            if (l.contains(text))
                return true;
        return false;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg) { lines() << msg; }
    QtMessageHandler previous = nullptr;
};

#endif // LOGCAPTURE_H
