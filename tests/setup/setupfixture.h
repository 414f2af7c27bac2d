#ifndef SETUPFIXTURE_H
#define SETUPFIXTURE_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A throw-away unit: a fresh UNIT_ROOT, UNIT_NET_IF=lo and a fake `route`
// first in PATH. The environment is put back when the fixture goes.
class FakeUnit
{
public:
    FakeUnit();
    ~FakeUnit();

    bool isValid() const { return root.isValid(); }
    QString path(const QString &absolute) const { return root.path() + absolute; }

    void write(const QString &absolute, const QByteArray &bytes) const;
    QByteArray read(const QString &absolute) const;
    void remove(const QString &absolute) const;

    void writeNetworkXml(const QByteArray &bytes) const { write(networkXml, bytes); }
    QByteArray networkXmlBytes() const { return read(networkXml); }

    // What the fake `route` prints, and the argument lines it was run with.
    void setRouteOutput(const QByteArray &bytes) const;
    void removeRoute() const;
    QByteArray routeCalls() const;

    // An executable shell script at the given unit path.
    void writeScript(const QString &absolute, const QByteArray &body) const;

    static const QString networkXml;

private:
    QTemporaryDir root;
    QByteArray savedRoot, savedPath, savedInterface;
};

#endif // SETUPFIXTURE_H
