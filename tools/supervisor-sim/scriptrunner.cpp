/*
 * Plays a parsed script against the supervisor, one step after another, without blocking the event
 * loop. runSteps() runs steps until one has to wait; then a timer or an answer from the panel
 * calls it again. A wait resumes through waitTimer, an expectation through endExpect(), either
 * when the right mode is answered or when time runs out. Missed expectations are counted and don't
 * stop the script; they decide the verdict in finish().
 */
#include "scriptrunner.h"
#include "supervisor.h"

namespace supsim {

namespace {
const int kExpectPollMs = 150;
} // namespace

ScriptRunner::ScriptRunner(Supervisor *supervisor, const Script &s, double p, bool l, int connectMs,
                           QObject *parent)
    : QObject(parent)
    , sup(supervisor)
    , script(s)
    , pace(p)
    , loop(l)
    , connectTimeoutMs(connectMs)
{
    waitTimer.setSingleShot(true);
    connect(&waitTimer, &QTimer::timeout, this, &ScriptRunner::runSteps);
    expectPoll.setInterval(kExpectPollMs);
    connect(&expectPoll, &QTimer::timeout, this, &ScriptRunner::onExpectPoll);
    expectTimeout.setSingleShot(true);
    connect(&expectTimeout, &QTimer::timeout, this, &ScriptRunner::onExpectTimeout);
    connectTimer.setSingleShot(true);
    connect(&connectTimer, &QTimer::timeout, this, &ScriptRunner::onConnectTimeout);
    connect(sup, &Supervisor::modeAnswered, this, &ScriptRunner::onModeAnswered);
}

void ScriptRunner::start()
{
    if (sup->isConnected()) {
        started = true;
        // Goes through the event loop, so start() returns before the first step runs or finished()
        // can be emitted.
        QTimer::singleShot(0, this, &ScriptRunner::runSteps);
        return;
    }
    emit say(QStringLiteral("waiting for frontview at %1").arg(sup->endpoint()));
    connectTimer.start(connectTimeoutMs);
    connect(sup, &Supervisor::linkUp, this, [this] {
        // linkUp may come again after a lost link; the script must not be started a second time.
        if (started)
            return;
        started = true;
        connectTimer.stop();
        runSteps();
    });
}

void ScriptRunner::onConnectTimeout()
{
    if (started)
        return;
    // Also blocks a late linkUp, which would otherwise run the script after it was reported as
    // failed.
    started = true;
    emit say(QStringLiteral("tour: FAILED: no connection to frontview at %1 within %2 s")
                 .arg(sup->endpoint())
                 .arg(connectTimeoutMs / 1000));
    ++missed;
    emit finished(false);
}

void ScriptRunner::runSteps()
{
    while (!expecting && !waitTimer.isActive()) {
        if (next >= script.steps.size()) {
            // An empty script finishes even with loop set, as it would otherwise spin here
            // forever. Any other looping script never gets to finish().
            if (!loop || script.steps.isEmpty()) {
                finish();
                return;
            }
            next = 0;
        }
        // next moves on before the step runs, so a later call goes on with the following step.
        // False means that the step has started a wait.
        if (!runOne(script.steps.at(next++)))
            return;
    }
}

bool ScriptRunner::runOne(const Step &s)
{
    switch (s.kind) {
    case Step::Wait:
        // Only these waits are scaled: 2000 ms at pace 0.5 takes 1000 ms, while the timeout of an
        // expectation stays as written.
        waitTimer.start(int(s.value * pace));
        return false;
    case Step::Source:
        sup->selectSource(s.value);
        break;
    case Step::Key:
        sup->press(quint8(s.value));
        break;
    case Step::Turn:
        sup->turn(s.value);
        break;
    case Step::Expect:
        // Points into script.steps, so the steps must not change while an expectation is open.
        expecting = &s;
        expected.insert(s.value);
        expectClock.start();
        // Remembers the number of this first request, so that onModeAnswered() can drop answers to
        // earlier ones, which may show the mode from before the last step.
        expectSerial = sup->requestMode();
        expectPoll.start();
        expectTimeout.start(s.timeoutMs);
        return false;
    case Step::Station:
        sup->sendStation(s.text, s.text2);
        break;
    case Step::Aoe:
        sup->sendAoeStat(AoeStat(s.value));
        break;
    case Step::Disk:
        sup->sendDisk(s.value == 1);
        break;
    case Step::UpgradeStart:
        sup->sendUpgradeStart();
        break;
    case Step::UpgradeFail:
        sup->sendUpgradeFail();
        break;
    case Step::UpgradeMessage:
        sup->sendUpgradeMessage(s.text);
        break;
    case Step::DhcpDone:
        sup->sendDhcpDone();
        break;
    case Step::Meter:
        sup->setAmbientMeter(s.value == 1);
        break;
    case Step::Say:
        emit say(QStringLiteral("tour: %1").arg(s.text));
        break;
    case Step::Raw:
        sup->sendRaw(s.bytes);
        break;
    }
    return true;
}

void ScriptRunner::onExpectPoll()
{
    // Asks again because the panel may need time to change; one early answer would not show the
    // new mode.
    sup->requestMode();
}

void ScriptRunner::onModeAnswered(int mode, quint64 serial)
{
    // A wrong mode is not a miss yet: it is ignored, and polling goes on until the right one comes
    // or the timeout strikes.
    if (!expecting || serial < expectSerial || mode != expecting->value)
        return;
    reached.insert(mode);
    endExpect(true);
}

void ScriptRunner::onExpectTimeout()
{
    if (expecting)
        endExpect(false);
}

void ScriptRunner::endExpect(bool ok)
{
    const Step *s = expecting;
    // Cleared before runSteps() is called below, whose loop does not run while an expectation is
    // open; s keeps the step for the messages.
    expecting = nullptr;
    expectPoll.stop();
    expectTimeout.stop();
    if (ok) {
        ++met;
        emit say(QStringLiteral("tour: line %1: panel shows %2 (%3 ms)")
                     .arg(s->line)
                     .arg(modeName(s->value))
                     .arg(expectClock.elapsed()));
    } else {
        ++missed;
        // The last mode known, for the message only; a negative value is reported as "nothing".
        const int now = sup->panelMode();
        emit say(QStringLiteral("tour: line %1: MISSED: expected %2, panel answered %3 within %4 ms")
                     .arg(s->line)
                     .arg(modeName(s->value))
                     .arg(now < 0 ? QStringLiteral("nothing") : modeName(now))
                     .arg(s->timeoutMs));
    }
    runSteps();
}

void ScriptRunner::finish()
{
    QStringList names;
    for (int m = 0; m < kModeCount; ++m)
        if (reached.contains(m))
            names.append(modeName(m));
    // A script without expectations has nothing to miss and counts as good.
    const bool ok = missed == 0;
    emit say(QStringLiteral("tour: %1: %2 of %3 expectations met; screens reached: %4")
                 .arg(ok ? QStringLiteral("done") : QStringLiteral("FAILED"))
                 .arg(met)
                 .arg(met + missed)
                 .arg(names.isEmpty() ? QStringLiteral("none") : names.join(QLatin1Char(' '))));
    emit finished(ok);
}

} // namespace supsim
