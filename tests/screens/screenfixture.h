#ifndef SCREENFIXTURE_H
#define SCREENFIXTURE_H

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtMessageHandler>

class QLabel;
class QWidget;

// A fresh $UNIT_ROOT for one test case; files are named by their unit path.
class UnitRoot
{
public:
    UnitRoot();
    ~UnitRoot();

    QString path(const QString &unitFile) const;
    void write(const QString &unitFile, const QByteArray &content) const;
    QByteArray read(const QString &unitFile) const;
    void remove(const QString &unitFile) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
};

// Collects every diagnostic line while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;

private:
    QtMessageHandler m_previous;
};

// The picture a label holds, and a picture of the bundle, to compare them.
QImage labelPicture(const QWidget *label);
QImage bundlePicture(const QString &resource);

// The child widget of that object name; fails the test when it is missing.
template <typename T> T *child(QWidget *form, const char *name);

// True when the two colours differ by at most tolerance per channel.
bool sameColour(QRgb a, QRgb b, int tolerance = 3);

#include <QLabel>
#include <QTest>

template <typename T> T *child(QWidget *form, const char *name)
{
    T *w = form->findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qFatal("widget %s missing from %s", name, qPrintable(form->objectName()));
    return w;
}

#endif // SCREENFIXTURE_H
