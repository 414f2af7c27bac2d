/*
 * Starts the frontview binary with one command-line argument list per data row and checks its
 * standard error for text that must or must not appear. The rows pair the arguments with both
 * string lists; the test slot fetches a row, hands the arguments to the runner and searches the
 * captured text. Each row launches its own process with a fresh temporary directory, so no state
 * passes from row to row.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Runs the built program and reads what it prints at each threshold.
class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void threshold_data();
    void threshold();

private:
    QString run(const QStringList &args);
};

QString tst_Startup::run(const QStringList &args)
{
    // Declared before the process object, so it is destroyed after it and the directory outlives
    // the child.
    QTemporaryDir root;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("FRONTVIEW_PORT", "0");
    env.insert("UNIT_ROOT", root.path());
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("KESTRA_BIN_DIR") + "/frontview", args);
    // The text returned here lacks the banner that all rows require, so a failed start fails the
    // row and shows the reason.
    if (!p.waitForStarted(5000))
        return QStringLiteral("<did not start: %1>").arg(p.errorString());

    // The window is shown last; once the link is up (or a moment after the
    // banner at thresholds that hide it) everything of interest is out.
    QByteArray err;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 4000 && !err.contains("Tcp server On")) {
        p.waitForReadyRead(200);
        err += p.readAllStandardError();
        // The banner alone does not end the wait, since later lines may still follow it. Without
        // the banner the loop runs to 4000 ms.
        if (err.contains("Ticker updated") && t.elapsed() > 1500)
            break;
    }
    p.kill();
    p.waitForFinished(3000);
    err += p.readAllStandardError();
    return QString::fromUtf8(err);
}

void tst_Startup::threshold_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    const QString esc = QStringLiteral("\x1b");
    // Both %1 places receive the escape character, so the colour codes are matched too.
    const QString error = QStringLiteral("[ %1[35mERROR@frontview%1[0m ] Will be print 'ERROR MSG'").arg(esc);
    const QString warn = QStringLiteral("[ %1[34mWARN @frontview%1[0m ] Will be print 'WARNING MSG'").arg(esc);
    const QString info = QStringLiteral("[ %1[36mINFO @frontview%1[0m ] Will be print 'INFO MSG'").arg(esc);
    const QString verbose = QStringLiteral("\nWill be print 'VERBOSE MSG'\n");
    const QString dump = QStringLiteral("\nWill be print 'DUMP MSG'\n");
    const QString banner = QStringLiteral("**********************************\n frontview 1.0.1.6.1 Ticker updated\n "
                                          "********************************** \n");
    const QStringList all{banner, error, warn, info, verbose, dump};

    QTest::newRow("no argument") << QStringList{} << QStringList{banner, error} << QStringList{warn, info, verbose, dump};
    QTest::newRow("0") << QStringList{"0"} << all << QStringList{};
    QTest::newRow("9 clamps to 5") << QStringList{"9"} << QStringList{banner}
                                   << QStringList{error, warn, info, verbose, dump, "@frontview"};
    // Out-of-range input differs by side: -2 behaves like 0, while 9 hides even errors.
    QTest::newRow("-2 prints all") << QStringList{"-2"} << all << QStringList{};
    QTest::newRow("abc reads as 0") << QStringList{"abc"} << all << QStringList{};
    QTest::newRow("3") << QStringList{"3"} << QStringList{banner, error, warn} << QStringList{info, verbose, dump};
}

void tst_Startup::threshold()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    const QString out = run(args);
    for (const QString &s : present)
        QVERIFY2(out.contains(s), qPrintable(QStringLiteral("missing %1 in:\n%2").arg(s, out)));
    for (const QString &s : absent)
        QVERIFY2(!out.contains(s), qPrintable(QStringLiteral("unexpected %1 in:\n%2").arg(s, out)));
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
