// Every reader on truncated and corrupted copies of every fixture: whatever
// the bytes, a reader must return, the front must send exactly one record,
// and a picture is either absent or 100 x 100.
#include "debug.h"
#include "qflacparser.h"
#include "qmp3parser.h"
#include "qoggparser.h"
#include "qtagparser.h"
#include "tagfixtures.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace fixtures;

namespace {

bool pictureOk(const QPixmap &p)
{
    return p.isNull() || p.size() == QSize(100, 100);
}

// Runs the front and each reader on the file; returns what went wrong, or
// an empty string.
QString readAll(const QString &file)
{
    QTagParser front;
    QSignalSpy spy(&front, &QTagParser::sgTagInfoUpdated);
    if (!front.setFile(file))
        return QStringLiteral("front could not open the file");
    if (spy.count() != 1)
        return QStringLiteral("front sent %1 records").arg(spy.count());
    if (!pictureOk(spy.at(0).at(0).value<TagInfomation>().picture))
        return QStringLiteral("front picture is not 100 x 100");
    if (!pictureOk(QMP3Parser(file, nullptr).GetPicture()))
        return QStringLiteral("ID3 picture is not 100 x 100");
    if (!pictureOk(QFLACparser(file, nullptr).GetPicture()))
        return QStringLiteral("FLAC picture is not 100 x 100");
    if (!QOggParser(file, nullptr).GetPicture().isNull())
        return QStringLiteral("Ogg reader produced a picture");
    return QString();
}

QList<qint64> sampleLengths(qint64 size)
{
    // Every length through the headers of the small fixtures, then an even
    // sample across the rest.
    const qint64 dense = qMin<qint64>(size, 1200);
    QList<qint64> lengths;
    for (qint64 n = 0; n <= dense; ++n)
        lengths << n;
    const qint64 step = qMax<qint64>(1, (size - dense) / 400);
    for (qint64 n = dense + step; n < size; n += step)
        lengths << n;
    lengths << size;
    return lengths;
}

} // namespace

class tst_TagsTruncation : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void truncated_data();
    void truncated();
    void corrupted_data();
    void corrupted();

  private:
    QTemporaryDir m_tmp;
};

void tst_TagsTruncation::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    QVERIFY2(!allFiles().isEmpty(), qPrintable(dir()));
    debugLevel = 5; // above every level: the loops would print millions of lines
}

void tst_TagsTruncation::truncated_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : allFiles())
        QTest::newRow(qPrintable(name)) << name;
}

void tst_TagsTruncation::truncated()
{
    QFETCH(QString, name);
    const QString file = m_tmp.filePath(name);
    QFile::remove(file);
    QVERIFY(QFile::copy(path(name), file));
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    const qint64 size = QFileInfo(file).size();

    QList<qint64> lengths = sampleLengths(size);
    std::reverse(lengths.begin(), lengths.end());
    for (qint64 length : lengths) {
        QVERIFY(QFile::resize(file, length));
        const QString fault = readAll(file);
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("length %1: %2").arg(length).arg(fault)));
    }
}

void tst_TagsTruncation::corrupted_data()
{
    truncated_data();
}

// Random bytes and extreme 32-bit values written over the head of the file,
// where the length fields live; a fixed seed keeps every run the same.
void tst_TagsTruncation::corrupted()
{
    QFETCH(QString, name);
    QFile in(path(name));
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray original = in.readAll();
    QVERIFY2(!original.isEmpty(), qPrintable(path(name) + QStringLiteral(" is empty")));
    const QString file = m_tmp.filePath(QStringLiteral("corrupt-") + name);
    QRandomGenerator random(quint32(qHash(name)));
    const quint32 extremes[] = {0xffffffffu, 0x7fffffffu, 0x80000000u, 0x00ffffffu, 0u, 0xfffffff8u};
    const int span = qMin(original.size(), 2048);

    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = original;
        const int edits = 1 + random.bounded(6);
        for (int e = 0; e < edits; ++e) {
            const int at = random.bounded(span);
            if (random.bounded(2) == 0 || at + 4 > bytes.size()) {
                bytes[at] = char(random.bounded(256));
            } else {
                const quint32 v = extremes[random.bounded(int(sizeof extremes / sizeof *extremes))];
                bytes.replace(at, 4, random.bounded(2) ? be32(v) : le32(v));
            }
        }
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        out.close();
        const QString fault = readAll(file);
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(fault)));
    }
}

QTEST_MAIN(tst_TagsTruncation)
#include "tst_tags_truncation.moc"
