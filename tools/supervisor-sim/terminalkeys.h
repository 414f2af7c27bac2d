#ifndef SUPSIM_TERMINALKEYS_H
#define SUPSIM_TERMINALKEYS_H

#include <QObject>
#include <termios.h>

class QSocketNotifier;

namespace supsim {

// Reads single key presses from the terminal on standard input. The
// terminal goes into non-canonical, no-echo mode while this object lives;
// Ctrl-C still raises SIGINT.
class TerminalKeys : public QObject {
    Q_OBJECT
public:
    explicit TerminalKeys(QObject *parent = nullptr);
    ~TerminalKeys() override;

    static bool available();
    bool isRaw() const { return raw; }

    // Key names: "left", "right", "up", "down", "enter", "esc", "backspace",
    // otherwise the character typed.
    static QStringList decode(const QByteArray &bytes);

signals:
    void key(const QString &name);
    void closed();

private slots:
    void onReadable();

private:
    QSocketNotifier *notifier = nullptr;
    termios saved{};
    bool raw = false;
};

} // namespace supsim

#endif
