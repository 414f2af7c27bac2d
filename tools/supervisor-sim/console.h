#ifndef SUPSIM_CONSOLE_H
#define SUPSIM_CONSOLE_H

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace supsim {

class Supervisor;
class TerminalKeys;

// What the person at the terminal sees and types: event lines, a live status
// line, and one key per action. Without a terminal only event lines are
// written, each with the seconds since start.
class Console : public QObject {
    Q_OBJECT
public:
    Console(Supervisor *supervisor, bool interactive, QObject *parent = nullptr);

    static QString helpLine();
    void print(const QString &line);

signals:
    void quitRequested();

private slots:
    void onKey(const QString &name);
    void redrawStatus();

private:
    QString statusText() const;

    Supervisor *sup;
    TerminalKeys *keys = nullptr;
    QTimer statusTimer;
    QElapsedTimer clock;
    int upgradeStep = 0;
};

} // namespace supsim

#endif
