#include "setupfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

const QString FakeUnit::networkXml = QStringLiteral("/opt/kestra/conf/network.xml");

namespace {
// $0 is the script's own path, so the files are route.calls and route.out in /fakebin. Each run
// adds one line of arguments. Without route.out nothing is printed.
const char kRouteScript[] = "#!/bin/sh\n"
                            "printf '%s\\n' \"$*\" >> \"$0.calls\"\n"
                            "cat \"$0.out\" 2>/dev/null\n";
}

FakeUnit::FakeUnit()
    : savedRoot(qgetenv("UNIT_ROOT")), savedPath(qgetenv("PATH")),
      savedInterface(qgetenv("UNIT_NET_IF"))
{
    writeScript(QStringLiteral("/fakebin/route"), kRouteScript);
    qputenv("UNIT_ROOT", root.path().toLocal8Bit());
    qputenv("UNIT_NET_IF", "lo");
    // The old PATH stays behind the fake folder because the script itself needs cat.
    qputenv("PATH", path(QStringLiteral("/fakebin")).toLocal8Bit() + ':' + savedPath);
}

FakeUnit::~FakeUnit()
{
    // Runs before the members are destroyed, so UNIT_ROOT stops pointing at the folder before it
    // is deleted.
    qputenv("UNIT_ROOT", savedRoot);
    qputenv("PATH", savedPath);
    qputenv("UNIT_NET_IF", savedInterface);
}

void FakeUnit::write(const QString &absolute, const QByteArray &bytes) const
{
    const QString file = path(absolute);
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    // A fixture that cannot be written in full ends the whole test program.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        qFatal("cannot write fixture %s: %s", qPrintable(file), qPrintable(out.errorString()));
}

QByteArray FakeUnit::read(const QString &absolute) const
{
    QFile in(path(absolute));
    // A missing file reads as empty, just like an existing empty one.
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

void FakeUnit::remove(const QString &absolute) const
{
    const QString target = path(absolute);
    if (QFileInfo(target).isDir())
        QDir(target).removeRecursively();
    else
        QFile::remove(target);
}

void FakeUnit::setRouteOutput(const QByteArray &bytes) const
{
    write(QStringLiteral("/fakebin/route.out"), bytes);
}

void FakeUnit::removeRoute() const
{
    remove(QStringLiteral("/fakebin/route"));
    // Without the system folders too, or the machine's own route would answer.
    qputenv("PATH", path(QStringLiteral("/fakebin")).toLocal8Bit());
}

QByteArray FakeUnit::routeCalls() const
{
    return read(QStringLiteral("/fakebin/route.calls"));
}

void FakeUnit::writeScript(const QString &absolute, const QByteArray &body) const
{
    write(absolute, body);
    // The file must exist first, as write() sets no execute permission.
    QFile::setPermissions(path(absolute), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                              | QFileDevice::ExeGroup);
}
