#include "pictureflow.h"

#include <QtTest>

class tst_PictureFlow : public QObject
{
    Q_OBJECT

private slots:
    void reflectionBlend_data();
    void reflectionBlend();
    void reflectionKeepsPictureAbove();
    void setCenterIndexClampsAndStops();
    void moveEndsAtTarget();
    void moveTurnedBackKeepsCentre();
    void columnMappingPaintsWhatQtPaints_data();
    void columnMappingPaintsWhatQtPaints();
    void motionIsDrawnFastAndRestInFull();
};

// A 2 x 6 picture whose rows are the grey values below, on the background
// (0, 100, 200). The reflection is 6 - 6/3 = 4 rows; row y mirrors picture
// row 5 - y.
static QImage greyRows()
{
    const int values[6] = {10, 60, 110, 160, 210, 250};
    QImage img(2, 6, QImage::Format_RGB32);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 2; ++x)
            img.setPixel(x, y, qRgb(values[y], values[y], values[y]));
    return img;
}

void tst_PictureFlow::reflectionBlend_data()
{
    QTest::addColumn<int>("effect");
    QTest::addColumn<int>("row");
    QTest::addColumn<QRgb>("expected");

    // faint: factors 40, 28 (30 rounded down to a multiple of 4), 20, 0 (10 is too faint)
    QTest::newRow("faint row 0, f 40") << 3 << 0 << qRgb(39, 123, 207);
    QTest::newRow("faint row 1, f 28") << 3 << 1 << qRgb(22, 112, 201);
    QTest::newRow("faint row 2, f 20") << 3 << 2 << qRgb(12, 104, 196);
    QTest::newRow("faint row 3, f 0 is background") << 3 << 3 << qRgb(0, 100, 200);
    // plain keeps the usual half-strength start: f 128
    QTest::newRow("plain row 0, f 128") << 1 << 0 << qRgb(125, 175, 225);
}

void tst_PictureFlow::reflectionBlend()
{
    QFETCH(int, effect);
    QFETCH(int, row);
    QFETCH(QRgb, expected);

    const QImage surface = PictureFlow::makeSurface(greyRows(), QSize(2, 6), QColor(0, 100, 200),
                                                    PictureFlow::ReflectionEffect(effect));
    QCOMPARE(surface.size(), QSize(2, 10));
    for (int x = 0; x < 2; ++x)
        QCOMPARE(surface.pixel(x, 6 + row), expected);
}

void tst_PictureFlow::reflectionKeepsPictureAbove()
{
    const QImage src = greyRows();
    const QImage surface = PictureFlow::makeSurface(src, QSize(2, 6), Qt::black, PictureFlow::FaintReflection);
    for (int y = 0; y < 6; ++y)
        QCOMPARE(surface.pixel(1, y), src.pixel(1, y));
    const QImage none = PictureFlow::makeSurface(src, QSize(2, 6), Qt::black, PictureFlow::NoReflection);
    QCOMPARE(none.size(), QSize(2, 6));
}

void tst_PictureFlow::setCenterIndexClampsAndStops()
{
    PictureFlow flow;
    for (int i = 0; i < 5; ++i)
        flow.addSlide(greyRows());
    flow.showNext();
    QCOMPARE(flow.animationDirection(), 1);

    flow.setCenterIndex(9);
    QCOMPARE(flow.centerIndex(), 4);
    QVERIFY(!flow.isAnimating());
    flow.setCenterIndex(-3);
    QCOMPARE(flow.centerIndex(), 0);
}

void tst_PictureFlow::moveEndsAtTarget()
{
    PictureFlow flow;
    flow.resize(320, 240);
    for (int i = 0; i < 5; ++i)
        flow.addSlide(greyRows());
    QSignalSpy centres(&flow, &PictureFlow::centerIndexChanged);
    flow.showNext();
    flow.showNext();
    QCOMPARE(flow.animationTarget(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!flow.isAnimating(), 3000);
    QCOMPARE(flow.centerIndex(), 2);
    // the centre passes each slide on the way
    QCOMPARE(centres.count(), 2);
    QCOMPARE(centres.at(0).at(0).toInt(), 1);
}

void tst_PictureFlow::moveTurnedBackKeepsCentre()
{
    PictureFlow flow;
    for (int i = 0; i < 5; ++i)
        flow.addSlide(greyRows());
    flow.setCenterIndex(2);
    QSignalSpy centres(&flow, &PictureFlow::centerIndexChanged);
    flow.showNext();
    QTest::qWait(100); // two or so of the six frames to slide 3, well short of it
    QVERIFY(flow.isAnimating());
    flow.showPrevious();
    QCOMPARE(flow.GetFocusIndex(), 2);
    QCOMPARE(flow.animationDirection(), -1);
    QTRY_VERIFY_WITH_TIMEOUT(!flow.isAnimating(), 3000);
    QCOMPARE(flow.centerIndex(), 2);
    QCOMPARE(centres.count(), 0);
}

// A picture whose every texel differs from its neighbours, so a sample
// taken a little off shows.
static QImage busyPicture(int seed)
{
    QImage img(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb((x * 37 + y * 11 + seed * 50) & 255, (x * x + y * 3) & 255, ((x ^ y) * 9 + seed) & 255));
    return img;
}

void tst_PictureFlow::columnMappingPaintsWhatQtPaints_data()
{
    QTest::addColumn<int>("frames");
    QTest::newRow("at rest") << 0;
    QTest::newRow("turning, 2 frames in") << 2;
    QTest::newRow("turning, 6 frames in") << 6;
    QTest::newRow("turning, 10 frames in") << 10;
}

void tst_PictureFlow::columnMappingPaintsWhatQtPaints()
{
    QFETCH(int, frames);
    PictureFlow flow;
    flow.resize(320, 240);
    flow.setSlideSize(QSize(100, 100));
    flow.setReflectionEffect(PictureFlow::FaintReflection);
    for (int i = 0; i < 5; ++i)
        flow.addSlide(busyPicture(i));
    flow.setCenterIndex(2);
    flow.showNext();
    // Stepped by hand, so both pictures show one position.
    QTimer *clock = flow.findChild<QTimer *>();
    QVERIFY(clock);
    clock->stop();
    for (int i = 0; i < frames; ++i)
        QMetaObject::invokeMethod(&flow, "animationStep", Qt::DirectConnection);

    flow.setSlideMapping(PictureFlow::QtMapping);
    const QImage want = flow.grab().toImage().convertToFormat(QImage::Format_RGB32);
    flow.setSlideMapping(PictureFlow::ColumnMapping);
    const QImage got = flow.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(got.size(), want.size());

    int lit = 0;
    int differing = 0;
    int worst = 0;
    for (int y = 0; y < want.height(); ++y) {
        for (int x = 0; x < want.width(); ++x) {
            const QRgb a = want.pixel(x, y);
            const QRgb b = got.pixel(x, y);
            lit += a != qRgb(0, 0, 0);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            differing += d != 0;
            worst = std::max(worst, d);
        }
    }
    QVERIFY2(lit > 320 * 240 / 5, qPrintable(QStringLiteral("only %1 pixels drawn").arg(lit)));
    // A sample on a rounding edge may come out one step off, no more.
    QVERIFY2(worst <= 1, qPrintable(QStringLiteral("a pixel differs by %1").arg(worst)));
    QVERIFY2(differing <= lit / 200, qPrintable(QStringLiteral("%1 of %2 pixels differ").arg(differing).arg(lit)));
}

// The menu's set-up, on busy pictures, centred on slide 2.
static void setUpMenuLike(PictureFlow *flow)
{
    flow->resize(320, 240);
    flow->setSlideSize(QSize(100, 100));
    flow->setReflectionEffect(PictureFlow::FaintReflection);
    for (int i = 0; i < 5; ++i)
        flow->addSlide(busyPicture(i));
    flow->setCenterIndex(2);
}

static QImage shot(PictureFlow *flow)
{
    return flow->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void tst_PictureFlow::motionIsDrawnFastAndRestInFull()
{
    PictureFlow flow;
    setUpMenuLike(&flow);
    flow.showNext();
    // Stepped by hand while the timer runs: no event loop turns in between.
    for (int i = 0; i < 2; ++i)
        QMetaObject::invokeMethod(&flow, "animationStep", Qt::DirectConnection);
    QVERIFY(flow.isAnimating());
    const QImage fast = shot(&flow);
    QVERIFY(flow.lastFrameWasFast());

    // Qt's drawing of the same position, with the timer held.
    QTimer *clock = flow.findChild<QTimer *>();
    QVERIFY(clock);
    clock->stop();
    const QImage full = shot(&flow);
    QVERIFY(!flow.lastFrameWasFast());
    QVERIFY(fast != full);

    // The same outlines, but for their edge pixels, and the same darkening
    // of the side slides, but for the sampling.
    const QRgb bg = qRgb(0, 0, 0);
    int litBoth = 0, litOne = 0;
    qint64 sumFast = 0, sumFull = 0;
    for (int y = 0; y < full.height(); ++y) {
        for (int x = 0; x < full.width(); ++x) {
            const QRgb a = fast.pixel(x, y);
            const QRgb b = full.pixel(x, y);
            if ((a != bg) != (b != bg)) {
                ++litOne;
            } else if (a != bg) {
                ++litBoth;
                sumFast += qRed(a) + qGreen(a) + qBlue(a);
                sumFull += qRed(b) + qGreen(b) + qBlue(b);
            }
        }
    }
    QVERIFY2(litBoth > 320 * 240 / 5, qPrintable(QStringLiteral("only %1 pixels drawn").arg(litBoth)));
    QVERIFY2(litOne <= litBoth / 30, qPrintable(QStringLiteral("%1 of %2 pixels lit in one only").arg(litOne).arg(litBoth)));
    QVERIFY2(std::abs(sumFast - sumFull) <= sumFull / 20,
             qPrintable(QStringLiteral("brightness %1 against %2").arg(sumFast).arg(sumFull)));

    // The frame that ends the turn is the one at rest, in full.
    clock->start();
    for (int i = 0; i < 50 && clock->isActive(); ++i)
        QMetaObject::invokeMethod(&flow, "animationStep", Qt::DirectConnection);
    QVERIFY(!flow.isAnimating());
    const QImage end = shot(&flow);
    QVERIFY(!flow.lastFrameWasFast());
    PictureFlow still;
    setUpMenuLike(&still);
    still.setCenterIndex(3);
    QCOMPARE(end, shot(&still));
}

QTEST_MAIN(tst_PictureFlow)
#include "tst_pictureflow.moc"
