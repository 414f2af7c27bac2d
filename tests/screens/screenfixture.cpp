/*
 * Gives the screen tests a temporary unit root for their files, a collector of Qt messages and
 * helpers to compare pictures. UnitRoot points UNIT_ROOT at its folder while it lives and then
 * puts the former value back, so it has to exist before a form reads its files. LogCapture gathers
 * into one list shared by the whole program, so captures must not be nested.
 */
#include "screenfixture.h"

#include "debug.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>

UnitRoot::UnitRoot()
    : m_previous(qgetenv("UNIT_ROOT"))
{
    if (!m_dir.isValid())
        qFatal("no temporary unit root: %s", qPrintable(m_dir.errorString()));
    qputenv("UNIT_ROOT", m_dir.path().toUtf8());
}

UnitRoot::~UnitRoot()
{
    qputenv("UNIT_ROOT", m_previous);
}

QString UnitRoot::path(const QString &unitFile) const
{
    return m_dir.path() + unitFile;
}

void UnitRoot::write(const QString &unitFile, const QByteArray &content) const
{
    const QString file = path(unitFile);
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        qFatal("cannot write %s: %s", qPrintable(file), qPrintable(f.errorString()));
}

QByteArray UnitRoot::read(const QString &unitFile) const
{
    QFile f(path(unitFile));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void UnitRoot::remove(const QString &unitFile) const
{
    QFile::remove(path(unitFile));
}

namespace {
QStringList *g_lines = nullptr;

void collect(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    if (g_lines)
        g_lines->append(msg);
}
} // namespace

LogCapture::LogCapture()
{
    delete g_lines;
    g_lines = new QStringList;
    m_previous = qInstallMessageHandler(collect);
}

LogCapture::~LogCapture()
{
    // The handler goes back first, so that no message can reach collect() while the list is being
    // deleted.
    qInstallMessageHandler(m_previous);
    delete g_lines;
    g_lines = nullptr;
}

QStringList LogCapture::lines() const
{
    return g_lines ? *g_lines : QStringList();
}

QImage labelPicture(const QWidget *label)
{
    const auto *l = qobject_cast<const QLabel *>(label);
    if (!l || l->pixmap(Qt::ReturnByValue).isNull())
        return QImage();
    // Both picture helpers convert to the same format, so that comparing two images is about their
    // pixels and not about how each was stored.
    return l->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage bundlePicture(const QString &resource)
{
    QImage image(resource);
    if (image.isNull())
        qFatal("picture %s missing from the bundle", qPrintable(resource));
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool sameColour(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
           qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}
