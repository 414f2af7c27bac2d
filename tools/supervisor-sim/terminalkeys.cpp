/*
 * Turns bytes from standard input into named key signals on the Qt event loop. The constructor
 * switches the terminal mode and arms a socket notifier; each activation reads one chunk, decode()
 * splits it into names, and key() goes out once per name.
 */
#include "terminalkeys.h"

#include <QSocketNotifier>
#include <QStringList>
#include <cstring>
#include <unistd.h>

namespace supsim {

TerminalKeys::TerminalKeys(QObject *parent)
    : QObject(parent)
{
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios t = saved;
        t.c_lflag &= tcflag_t(~(ICANON | ECHO));
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        raw = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
    }
    notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminalKeys::onReadable);
}

TerminalKeys::~TerminalKeys()
{
    // Set only when the mode switch succeeded, so settings that were never read are not written
    // back.
    if (raw)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

bool TerminalKeys::available()
{
    return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

void TerminalKeys::onReadable()
{
    char buf[64];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    // At end of input the descriptor stays readable, and an enabled notifier would keep firing.
    if (n <= 0) {
        notifier->setEnabled(false);
        emit closed();
        return;
    }
    for (const QString &k : decode(QByteArray(buf, int(n))))
        emit key(k);
}

QStringList TerminalKeys::decode(const QByteArray &bytes)
{
    QStringList keys;
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '\x1b') {
            // Arrow keys arrive whole as ESC [ X (or ESC O X); a lone ESC is the key.
            if (i + 2 < bytes.size() && (bytes.at(i + 1) == '[' || bytes.at(i + 1) == 'O')) {
                static const char arrows[] = "ABCD";
                static const char *const names[] = {"up", "down", "right", "left"};
                const char *hit = strchr(arrows, bytes.at(i + 2));
                // strchr() also matches the terminating zero, so the *hit test keeps a zero byte
                // from indexing names[4]. ESC [ C gives offset 2, "right".
                keys.append(hit && *hit ? QLatin1String(names[hit - arrows]) : QLatin1String("unknown"));
                i += 2;
            } else {
                keys.append(QStringLiteral("esc"));
            }
        } else if (c == '\r' || c == '\n') {
            keys.append(QStringLiteral("enter"));
        } else if (c == '\x7f' || c == '\b') {
            keys.append(QStringLiteral("backspace"));
        } else {
            keys.append(QString(QLatin1Char(c)));
        }
    }
    return keys;
}

} // namespace supsim
