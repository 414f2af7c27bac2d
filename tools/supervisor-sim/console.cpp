/*
 * Shows the supervisor's events on the terminal and turns key presses into calls on it. Events
 * arrive through print(), which also keeps a status line below them; a timer redraws that line
 * every 250 ms so the play position and level move. Keys go from TerminalKeys to onKey(), which
 * looks them up in one table. The keys pointer doubles as the mode switch: while it is null there
 * is no status line, and events get a time stamp instead.
 */
#include "console.h"
#include "supervisor.h"
#include "terminalkeys.h"

#include <QFileInfo>
#include <cstdio>

namespace supsim {

namespace {

// One action per key; the arrows turn the encoder.
struct Binding {
    // Compared with case, so "o" and "O" are different keys.
    const char *key;
    enum { Press, Turn, Source, Disk, UpStart, UpMsg, UpFail, Ask, Help, Quit } what;
    // Its meaning depends on what: a key code, perhaps with kLongPress, for Press, a direction for
    // Turn, a source for Source. The other actions ignore it and hold 0.
    int value;
};

const Binding kBindings[] = {
    {"left", Binding::Turn, -1},       {"up", Binding::Turn, -1},
    {"right", Binding::Turn, 1},       {"down", Binding::Turn, 1},
    {"enter", Binding::Press, KeySelect}, {"esc", Binding::Press, KeyEsc},
    {"backspace", Binding::Press, KeyEsc}, {"m", Binding::Press, KeySelect | kLongPress},
    {" ", Binding::Press, KeyPlayPause}, {"p", Binding::Press, KeyPlayPause},
    {"s", Binding::Press, KeyStop},     {"n", Binding::Press, KeyNext},
    {"b", Binding::Press, KeyPrev},     {"o", Binding::Press, KeyMode},
    {"O", Binding::Press, KeyMode | kLongPress}, {"1", Binding::Source, SrcUsbFront},
    {"2", Binding::Source, SrcAoe},     {"3", Binding::Source, SrcRadio},
    {"0", Binding::Source, SrcNone},    {"d", Binding::Disk, 0},
    {"u", Binding::UpStart, 0},
    {"U", Binding::UpMsg, 0},           {"f", Binding::UpFail, 0},
    {"r", Binding::Ask, 0},             {"h", Binding::Help, 0},
    {"?", Binding::Help, 0},            {"q", Binding::Quit, 0},
};

QString meter(quint8 level)
{
    int lit = 0;
    // Counts up to the highest set bit, so gaps below it are lit too: 0x07 and 0x05 both give 3
    // filled and 5 empty blocks.
    while (lit < 8 && (level >> lit))
        ++lit;
    return QString(lit, QChar(0x25AE)) + QString(8 - lit, QChar(0x25AF));
}

} // namespace

Console::Console(Supervisor *supervisor, bool interactive, QObject *parent)
    : QObject(parent)
    , sup(supervisor)
{
    // Runs before the signal is connected, because print() reads it for the time stamps.
    clock.start();
    connect(sup, &Supervisor::event, this, &Console::print);
    // Leaving here keeps keys null, which print() and redrawStatus() take to mean that there is no
    // terminal.
    if (!interactive)
        return;
    keys = new TerminalKeys(this);
    connect(keys, &TerminalKeys::key, this, &Console::onKey);
    connect(keys, &TerminalKeys::closed, this, &Console::quitRequested);
    statusTimer.setInterval(250);
    connect(&statusTimer, &QTimer::timeout, this, &Console::redrawStatus);
    statusTimer.start();
    print(helpLine());
}

QString Console::helpLine()
{
    return QStringLiteral("keys: \u2190\u2192 turn  Enter select  Esc back  m menu  Space play/pause  s stop  "
                          "n/b next/prev  o repeat  O shuffle  1/2/3 USB/net/radio  d disk  u/U/f upgrade  r mode  q quit");
}

void Console::print(const QString &line)
{
    if (keys) {
        // Wipes the status line, writes the event in its place and ends the line; the status is
        // then drawn again on the line below.
        std::printf("\r\033[K%s\n", line.toUtf8().constData());
        redrawStatus();
    } else {
        std::printf("[%7.1fs] %s\n", clock.elapsed() / 1000.0, line.toUtf8().constData());
    }
    std::fflush(stdout);
}

void Console::onKey(const QString &name)
{
    for (const Binding &b : kBindings) {
        if (name != QLatin1String(b.key))
            continue;
        switch (b.what) {
        case Binding::Press:
            sup->press(quint8(b.value));
            break;
        case Binding::Turn:
            sup->turn(b.value);
            break;
        case Binding::Source:
            sup->selectSource(b.value);
            break;
        case Binding::Disk:
            sup->sendDisk(!sup->diskReady());
            break;
        case Binding::UpStart:
            upgradeStep = 0;
            sup->sendUpgradeStart();
            print(QStringLiteral("upgrade: start"));
            break;
        case Binding::UpMsg:
            // Each press adds 25 and stops at 100; the start key sets it back to 0.
            upgradeStep = qMin(100, upgradeStep + 25);
            sup->sendUpgradeMessage(QStringLiteral("Writing firmware %1%").arg(upgradeStep));
            break;
        case Binding::UpFail:
            sup->sendUpgradeFail();
            print(QStringLiteral("upgrade: failed (overlay removed)"));
            break;
        case Binding::Ask:
            sup->requestMode();
            break;
        case Binding::Help:
            print(helpLine());
            break;
        case Binding::Quit:
            emit quitRequested();
            break;
        }
        // The first match ends the search. A key that isn't in the table falls out of the loop and
        // does nothing.
        return;
    }
}

QString Console::statusText() const
{
    QString src;
    switch (sup->source()) {
    case SrcUsbFront: {
        const UsbPlayer &p = sup->player();
        const Track *t = p.track();
        // Whole seconds, split below into minutes and seconds: 125000 ms is 125 s, shown as 02:05.
        const int s = p.positionMs() / 1000;
        src = QStringLiteral("USB %1 %2 %3:%4")
                  .arg(p.state() == UsbPlayer::Playing ? QStringLiteral("\u25B6")
                       : p.state() == UsbPlayer::Paused ? QStringLiteral("\u2016")
                                                        : QStringLiteral("\u25A0"))
                  .arg(t ? QFileInfo(t->path).fileName().left(28) : QStringLiteral("(no files)"))
                  .arg(s / 60, 2, 10, QLatin1Char('0'))
                  .arg(s % 60, 2, 10, QLatin1Char('0'));
        src += QLatin1Char(' ') + meter(p.lastLevel());
        break;
    }
    case SrcAoe:
        src = QStringLiteral("network audio");
        break;
    case SrcRadio:
        src = QStringLiteral("internet radio");
        break;
    default:
        src = QStringLiteral("no source");
    }
    const int m = sup->panelMode();
    // All three texts go into one arg() call, so a percent sign from a file name in src isn't
    // taken for a place marker.
    return QStringLiteral("[%1] %2 | panel: %3 | h help")
        .arg(sup->isConnected() ? QStringLiteral("linked") : QStringLiteral("connecting"), src,
             m < 0 ? QStringLiteral("?") : modeName(m));
}

void Console::redrawStatus()
{
    if (!keys)
        return;
    // No newline, so the next carriage return can overwrite this line; without the flush it could
    // sit in the buffer unseen.
    std::printf("\r\033[K%s", statusText().toUtf8().constData());
    std::fflush(stdout);
}

} // namespace supsim
