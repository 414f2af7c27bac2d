// Renders every registered scene (or those named) offscreen to PNG files.
#include "shotscene.h"

#include "debug.h"
#include "mainwindow.h"
#include "pictureflow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QStateMachine>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <map>
#include <memory>
#include <string>

namespace {

// The map keeps scenes sorted by name, which sets both the order of rendering and the order of the
// usage list. A repeated name is only noted here, and main() refuses to render while there is one.
struct Registry {
    std::map<std::string, ShotFunction> scenes;
    QStringList duplicates;
};

// The function-local static is built on the first call, so registerShot() can be called from
// static initialisers of other source files, whatever order those run in.
Registry &registry()
{
    static Registry r;
    return r;
}

// Runs the event loop for about ms milliseconds. Being a do-while, it handles pending events once
// even for pump(0), and a slow handler can make it overrun.
void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (t.elapsed() < ms);
}

// One scene's private world: a temporary unit root and a window of its own. open() must succeed
// before anything else is called, since win is null until then.
class Scene : public ShotContext
{
public:
    bool open(QString *error)
    {
        if (!root.isValid()) {
            *error = QStringLiteral("cannot make a unit root: ") + root.errorString();
            return false;
        }
        // These are set before the window is built, so they are in place for whatever its
        // constructor starts. They are process-wide, and each scene's open() replaces the previous
        // root.
        qputenv("UNIT_ROOT", root.path().toUtf8());
        qputenv("FRONTVIEW_PORT", "0");
        QDir().mkpath(root.path() + QStringLiteral("/opt/kestra/conf"));
        win.reset(new MainWindow);
        win->show();
        QElapsedTimer t;
        t.start();
        // A state machine starts asynchronously and reports running only once events are
        // processed, hence the loop with its 3 s limit.
        while (!win->machine()->isRunning() && t.elapsed() < 3000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!win->machine()->isRunning()) {
            *error = QStringLiteral("the state machine did not start");
            return false;
        }
        return true;
    }

    void packets(const char *hex) override
    {
        QByteArray text(hex);
        text.replace(' ', QByteArray());
        win->stackBuff(QByteArray::fromHex(text));
    }

    void packet(int cmd, const QByteArray &data) override
    {
        QByteArray pkt;
        // The header is two 16-bit fields, low byte first: command, then data length. With 300
        // bytes of data (0x012C) the length goes out as 2C 01. Data must stay within 65535 bytes
        // to fit.
        pkt.append(char(cmd & 0xff)).append(char((cmd >> 8) & 0xff));
        pkt.append(char(data.size() & 0xff)).append(char((data.size() >> 8) & 0xff));
        win->stackBuff(pkt + data);
    }

    void unitFile(const QString &unitPath, const QByteArray &content) override
    {
        // The path is joined without a separator, so unitPath must begin with a slash.
        const QString path = root.path() + unitPath;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
            QTextStream(stderr) << "frontview-shots: cannot write " << path << ": " << f.errorString() << "\n";
    }

    void wait(int ms) override { pump(ms); }

    void waitForCarousel() override
    {
        PictureFlow *flow = win->findChild<PictureFlow *>();
        QElapsedTimer t;
        t.start();
        // Returns at once when there is no carousel or it is already still.
        while (flow && flow->isAnimating() && t.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        if (flow && flow->isAnimating())
            QTextStream(stderr) << "frontview-shots: the carousel was still moving after 20 s\n";
    }

    void carouselFrames(int frames) override
    {
        PictureFlow *flow = win->findChild<PictureFlow *>();
        QTimer *clock = flow ? flow->findChild<QTimer *>() : nullptr;
        if (!clock) {
            QTextStream(stderr) << "frontview-shots: no carousel clock to stop\n";
            return;
        }
        // With the clock stopped, the steps come from the loop below. Each direct call finishes
        // before the next, so the number of steps doesn't depend on the machine's speed.
        clock->stop();
        for (int i = 0; i < frames; ++i)
            QMetaObject::invokeMethod(flow, "animationStep", Qt::DirectConnection);
    }
    MainWindow *window() override { return win.get(); }
    void setSubject(QWidget *widget) override { subject = widget; }

    void takeAtOnce() override { settle = false; }

    // Grabs the subject if a scene set one, otherwise the whole window. The subject is a plain
    // pointer, so that widget must still exist here.
    QPixmap render()
    {
        if (settle)
            pump(50); // let pending paints and polish settle
        return subject ? subject->grab() : win->grab();
    }

private:
    // Declared before win, so destroyed after it: the directory outlives the window that uses it.
    QTemporaryDir root;
    std::unique_ptr<MainWindow> win;
    QWidget *subject = nullptr;
    bool settle = true;
};

} // namespace

// emplace() keeps the first function under a name. The constant result lets a call initialise a
// variable.
bool registerShot(const char *name, ShotFunction fn)
{
    Registry &r = registry();
    if (!r.scenes.emplace(name, fn).second)
        r.duplicates << QLatin1String(name);
    return true;
}

int main(int argc, char **argv)
{
    // Must precede QApplication, which picks its platform when constructed. A value set by the
    // caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    debugLevel = DBG_ERROR;
    QTextStream err(stderr);

    const QStringList args = QApplication::arguments();
    if ((args.size() == 4 || args.size() == 6) && args.at(1) == QLatin1String("--compare"))
        return compareShots(args.at(2), args.at(3), args.size() == 6 ? args.at(4).toInt() : 0,
                            args.size() == 6 ? args.at(5).toDouble() : 0.0);
    if (args.size() < 2 || args.at(1).startsWith(QLatin1Char('-'))) {
        err << "usage: frontview-shots DIR [SCENE...]\n       frontview-shots --compare DIR_A DIR_B [STEP PERCENT]\nscenes:";
        for (const auto &s : registry().scenes)
            err << " " << s.first.c_str();
        err << "\n";
        return 2;
    }
    if (!registry().duplicates.isEmpty()) {
        err << "frontview-shots: scene names used twice: " << registry().duplicates.join(QStringLiteral(", "))
            << "\n";
        return 2;
    }
    const QString outDir = args.at(1);
    if (!QDir().mkpath(outDir)) {
        err << "frontview-shots: cannot create " << outDir << "\n";
        return 1;
    }
    QStringList wanted = args.mid(2);
    for (const QString &w : wanted) {
        // All names are checked before the first scene is drawn, so a mistyped one leaves no
        // partial set of pictures.
        if (registry().scenes.find(w.toStdString()) == registry().scenes.end()) {
            err << "frontview-shots: no scene named " << w << "\n";
            return 2;
        }
    }

    int failures = 0;
    for (const auto &entry : registry().scenes) {
        const QString name = QString::fromStdString(entry.first);
        if (!wanted.isEmpty() && !wanted.contains(name))
            continue;
        Scene scene;
        QString error;
        if (!scene.open(&error)) {
            err << "frontview-shots: " << name << ": " << error << "\n";
            ++failures;
            continue;
        }
        entry.second(scene);
        const QString file = outDir + QLatin1Char('/') + name + QStringLiteral(".png");
        const QPixmap picture = scene.render();
        if (picture.isNull() || !picture.save(file, "PNG")) {
            err << "frontview-shots: " << name << ": cannot write " << file << "\n";
            ++failures;
            continue;
        }
        QTextStream(stdout) << file << "\n";
    }
    return failures == 0 ? 0 : 1;
}
