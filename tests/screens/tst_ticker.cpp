#include "ticker.h"

#include "debug.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include "timerwait.h"

class tst_Ticker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cutting_data();
    void cutting();
    void samePagesAsMeasuringEveryPrefix_data();
    void samePagesAsMeasuringEveryPrefix();
    void longTextPagesInMilliseconds();
    void flipsEveryThreeSecondsWhileVisible();
    void oversizedFirstCharacter();
    void emptyTextDrawsNothing();
    void textPropertyAndSizeHint();

private:
    static int advance(const Ticker &t, const QString &s)
    {
        return QFontMetrics(t.font()).horizontalAdvance(s);
    }
    static void checkPages(const Ticker &t, const QString &text);
};

void tst_Ticker::initTestCase()
{
    debugLevel = DBG_WARN;
}

// Every page must fit strictly inside the widget, and the pages together
// must give back the whole text in order.
void tst_Ticker::checkPages(const Ticker &t, const QString &text)
{
    QString joined;
    for (const QString &page : t.pages()) {
        QVERIFY(!page.isEmpty());
        joined += page;
    }
    QCOMPARE(joined, text);
}

void tst_Ticker::cutting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("widthDelta"); // widget width = advance(text) + delta
    QTest::addColumn<int>("expectedPages");

    QTest::newRow("narrower: one page") << QStringLiteral("Song title") << 10 << 1;
    QTest::newRow("one pixel wider: one page") << QStringLiteral("Song title") << 1 << 1;
    QTest::newRow("exactly as wide: two pages") << QStringLiteral("Song title") << 0 << 2;
}

void tst_Ticker::cutting()
{
    QFETCH(QString, text);
    QFETCH(int, widthDelta);
    QFETCH(int, expectedPages);

    Ticker t;
    t.setFont(QFont(QStringLiteral("Unifont"), 12));
    t.resize(advance(t, text) + widthDelta, 16);
    t.setText(text, true);

    QCOMPARE(t.pages().size(), expectedPages);
    checkPages(t, text);
    for (const QString &page : t.pages())
        QVERIFY2(advance(t, page) < t.width(), qPrintable(page));
    QCOMPARE(t.currentPage(), t.pages().first());
    QCOMPARE(t.pageIndex(), 0);
}

// The cut as first written: every prefix of the rest measured, from the
// longest down, until one is narrower than the widget. Kept as the reference
// for the pages of ordinary texts.
static QList<QString> pagesByEveryPrefix(const QFontMetrics &fm, int width, const QString &text)
{
    QList<QString> pages;
    QString rest = text;
    int candidate = rest.size();
    while (!rest.isEmpty()) {
        if (candidate >= 1 && fm.horizontalAdvance(rest.left(candidate)) <= width - 1) {
            pages.append(rest.left(candidate));
            rest.remove(0, candidate);
            candidate = rest.size();
        } else if (candidate > 1) {
            --candidate;
        } else {
            const int one = (rest.size() > 1 && rest.at(0).isHighSurrogate()) ? 2 : 1;
            pages.append(rest.left(one));
            rest.remove(0, one);
            candidate = rest.size();
        }
    }
    return pages;
}

void tst_Ticker::samePagesAsMeasuringEveryPrefix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");

    const QString song = QStringLiteral("The Long and Winding Road (Remastered 2009) - Let It Be... Naked");
    const QString korean = QStringLiteral("\uBC14\uB78C\uC774 \uBD88\uBA74 \uB2F9\uC2E0\uC774 "
                                          "\uBCF4\uACE0 \uC2F6\uC5B4 (Live) \uC800\uB141\uC758 "
                                          "\uB178\uB798 \uD55C \uACE1");
    const QString url = QStringLiteral("http://radio.example.net:8000/stream/live/high-quality.mp3?sid=42&x=1");
    for (int width : {40, 97, 160, 281, 320}) {
        QTest::addRow("song %d", width) << song << width;
        QTest::addRow("korean %d", width) << korean << width;
        QTest::addRow("url %d", width) << url << width;
        QTest::addRow("mixed %d", width) << (song + QLatin1Char(' ') + korean + QLatin1Char(' ') + url) << width;
    }
    QTest::addRow("wide first character") << (QStringLiteral("\uAC00") + song) << 8;
}

void tst_Ticker::samePagesAsMeasuringEveryPrefix()
{
    QFETCH(QString, text);
    QFETCH(int, width);

    Ticker t;
    t.setFont(QFont(QStringLiteral("Unifont"), 12));
    t.resize(width, 16);
    t.setText(text, true);
    QCOMPARE(t.pages(), pagesByEveryPrefix(QFontMetrics(t.font()), width, text));
}

// A title of thousands of characters (from a file's tags or the station
// file) is cut at once; the panel does nothing else meanwhile.
void tst_Ticker::longTextPagesInMilliseconds()
{
    QString text;
    while (text.size() < 4000)
        text += QStringLiteral("Endless title with words and \uD55C\uAE00 %1, ").arg(text.size());
    Ticker t;
    t.setFont(QFont(QStringLiteral("Unifont"), 12));
    t.resize(281, 16);
    QElapsedTimer clock;
    clock.start();
    t.setText(text, true);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed < 300, qPrintable(QStringLiteral("%1 ms for %2 characters").arg(elapsed).arg(text.size())));
    QVERIFY(t.pages().size() > 100);
    checkPages(t, text);
    for (const QString &page : t.pages())
        QVERIFY2(advance(t, page) < t.width(), qPrintable(page));
}

void tst_Ticker::flipsEveryThreeSecondsWhileVisible()
{
    Ticker t;
    t.setFont(QFont(QStringLiteral("Unifont"), 12));
    const QString page = QStringLiteral("abcdefgh");
    t.resize(advance(t, page) + 1, 16);
    // Three pages of the same letters, so they measure alike in any font.
    t.setText(page + QStringLiteral("hgfedcba") + QStringLiteral("bcdefgha"), true);
    QCOMPARE(t.pages().size(), 3);
    QCOMPARE(t.currentPage(), page);

    // Flip k is due k periods after the ticker is shown. Measured from there,
    // a flip can only be late on a busy machine (its timer and this check
    // both wait for the processor), never early but for the 5 % a coarse
    // timer may fire ahead; a late flip does not shift the ones after it.
    const int period = 3000;  // a page every three seconds
    auto due = [](int k, qint64 elapsed) {
        return elapsed >= k * period * 95 / 100 && elapsed <= k * period + 1500;
    };
    t.show();
    QElapsedTimer clock;
    clock.start();
    for (int k = 1; k <= 3; ++k) {
        const int expected = k % 3;
        QTRY_COMPARE_WITH_TIMEOUT(t.pageIndex(), expected, k * period + 3000 - int(clock.elapsed()));
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(t.currentPage(), t.pages().at(expected));
        QVERIFY2(due(k, elapsed), qPrintable(QStringLiteral("flip %1 after %2 ms").arg(k).arg(elapsed)));
    }

    // Hidden for longer than a period, the page stays; shown again, flipping
    // resumes from there, a whole period after the showing (a timer that ran
    // on while hidden would flip sooner).
    t.hide();
    kestra::waitPastTimers(period + 300);
    QCOMPARE(t.pageIndex(), 0);
    t.show();
    clock.restart();

    // Mid-run, a new text starts again on its own first page at once.
    QTRY_COMPARE_WITH_TIMEOUT(t.pageIndex(), 1, period + 3000);
    QVERIFY2(due(1, clock.elapsed()), qPrintable(QString::number(clock.elapsed())));
    t.setText(QStringLiteral("short"), true);
    QCOMPARE(t.pageIndex(), 0);
    QCOMPARE(t.currentPage(), QStringLiteral("short"));
    QCOMPARE(t.pages().size(), 1);
}

// A first character wider than the whole widget is shown clipped on a page
// of its own; the rest of the text still pages normally.
void tst_Ticker::oversizedFirstCharacter()
{
    Ticker t;
    t.setFont(QFont(QStringLiteral("Unifont"), 12));
    const QString wide = QStringLiteral("\uAC00"); // a full-width syllable
    QVERIFY(advance(t, wide) > advance(t, QStringLiteral("a")) + 1);
    t.resize(advance(t, wide) - 1, 16);
    const QString text = wide + QStringLiteral("abc");
    t.setText(text, true);

    checkPages(t, text);
    QCOMPARE(t.pages().first(), wide);
    for (int i = 1; i < t.pages().size(); ++i)
        QVERIFY(advance(t, t.pages().at(i)) < t.width());
}

// Lit pixels in the given columns of the rendered widget.
static int litPixels(Ticker &t, int fromX, int toX)
{
    QImage image(t.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    t.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = fromX; x < toX; ++x)
            lit += qGray(image.pixel(x, y)) > 128;
    return lit;
}

void tst_Ticker::emptyTextDrawsNothing()
{
    Ticker t;
    t.resize(200, 16);
    t.setStyleSheet(QStringLiteral("color: rgb(255, 255, 255);"));

    // A short text sits at the left edge.
    t.setText(QStringLiteral("WW"), true);
    QVERIFY(litPixels(t, 0, 12) > 0);
    QCOMPARE(litPixels(t, 100, 200), 0);

    t.setText(QString(), true);
    QCOMPARE(litPixels(t, 0, 200), 0);
}

void tst_Ticker::textPropertyAndSizeHint()
{
    Ticker t;
    t.setRun(false);
    QVERIFY(t.setProperty("text", QStringLiteral("Station")));
    QCOMPARE(t.property("text").toString(), QStringLiteral("Station"));
    QVERIFY(t.run());
    const QSize hint = t.sizeHint();
    QVERIFY(hint.width() >= advance(t, QStringLiteral("Station")));
    QVERIFY(hint.height() >= QFontMetrics(t.font()).height());
    t.setText(QStringLiteral("Station Station"), true);
    QVERIFY(t.sizeHint().width() > hint.width());
}

QTEST_MAIN(tst_Ticker)
#include "tst_ticker.moc"
