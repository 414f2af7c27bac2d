// supervisor-sim: stands in for the unit's supervisor on a desktop. It
// connects to frontview and drives the panel: interactively from the
// terminal, or from a step script (see stepscript.h).
#include "console.h"
#include "linefollower.h"
#include "mediafolder.h"
#include "scriptrunner.h"
#include "stepscript.h"
#include "supervisor.h"
#include "terminalkeys.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signal handler writes to index 1 and the event loop watches index 0. They are global because
// a handler is passed nothing but the signal number.
int gSignalFd[2] = {-1, -1};

// Runs in signal context, where Qt calls are not allowed but write() is. The byte wakes the
// notifier, and the real work happens in the event loop.
void onSignal(int)
{
    const char c = 1;
    (void)!write(gSignalFd[1], &c, 1);
}

// Ctrl-C and SIGTERM end the event loop, so the terminal is restored and
// the summary printed.
void quitOnSignals(QCoreApplication &app)
{
    // Without the pair no handler is installed, so both signals keep their default action and end
    // the program at once.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalFd) != 0)
        return;
    auto *n = new QSocketNotifier(gSignalFd[0], QSocketNotifier::Read, &app);
    // Both signals give 130, the code main() looks for once the event loop has ended.
    QObject::connect(n, &QSocketNotifier::activated, &app, [&app] { app.exit(130); });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    // Installed last, when the sockets and the notifier are ready to take the byte.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// Prints the reason and returns the exit code for bad usage, so main() can write "return
// fail(...)". The code 2 stays apart from the 1 of a failed script.
int fail(const QString &why)
{
    std::fprintf(stderr, "supervisor-sim: %s\n", why.toUtf8().constData());
    return 2;
}

QVector<supsim::Track> loadMedia(const QString &folder)
{
    QVector<supsim::Track> tracks;
    for (const QString &path : supsim::mediaFiles(folder)) {
        QString why;
        tracks.append(supsim::analyseTrack(path, &why));
        if (!why.isEmpty())
            std::fprintf(stderr, "supervisor-sim: %s: %s; using a 30 s stand-in\n", path.toUtf8().constData(),
                         why.toUtf8().constData());
    }
    return tracks;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("supervisor-sim"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral(
        "Stands in for the supervisor: connects to frontview and sends sources, keys and the USB player."));
    cli.addHelpOption();
    const QCommandLineOption hostOpt(QStringLiteral("host"), QStringLiteral("frontview address"),
                                     QStringLiteral("addr"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("frontview port (default $FRONTVIEW_PORT or 5000)"),
                                     QStringLiteral("port"));
    const QCommandLineOption mediaOpt(QStringLiteral("media"), QStringLiteral("folder the USB player walks"),
                                      QStringLiteral("dir"));
    const QCommandLineOption scriptOpt(QStringLiteral("script"), QStringLiteral("run this step file"),
                                       QStringLiteral("file"));
    const QCommandLineOption paceOpt(QStringLiteral("pace"), QStringLiteral("multiply every wait by this"),
                                     QStringLiteral("factor"), QStringLiteral("1"));
    const QCommandLineOption fitOpt(QStringLiteral("fit"), QStringLiteral("shorten the waits so the script takes at most this long"),
                                    QStringLiteral("seconds"));
    const QCommandLineOption loopOpt(QStringLiteral("loop"), QStringLiteral("run the script again and again"));
    const QCommandLineOption stayOpt(QStringLiteral("stay"), QStringLiteral("keep running after the script"));
    const QCommandLineOption sourceOpt(QStringLiteral("source"), QStringLiteral("source to start with: usb, aoe, radio"),
                                       QStringLiteral("name"));
    const QCommandLineOption stationOpt(QStringLiteral("station"), QStringLiteral("radio station sent on the radio source"),
                                        QStringLiteral("title|url"));
    const QCommandLineOption connectOpt(QStringLiteral("connect-timeout"), QStringLiteral("seconds to wait for frontview"),
                                        QStringLiteral("seconds"), QStringLiteral("20"));
    const QCommandLineOption seedOpt(QStringLiteral("seed"), QStringLiteral("shuffle seed"), QStringLiteral("n"),
                                     QStringLiteral("1"));
    const QCommandLineOption batchOpt(QStringLiteral("batch"), QStringLiteral("never read keys, even on a terminal"));
    const QCommandLineOption radioOpt(QStringLiteral("radio-commands"),
                                      QStringLiteral("follow the radio player's command log: a played URL switches to the radio"),
                                      QStringLiteral("file"));
    const QCommandLineOption checkOpt(QStringLiteral("check"), QStringLiteral("parse the script, print its length and exit"));
    cli.addOptions({hostOpt, portOpt, mediaOpt, scriptOpt, paceOpt, fitOpt, loopOpt, stayOpt, sourceOpt, stationOpt,
                    connectOpt, seedOpt, batchOpt, radioOpt, checkOpt});
    // Ends the program itself for --help and for unknown options, so the code below deals only
    // with the values.
    cli.process(app);

    supsim::Supervisor::Options opts;
    opts.host = cli.value(hostOpt);
    // The option wins over the environment variable, which wins over 5000. Whichever is used goes
    // through the same check below.
    const QString portText = cli.isSet(portOpt) ? cli.value(portOpt) : qEnvironmentVariable("FRONTVIEW_PORT", QStringLiteral("5000"));
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    // The upper limit matters because the number is cut to 16 bits below: 65537 would otherwise
    // turn into port 1.
    if (!ok || port == 0 || port > 65535)
        return fail(QStringLiteral("\"%1\" is not a port number").arg(portText));
    opts.port = quint16(port);
    opts.shuffleSeed = cli.value(seedOpt).toUInt();
    if (cli.isSet(stationOpt)) {
        const QString v = cli.value(stationOpt);
        // Splits at the first bar, so the URL may hold more of them: "a|b|c" gives title "a" and
        // URL "b|c".
        const int bar = v.indexOf(QLatin1Char('|'));
        if (bar < 0)
            return fail(QStringLiteral("--station wants \"title|url\""));
        opts.stationTitle = v.left(bar);
        opts.stationUrl = v.mid(bar + 1);
    }

    supsim::Script script;
    // Without --script the script stays empty, and the code below still works with it.
    if (cli.isSet(scriptOpt) && !supsim::loadScript(cli.value(scriptOpt), &script))
        return fail(script.error);
    double pace = cli.value(paceOpt).toDouble(&ok);
    if (!ok || pace <= 0)
        return fail(QStringLiteral("--pace wants a positive number"));
    if (cli.isSet(fitOpt)) {
        const double fit = cli.value(fitOpt).toDouble(&ok) * 1000.0;
        if (!ok || fit <= 0)
            return fail(QStringLiteral("--fit wants a positive number of seconds"));
        // Shortens but never stretches. With 120 s of waits, pace 1 and --fit 60, 120000 is more
        // than 60000, so pace becomes 0.5. A script without waits fails the test, so there is no
        // division by zero.
        if (script.totalWaitMs() * pace > fit)
            pace = fit / script.totalWaitMs();
    }
    // Comes after --pace and --fit are settled, so the printed length includes both, and before
    // any media is analysed or a connection is made.
    if (cli.isSet(checkOpt)) {
        std::printf("%d steps, %.1f s of waits at pace %.2f\n", script.steps.size(), script.totalWaitMs() * pace / 1000.0,
                    pace);
        return 0;
    }

    // -1 means that no source was asked for, -2 that the name is unknown; real sources are taken
    // to be 0 or more.
    int startSource = -1;
    if (cli.isSet(sourceOpt)) {
        const QString s = cli.value(sourceOpt);
        startSource = s == QLatin1String("usb") ? supsim::SrcUsbFront : s == QLatin1String("aoe") ? supsim::SrcAoe
                    : s == QLatin1String("radio") ? supsim::SrcRadio : -2;
        if (startSource == -2)
            return fail(QStringLiteral("unknown source \"%1\" (usb, aoe, radio)").arg(s));
    }

    if (cli.isSet(mediaOpt)) {
        // Runs sox on one file after another and blocks until all are done, so a large folder
        // delays the connection to frontview.
        opts.tracks = loadMedia(cli.value(mediaOpt));
        std::printf("supervisor-sim: %d media file(s) in %s\n", opts.tracks.size(), qPrintable(cli.value(mediaOpt)));
    }

    const int connectSeconds = cli.value(connectOpt).toInt(&ok);
    if (!ok || connectSeconds <= 0)
        return fail(QStringLiteral("--connect-timeout wants a positive number of seconds"));

    // Until here a signal simply ends the program, which suits the blocking media analysis above:
    // a handler that relies on the event loop would have no effect yet.
    quitOnSignals(app);
    const bool scripted = cli.isSet(scriptOpt);
    // A script and the keyboard exclude each other: with --script no keys are read, even on a
    // terminal.
    const bool interactive = !scripted && !cli.isSet(batchOpt) && supsim::TerminalKeys::available();

    supsim::Supervisor sup(opts);
    supsim::Console console(&sup, interactive);
    QObject::connect(&console, &supsim::Console::quitRequested, &app, [&app] { app.exit(0); });
    if (startSource >= 0)
        QObject::connect(&sup, &supsim::Supervisor::linkUp, &app, [&sup, startSource] {
            // Set only while no source is selected, so if the link comes up again, a source picked
            // in the meantime is kept.
            if (sup.source() == supsim::SrcNone)
                sup.selectSource(startSource);
        });

    // What the web page hands to the radio player, the supervisor hears of
    // and shows: the panel switches to the radio with the picked stream.
    if (cli.isSet(radioOpt)) {
        auto *follower = new supsim::LineFollower(cli.value(radioOpt), &app);
        QObject::connect(follower, &supsim::LineFollower::line, &sup, [&sup, &console](const QString &cmd) {
            // A line is either the word "stop", which is printed and leaves the panel's source
            // alone, or it is taken as the URL to play.
            if (cmd == QLatin1String("stop")) {
                console.print(QStringLiteral("radio player: stop"));
                return;
            }
            console.print(QStringLiteral("radio player: plays %1").arg(cmd));
            sup.selectSource(supsim::SrcRadio);
            sup.sendStation(QStringLiteral("Picked on the web page"), cmd);
        });
    }

    // Built in any case but started only with --script. Otherwise it never finishes, and the keys
    // or a signal end the program.
    supsim::ScriptRunner runner(&sup, script, pace, cli.isSet(loopOpt), connectSeconds * 1000);
    QObject::connect(&runner, &supsim::ScriptRunner::say, &console, &supsim::Console::print);
    const bool stay = cli.isSet(stayOpt);
    QObject::connect(&runner, &supsim::ScriptRunner::finished, &app, [&app, stay](bool good) {
        // With --stay a good script leaves the event loop running; a failed one still exits with
        // 1.
        if (!stay || !good)
            app.exit(good ? 0 : 1);
    });

    // Started after all the connections are made, so no linkUp or event is missed.
    sup.start();
    if (scripted)
        runner.start();
    // Gives 0 for the quit key or a good script, 1 for a failed script and 130 after a signal.
    int rc = app.exec();
    // A clean stop after a good script keeps the script's verdict.
    if (rc == 130 && scripted && runner.expectationsMissed() == 0 && stay)
        rc = 0;

    QStringList modes;
    // Walks the modes by number, so the names come out in that order and not in the order the
    // panel showed them.
    for (int m = 0; m < supsim::kModeCount; ++m)
        if (sup.modesSeen().contains(m))
            modes.append(supsim::modeName(m));
    // On a terminal the status line is still on the last row and is wiped first.
    std::printf("%ssupervisor-sim: %llu packets sent, %llu dropped while unlinked; panel modes seen: %s\n",
                interactive ? "\r\033[K" : "", static_cast<unsigned long long>(sup.packetsSent()),
                static_cast<unsigned long long>(sup.packetsDropped()),
                modes.isEmpty() ? "none" : qPrintable(modes.join(QLatin1Char(' '))));
    return rc;
}
