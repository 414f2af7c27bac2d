// Files the panel rewrites are replaced as a whole: a writer that is killed
// mid-write, or that finds the disk full, leaves the old file as it was.
#include "atomicfile.h"
#include "debug.h"
#include "mainwindow.h"
#include "radiolistform.h"
#include "setupform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QByteArray kOldNetwork = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n"
                               "    <hwaddr>02:00:00:00:00:01</hwaddr>\n    <hostname>unit-a</hostname>\n"
                               "    <dhcp>no</dhcp>\n    <ip>10.0.0.2</ip>\n    <netmask>255.0.0.0</netmask>\n"
                               "    <gateway>10.0.0.1</gateway>\n    <dns1>10.0.0.1</dns1>\n"
                               "    <dns2>10.0.0.3</dns2>\n</config>\n";

const QByteArray kOldRadio = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n    <category>0</category>\n"
                             "    <channels>3</channels>\n    <url>http://127.0.0.1/a-station-with-a-long-name</url>\n"
                             "    <name>A station with a long name</name>\n    <enable>yes</enable>\n"
                             "    <prefix>demo</prefix>\n</config>\n";

// Yields a marker and not an empty array for a file that cannot be opened, so a lost file can
// never pass for an emptied one; the last check of the disk-full test relies on this.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The checks in here return from this helper alone: on a failure the test is marked as failed, but
// its caller runs on.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// Writes from this process may not grow a file beyond `bytes` while it
// lives: a write past it fails with EFBIG, as a full disk fails with ENOSPC.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        // The default action of SIGXFSZ ends the process. Ignored, the signal leaves write() to
        // return an error, which is what the writers have to cope with.
        oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit lim = saved;
        // Only the soft limit goes down; with the hard limit untouched the destructor may raise it
        // again without privileges. The limit holds for the whole process, so its scope should
        // cover little more than the writer's call.
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
    }

private:
    rlimit saved{};
    sighandler_t oldHandler;
};

// A writer of the panel: given the unit root, rewrites its file and says
// whether it succeeded.
using Writer = std::function<bool(const QString &root)>;

} // namespace
// Lets a Writer travel through a test data column; the macro has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Writer)

class tst_AtomicFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void replacesWholeAndKeepsMode();
    void keepsOldFileWhenDiskFull_data();
    void keepsOldFileWhenDiskFull();
    void keepsOldFileWhenKilledMidWrite();

private:
    QTemporaryDir *root = nullptr;
    QByteArray savedRoot;
    // Hidden files are listed as well, so a leftover temporary file shows even if its name starts
    // with a dot.
    QStringList entries(const QString &folder) const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }
};

void tst_AtomicFile::init()
{
    debugLevel = 5;
    root = new QTemporaryDir;
    QVERIFY(root->isValid());
    savedRoot = qgetenv("UNIT_ROOT");
    // The form and window writers ignore the root they are passed, so this variable is how the
    // test points them at the folder. It has to be set before they are constructed.
    qputenv("UNIT_ROOT", root->path().toLocal8Bit());
}

void tst_AtomicFile::cleanup()
{
    qputenv("UNIT_ROOT", savedRoot);
    delete root;
    root = nullptr;
}

void tst_AtomicFile::replacesWholeAndKeepsMode()
{
    const QString path = root->path() + "/conf.xml";
    writeAll(path, "old");
    // A mode unlike the usual 0644 or 0600 of a new file, so the check below passes only if the
    // old file's mode is carried over.
    QCOMPARE(chmod(QFile::encodeName(path).constData(), 0640), 0);
    // 21 bytes times 100 gives 2100, with a three-byte UTF-8 character in each line, so both a cut
    // and a text conversion on the way would show.
    const QByteArray next = QByteArray("<config>\xea\xb0\x80</config>\n").repeated(100);
    QString why;
    QVERIFY2(writeFileAtomically(path, next, &why), qPrintable(why));
    QCOMPARE(readAll(path), next);
    struct stat st{};
    QCOMPARE(stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    QCOMPARE(entries(root->path()), QStringList{"conf.xml"});
}

void tst_AtomicFile::keepsOldFileWhenDiskFull_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<Writer>("writer");

    QTest::newRow("helper") << "/opt/kestra/conf/any.xml" << QByteArray("<config>old</config>\n")
                            << Writer([](const QString &r) {
                                   return writeFileAtomically(r + "/opt/kestra/conf/any.xml",
                                                              QByteArray(4096, 'n'));
                               });
    QTest::newRow("network.xml") << "/opt/kestra/conf/network.xml" << kOldNetwork << Writer([](const QString &) {
        SetupForm form; // reads the old file, then writes it back whole
        return form.XMLwriteInfo();
    });
    QTest::newRow("oper_mode.xml") << "/opt/kestra/conf/oper_mode.xml"
                                   << QByteArray("<?xml version=\"1.0\"?>\n<config>\n    <type>usb</type>\n</config>\n")
                                   << Writer([](const QString &) {
                                          qputenv("FRONTVIEW_PORT", "0");
                                          MainWindow window;
                                          return window.XmlWriteOpermode(QStringLiteral("radio"));
                                      });
    QTest::newRow("radio.xml") << "/opt/kestra/conf/radio.xml" << kOldRadio << Writer([](const QString &) {
        RadioListForm form; // reads the old file, then writes it back whole
        return form.XMLwriteInfo();
    });
}

void tst_AtomicFile::keepsOldFileWhenDiskFull()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, old);
    QFETCH(Writer, writer);
    const QString path = root->path() + file;
    writeAll(path, old);
    bool ok = true;
    {
        FileSizeLimit full(64);
        ok = writer(root->path());
    }
    QVERIFY2(!ok, readAll(path).constData());
    QCOMPARE(readAll(path), old);
    // Just the original name may be left: a failed writer has to clear away its partial file too.
    QCOMPARE(entries(QFileInfo(path).absolutePath()), QStringList{QFileInfo(path).fileName()});
    // Once there is room again the same writer goes through.
    QVERIFY(writer(root->path()));
    QVERIFY(readAll(path) != QByteArray("<unreadable>"));
}

// A child writes a large file in steps and reports each step on a pipe; it
// is killed after a chosen step, well before the end, for several steps.
void tst_AtomicFile::keepsOldFileWhenKilledMidWrite()
{
    const QString path = root->path() + "/big.bin";
    const QByteArray old = "old content that must survive\n";
    const int steps = 64;
    const QByteArray block(256 * 1024, 'x');
    for (int killAfter : {0, 1, 7, 31, 62}) {
        writeAll(path, old);
        int progress[2];
        QCOMPARE(pipe(progress), 0);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        // The child must leave through _exit: a normal return would carry on with the test run in
        // a second process. The codes tell the failing step, and the parent prints the raw wait
        // status, so 3 appears as 768 (3 * 256).
        if (child == 0) {
            ::close(progress[0]);
            AtomicFile out(path);
            if (!out.open(QIODevice::WriteOnly))
                _exit(3);
            for (int i = 0; i < steps; ++i) {
                if (out.write(block) != block.size() || !out.flush())
                    _exit(4);
                char c = 's';
                if (::write(progress[1], &c, 1) != 1)
                    _exit(5);
            }
            out.commit();
            _exit(0);
        }
        ::close(progress[1]);
        char c;
        // Reads killAfter + 1 reports: one for 0, and 63 of the 64 for 62. With the parent's own
        // write end closed, a child that dies early makes read() return 0, so the check fails and
        // does not hang.
        for (int seen = 0; seen <= killAfter; ++seen)
            QCOMPARE(::read(progress[0], &c, 1), ssize_t(1));
        QCOMPARE(kill(child, SIGKILL), 0);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        ::close(progress[0]);
        QVERIFY2(WIFSIGNALED(status), qPrintable(QStringLiteral("child ended with %1 before the kill").arg(status)));
        // SIGKILL gives the child no chance to tidy up, so here the content alone is compared and
        // not the folder listing.
        QCOMPARE(readAll(path), old);
    }
}

QTEST_MAIN(tst_AtomicFile)
#include "tst_atomicfile.moc"
