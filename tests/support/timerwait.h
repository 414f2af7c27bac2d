// Waiting out the timers of the code under test, for checks that something
// did not happen. A fixed QTest::qWait can return before a timer armed
// earlier has fired when the machine is busy: its deadline passes while the
// test sleeps between two rounds of events. A timer of the test's own,
// armed now with a longer delay, fires only after every such timer.
#ifndef KESTRA_TIMERWAIT_H
#define KESTRA_TIMERWAIT_H

#include <QEventLoop>
#include <QTimer>

namespace kestra {

// Runs the event loop until a precise timer of ms, armed now, has fired;
// every timer due before it has fired by then, however late the machine runs.
inline void waitPastTimers(int ms)
{
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
}

} // namespace kestra

#endif
