/*
 * Checks which title and address IRForm puts in its two tickers, either read from radio.xml or
 * handed over through showIRInfo(). RadioInfoFromXML() is given the unit path and not the
 * temporary one, so a UnitRoot has to be in place before the call. The table test reads two files
 * in turn into one form, which shows that a value the second file lacks leaves the earlier text
 * standing.
 */
#include "debug.h"
#include "irform.h"
#include "screenfixture.h"
#include "ticker.h"

#include <QtTest>

namespace {
const QString kRadio = QStringLiteral("/opt/kestra/conf/radio.xml");

// The url stands before the name here, an order the reader depends on, as the row with the two
// swapped shows.
QByteArray radioFile(const QByteArray &url, const QByteArray &name)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n    <category>0</category>\n"
           "    <channels>2</channels>\n    <url>" +
           url + "</url>\n    <name>" + name +
           "</name>\n    <enable>yes</enable>\n    <prefix>kr</prefix>\n</config>\n";
}
} // namespace

class tst_IRForm : public QObject
{
    Q_OBJECT

private slots:
    void init() { debugLevel = DBG_WARN; }
    void entryShowsStoredStation();
    void supervisorInfoReplacesIt();
    void storedValues_data();
    void storedValues();
    void longTitlePages();
};

static QImage stateImage(IRForm &f)
{
    return labelPicture(child<QLabel>(&f, "lbI_PlayState"));
}

void tst_IRForm::entryShowsStoredStation()
{
    UnitRoot root;
    // Two blanks between the words: the ticker is expected to show just one.
    root.write(kRadio, radioFile("http://radio.example/jazz", "Jazz  Radio"));
    IRForm form;
    form.showPlay();
    // What the main window does on entry:
    form.initLevel();
    form.showStop();
    form.RadioInfoFromXML(kRadio);
    QCOMPARE(form.titleTicker()->text(), QStringLiteral("Jazz Radio"));
    QCOMPARE(form.urlTicker()->text(), QStringLiteral("http://radio.example/jazz"));
    QCOMPARE(stateImage(form), bundlePicture(QStringLiteral(":/Tessera/image/play_state/stop.png")));
}

void tst_IRForm::supervisorInfoReplacesIt()
{
    UnitRoot root;
    root.write(kRadio, radioFile("http://radio.example/jazz", "Jazz Radio"));
    IRForm form;
    form.showStop();
    form.RadioInfoFromXML(kRadio);
    form.showIRInfo(QStringLiteral("Now: Blue in Green"), QStringLiteral("http://relay.example/j"));
    form.showPlay();
    QCOMPARE(form.titleTicker()->text(), QStringLiteral("Now: Blue in Green"));
    QCOMPARE(form.urlTicker()->text(), QStringLiteral("http://relay.example/j"));
    QCOMPARE(stateImage(form), bundlePicture(QStringLiteral(":/Tessera/image/play_state/play.png")));
}

// Starting from title "Old" and address "old://", what a second file shows.
void tst_IRForm::storedValues_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("url");

    QTest::newRow("empty name keeps the title") << radioFile("http://new.example", "") << "Old"
                                                << "http://new.example";
    QTest::newRow("blank url keeps the address") << radioFile("   ", "New") << "New"
                                                 << "old://";
    // The scan is over once the name has been read, so the address behind it is missed and the old
    // one stays.
    QTest::newRow("url after name is not read")
        << QByteArray("<config><name>New</name><url>http://late.example</url></config>") << "New"
        << "old://";
    QTest::newRow("not xml") << QByteArray("garbage <<<") << "Old"
                             << "old://";
    // The closing tag of entry stops the scan although config goes on: the url inside is taken,
    // the name after it is not.
    QTest::newRow("end of entry ends the scan")
        << QByteArray("<config><entry><url>http://a.example</url></entry><name>Late</name></config>") << "Old"
        << "http://a.example";
}

void tst_IRForm::storedValues()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, title);
    QFETCH(QString, url);

    UnitRoot root;
    root.write(kRadio, radioFile("old://", "Old"));
    IRForm form;
    form.RadioInfoFromXML(kRadio);
    root.write(kRadio, file);
    form.RadioInfoFromXML(kRadio);
    QCOMPARE(form.titleTicker()->text(), title);
    QCOMPARE(form.urlTicker()->text(), url);

    // A missing file must change nothing, so the title still has to be the one from the second
    // read, whichever row is running.
    root.remove(kRadio);
    form.RadioInfoFromXML(kRadio);
    QCOMPARE(form.titleTicker()->text(), title);
}

void tst_IRForm::longTitlePages()
{
    IRForm form;
    form.showIRInfo(QStringLiteral("A station title that is far too long for the panel"),
                    QStringLiteral("http://x.example"));
    // The long title needs several pages in a ticker 230 wide, while the short address fits on
    // one.
    QVERIFY(form.titleTicker()->pages().size() > 1);
    QCOMPARE(form.titleTicker()->width(), 230);
    QCOMPARE(form.urlTicker()->pages().size(), 1);
}

QTEST_MAIN(tst_IRForm)
#include "tst_irform.moc"
