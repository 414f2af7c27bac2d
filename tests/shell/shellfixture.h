#ifndef SHELLFIXTURE_H
#define SHELLFIXTURE_H

#include "debug.h"
#include "mainwindow.h"
#include "menuform.h"

#include <QDir>
#include <QFile>
#include <QStateMachine>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// A main window on a free port and a fresh unit root holding two stations,
// driven by supervisor packets written as hex.
struct ShellFixture {
    QTemporaryDir root;
    std::unique_ptr<MainWindow> window;

    bool start()
    {
        if (!root.isValid())
            return false;
        qputenv("UNIT_ROOT", root.path().toUtf8());
        qputenv("FRONTVIEW_PORT", "0");
        QDir().mkpath(conf(QString()));
        writeFile(conf("radio.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n    <category>1</category>\n"
                  "    <channels>0</channels>\n    <url>http://one.example/stream</url>\n"
                  "    <name>One</name>\n    <enable>yes</enable>\n    <prefix>xx</prefix>\n</config>\n");
        writeFile(conf("user_channels.xml"),
                  "<config><channels>"
                  "<entry><title>One</title><url>http://one.example/stream</url></entry>"
                  "<entry><title>Two</title><url>http://two.example/stream</url></entry>"
                  "</channels></config>\n");
        window.reset(new MainWindow);
        // the machine starts from the event loop
        return QTest::qWaitFor([this] { return window->machine()->isRunning(); }, 3000);
    }

    QString conf(const QString &name) const { return root.path() + QStringLiteral("/opt/kestra/conf/") + name; }

    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile f(path);
        QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(f.errorString()));
        f.write(content);
    }

    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A step is a packet in hex, or "menu=N" to centre the menu as a screen would.
    void step(const QString &s)
    {
        if (s.startsWith(QLatin1String("menu="))) {
            menu()->setCurrentIdx(MENUIDX(s.mid(5).toInt()));
            return;
        }
        window->stackBuff(QByteArray::fromHex(s.toLatin1()));
    }

    void steps(const QStringList &list)
    {
        for (const QString &s : list)
            step(s);
    }

    MenuForm *menu() const { return window->findChild<MenuForm *>(QStringLiteral("wg_Menu")); }

    template <class T = QWidget>
    T *widget(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }

    // The screen now shown; "logo" when none is, several joined by "+".
    QString visibleScreen() const
    {
        QStringList shown;
        for (const char *name : {"wg_USB", "wg_IR", "wg_AOE", "wg_Setting", "wg_Menu", "wg_NetBGM", "wg_IRList"})
            if (!widget(name)->isHidden())
                shown << QLatin1String(name);
        return shown.isEmpty() ? QStringLiteral("logo") : shown.join(QLatin1Char('+'));
    }
};

#endif // SHELLFIXTURE_H
