/*
 * Runs one set of level checks against the player, network and radio screens, then checks the
 * drawn colours on the player alone. Each segment has two labels: the plain one stays shown, and
 * the one ending in _2 is shown over it when the segment is lit. A row sets two levels in turn, so
 * segments must also go out again.
 */
#include "aoeform.h"
#include "debug.h"
#include "irform.h"
#include "mp3_lcd.h"
#include "screenfixture.h"

#include <QtTest>

#include <memory>

// The meter rule is shared by three screens; each row runs it on one.
class tst_LevelMeter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { debugLevel = DBG_WARN; }
    void levels_data();
    void levels();
    void renderedSegments();

private:
    static std::unique_ptr<QWidget> makeScreen(const QString &kind);
    static void setLevel(QWidget *screen, unsigned char level);
};

std::unique_ptr<QWidget> tst_LevelMeter::makeScreen(const QString &kind)
{
    if (kind == QLatin1String("player"))
        return std::make_unique<mp3_lcd>();
    if (kind == QLatin1String("network"))
        return std::make_unique<AOEForm>();
    // Any other name ends up here, so a misspelt row would test the radio screen without notice.
    return std::make_unique<IRForm>();
}

void tst_LevelMeter::setLevel(QWidget *screen, unsigned char level)
{
    // The screens are held as plain QWidget, so the method is called by name. The argument type
    // has to match the declared one, or the call returns false and the check fails.
    QVERIFY(QMetaObject::invokeMethod(screen, "showLevel", Q_ARG(unsigned char, level)));
}

void tst_LevelMeter::levels_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("lit");

    for (const QString &screen :
         {QStringLiteral("player"), QStringLiteral("network"), QStringLiteral("radio")}) {
        const QByteArray s = screen.toLatin1();
        QTest::newRow((s + ": 0 after 8").constData()) << screen << 8 << 0 << 0;
        QTest::newRow((s + ": 3 after 7").constData()) << screen << 7 << 3 << 3;
        // 9 is beyond the eight segments, so the meter must stay at 5.
        QTest::newRow((s + ": 9 ignored").constData()) << screen << 5 << 9 << 5;
        QTest::newRow((s + ": 8 after 0").constData()) << screen << 0 << 8 << 8;
    }
}

void tst_LevelMeter::levels()
{
    QFETCH(QString, screen);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, lit);

    std::unique_ptr<QWidget> form = makeScreen(screen);
    QVERIFY(QMetaObject::invokeMethod(form.get(), "initLevel"));
    setLevel(form.get(), static_cast<unsigned char>(first));
    setLevel(form.get(), static_cast<unsigned char>(second));

    for (int seg = 1; seg <= 8; ++seg) {
        const QByteArray on = "lbLevel" + QByteArray::number(seg) + "_2";
        const QByteArray off = "lbLevel" + QByteArray::number(seg);
        // For 3 after 7, segments 1 to 3 stay lit and 4 to 7 must be hidden again.
        QCOMPARE(!child<QLabel>(form.get(), on.constData())->isHidden(), seg <= lit);
        QVERIFY2(!child<QLabel>(form.get(), off.constData())->isHidden(), off.constData());
    }
}

// On the player, segments 1..3 show their opaque ON colour and segment 4
// only the faint OFF bar over the background.
void tst_LevelMeter::renderedSegments()
{
    mp3_lcd screen;
    screen.initLevel();
    screen.showLevel(3);
    const QImage page = screen.grab().toImage();
    const QRgb cyan = qRgb(197, 231, 228);
    // Left edges, 35 pixels apart; segment 1 is sampled at (21 + 16, 75 + 7) = (37, 82).
    const int xs[] = {21, 56, 91, 126, 161, 196, 231, 266};
    for (int seg = 0; seg < 8; ++seg) {
        const QRgb centre = page.pixel(xs[seg] + 16, 75 + 7);
        QVERIFY2(sameColour(centre, cyan) == (seg < 3),
                 qPrintable(QStringLiteral("segment %1: %2").arg(seg + 1).arg(centre, 8, 16)));
    }

    screen.showLevel(8);
    // At full level the last two segments have colours of their own, so they are checked apart
    // from the cyan ones.
    const QImage full = screen.grab().toImage();
    QVERIFY(sameColour(full.pixel(231 + 16, 82), qRgb(252, 210, 39)));
    QVERIFY(sameColour(full.pixel(266 + 16, 82), qRgb(255, 0, 0)));
}

QTEST_MAIN(tst_LevelMeter)
#include "tst_levelmeter.moc"
