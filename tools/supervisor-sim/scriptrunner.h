#ifndef SUPSIM_SCRIPTRUNNER_H
#define SUPSIM_SCRIPTRUNNER_H

#include "stepscript.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>

namespace supsim {

class Supervisor;

// Plays a step script against the panel. Waits are scaled by the pace;
// "expect" steps ask the panel for its mode until it answers with the
// expected one or the step's time runs out (a miss is reported and the
// script goes on, so one tour shows every fault).
class ScriptRunner : public QObject {
    Q_OBJECT
public:
    ScriptRunner(Supervisor *supervisor, const Script &script, double pace, bool loop, int connectTimeoutMs,
                 QObject *parent = nullptr);

    void start();
    int expectationsMet() const { return met; }
    int expectationsMissed() const { return missed; }
    QSet<int> expectedModes() const { return expected; }
    QSet<int> reachedModes() const { return reached; }

signals:
    void say(const QString &text);
    void finished(bool ok);

private slots:
    void runSteps();
    void onModeAnswered(int mode, quint64 serial);
    void onExpectPoll();
    void onExpectTimeout();
    void onConnectTimeout();

private:
    bool runOne(const Step &step);  // false: the step waits for something
    void endExpect(bool ok);
    void finish();

    Supervisor *sup;
    Script script;
    double pace;
    bool loop;
    int connectTimeoutMs;
    int next = 0;
    bool started = false;
    QTimer waitTimer;
    QTimer expectPoll;
    QTimer expectTimeout;
    QTimer connectTimer;
    QElapsedTimer expectClock;
    const Step *expecting = nullptr;
    quint64 expectSerial = 0;
    int met = 0;
    int missed = 0;
    QSet<int> expected;
    QSet<int> reached;
};

} // namespace supsim

#endif
