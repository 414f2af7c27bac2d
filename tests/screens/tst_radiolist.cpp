/*
 * Checks the radio station list against files the tests write under a UnitRoot folder. The tests
 * write radio.xml, usually with a preset and a user station file, and then open the form through
 * enter(), which reads the files, fills the view and puts the cursor on the stored station.
 * Presets take the first rows and user stations follow, so a row below prefixCount() is a channel
 * of category 0, and a later row is a channel of category 1 counted from prefixCount(). The
 * results are read from the view's titles, the current row, the signal count and the contents of
 * radio.xml.
 */
#include "debug.h"
#include "radiolistform.h"
#include "screenfixture.h"

#include <QListView>
#include <QSignalSpy>
#include <QtTest>

namespace {
const QString kRadio = QStringLiteral("/opt/kestra/conf/radio.xml");
const QString kUser = QStringLiteral("/opt/kestra/conf/user_channels.xml");

QString presetFile(const QString &prefix)
{
    return QStringLiteral("/opt/kestra/conf/prefix_channels_") + prefix + QStringLiteral(".xml");
}

// The layout is the one select_action() is expected to write in pickingWritesRadioXml(). The url,
// name and enable values are fixed old ones, so a rewritten file can be told from an untouched
// one.
QByteArray radioFile(int category, int channel, const QByteArray &prefix = "kr")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n    <category>" +
           QByteArray::number(category) + "</category>\n    <channels>" + QByteArray::number(channel) +
           "</channels>\n    <url>http://old.example</url>\n    <name>Old</name>\n"
           "    <enable>no</enable>\n    <prefix>" +
           prefix + "</prefix>\n</config>\n";
}

QByteArray entry(const QByteArray &title, const QByteArray &url)
{
    QByteArray e = "    <entry>\n";
    // A null argument leaves its element out, while an empty but non-null one still writes an
    // empty element. stationFile() passes null to make entries with only a title or only a url.
    if (!title.isNull())
        e += "      <title>" + title + "</title>\n";
    if (!url.isNull())
        e += "      <url>" + url + "</url>\n";
    return e + "    </entry>\n";
}

// count complete stations named <stem>1.., with broken entries in between.
QByteArray stationFile(const QByteArray &stem, int count)
{
    QByteArray body = "<?xml version=\"1.0\"?>\n<config>\n  <channels>\n";
    for (int i = 1; i <= count; ++i) {
        body += entry(stem + QByteArray::number(i), "http://" + stem + QByteArray::number(i) + ".example/s");
        // The broken entries come once, after station 2, so a count below 2 gives none. They must
        // not use up a channel: with count 5 the file holds eight entries but five stations, and
        // the third station is still channel 2.
        if (i == 2) {
            body += entry("only a title", QByteArray());
            body += entry(QByteArray(), "http://only-url.example");
            body += entry("  ", "http://blank-title.example");
        }
    }
    return body + "  </channels>\n</config>\n";
}
} // namespace

class tst_RadioList : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() before each test function, so a level changed during one test does not
    // carry over to the next.
    void init() { debugLevel = DBG_WARN; }
    void listsPresetsThenUserStations();
    void cursorFromStoredStation_data();
    void cursorFromStoredStation();
    void wrapsBothWays();
    void pickingWritesRadioXml();
    void pickingAPreset();
    void unclosedEntryEndsReading();
    void emptyListIgnoresSelect();
    void emptyPrefixKeepsOld();
    void prefixNamingAnotherFolderIsRefused();
    void longListsDoNotWrap();
    void failedWriteIsReported();

private:
    static void enter(RadioListForm &form);
    static QStringList titles(RadioListForm &form);
};

// What the main window does when the list state is entered.
void tst_RadioList::enter(RadioListForm &form)
{
    form.XMLParse();
    form.InitList();
    form.show();
    // Comes last because the stored row can only be selected once the stations are read and the
    // view is filled.
    form.SetCurrentIndexFromXML();
}

QStringList tst_RadioList::titles(RadioListForm &form)
{
    QStringList out;
    // Taken from the view's own model, so the tests compare what the list shows and not the form's
    // station records.
    QAbstractItemModel *model = child<QListView>(&form, "listView")->model();
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row, 0).data().toString();
    return out;
}

void tst_RadioList::listsPresetsThenUserStations()
{
    UnitRoot root;
    root.write(kRadio, radioFile(0, 0));
    root.write(presetFile(QStringLiteral("kr")), stationFile("P", 5));
    root.write(kUser, stationFile("U", 3));
    RadioListForm form;
    enter(form);
    QCOMPARE(titles(form), QStringList({"P1", "P2", "P3", "P4", "P5", "U1", "U2", "U3"}));
    QCOMPARE(form.prefixCount(), 5);
    // Index 5 is the first user station, right after presets 0 to 4.
    QCOMPARE(form.stations().at(5).value(QStringLiteral("url")), QStringLiteral("http://U1.example/s"));
}

void tst_RadioList::cursorFromStoredStation_data()
{
    QTest::addColumn<int>("category");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("row");

    // User channels count on from the presets: 5 presets + channel 2 = row 7. A preset's channel
    // is its row.
    QTest::newRow("user station 2") << 1 << 2 << 7;
    QTest::newRow("preset 2") << 0 << 2 << 2;
    QTest::newRow("first user station") << 1 << 0 << 5;
    // Three user stations have channels 0 to 2. Channel 3 would be row 8, but the list ends at row
    // 7, so there is no cursor.
    QTest::newRow("past the end") << 1 << 3 << -1;
}

void tst_RadioList::cursorFromStoredStation()
{
    QFETCH(int, category);
    QFETCH(int, channel);
    QFETCH(int, row);

    UnitRoot root;
    root.write(kRadio, radioFile(category, channel));
    root.write(presetFile(QStringLiteral("kr")), stationFile("P", 5));
    root.write(kUser, stationFile("U", 3));
    RadioListForm form;
    enter(form);
    QCOMPARE(form.currentRow(), row);
}

void tst_RadioList::wrapsBothWays()
{
    UnitRoot root;
    root.write(kRadio, radioFile(1, 9)); // no such row: no cursor at first
    root.write(presetFile(QStringLiteral("kr")), stationFile("P", 5));
    root.write(kUser, stationFile("U", 3));
    RadioListForm form;
    enter(form);
    QCOMPARE(form.currentRow(), -1);

    // Without a cursor, a step down goes to the first row. The list has 5 + 3 = 8 rows, so up from
    // row 0 gives row 7 and down from row 7 gives row 0.
    form.down_action();
    QCOMPARE(form.currentRow(), 0);
    form.up_action();
    QCOMPARE(form.currentRow(), 7);
    form.down_action();
    QCOMPARE(form.currentRow(), 0);
    form.down_action();
    form.down_action();
    QCOMPARE(form.currentRow(), 2);
    form.up_action();
    QCOMPARE(form.currentRow(), 1);
}

void tst_RadioList::pickingWritesRadioXml()
{
    UnitRoot root;
    root.write(kRadio, radioFile(0, 0));
    root.write(presetFile(QStringLiteral("kr")), stationFile("P", 5));
    root.write(kUser, stationFile("U", 3));
    RadioListForm form;
    // Attached before enter(), so a signal sent while the list loads would also show up in the
    // count below.
    QSignalSpy main(&form, &RadioListForm::sgSetMain);
    enter(form);
    // Six steps from row 0 reach row 6. Taking off the 5 presets leaves channel 1 of category 1,
    // which is U2.
    for (int i = 0; i < 6; ++i)
        form.down_action();
    QCOMPARE(form.currentRow(), 6);

    form.select_action();
    QCOMPARE(main.count(), 1);
    // The whole file is compared. The prefix must stay kr although a user station was picked,
    // because it names the preset file for the next time the list opens.
    QCOMPARE(root.read(kRadio), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                           "<config>\n"
                                           "    <category>1</category>\n"
                                           "    <channels>1</channels>\n"
                                           "    <url>http://U2.example/s</url>\n"
                                           "    <name>U2</name>\n"
                                           "    <enable>yes</enable>\n"
                                           "    <prefix>kr</prefix>\n"
                                           "</config>\n"));
}

void tst_RadioList::pickingAPreset()
{
    UnitRoot root;
    root.write(kRadio, radioFile(1, 2));
    root.write(presetFile(QStringLiteral("kr")), stationFile("P", 5));
    root.write(kUser, stationFile("U", 3));
    RadioListForm form;
    enter(form);
    // The stored user channel 2 starts the cursor on row 7. Three steps up reach row 4, which is
    // below 5 and so is stored as category 0, channel 4.
    form.up_action();
    form.up_action();
    form.up_action();
    QCOMPARE(form.currentRow(), 4);
    form.select_action();

    // The file just written reads back as the same station.
    RadioListForm again;
    // A new form holds nothing from the selection above, so the values checked here can only come
    // from the file.
    again.RadioInfoFromXML(kRadio);
    const RADIOINFO info = again.radioInfo();
    QCOMPARE(info.category, 0);
    QCOMPARE(info.channel, 4);
    QCOMPARE(info.name, QStringLiteral("P5"));
    QCOMPARE(info.url, QStringLiteral("http://P5.example/s"));
    QCOMPARE(info.enable, QStringLiteral("yes"));
    QCOMPARE(info.prefix, QStringLiteral("kr"));
}

void tst_RadioList::unclosedEntryEndsReading()
{
    UnitRoot root;
    root.write(kRadio, radioFile(0, 0));
    // B has no url when the file breaks off, so it is dropped, while A was complete before the
    // break and stays.
    root.write(presetFile(QStringLiteral("kr")),
               "<config><channels>" + entry("A", "http://a.example") + "<entry><title>B</title>");
    root.write(kUser, "<config><channels><entry><title>C</title><url>http://c.example</url>");
    RadioListForm form;
    enter(form);
    // The unclosed user entry still has both fields when the document ends.
    QCOMPARE(titles(form), QStringList({"A", "C"}));
    QCOMPARE(form.prefixCount(), 1);
}

void tst_RadioList::emptyListIgnoresSelect()
{
    UnitRoot root;
    // Neither station file is written, so the list has no rows. The steps and the select must then
    // send no signal and leave radio.xml exactly as it was.
    root.write(kRadio, radioFile(0, 0));
    RadioListForm form;
    QSignalSpy main(&form, &RadioListForm::sgSetMain);
    enter(form);
    QCOMPARE(titles(form), QStringList());
    form.down_action();
    form.up_action();
    form.select_action();
    QCOMPARE(main.count(), 0);
    QCOMPARE(root.read(kRadio), radioFile(0, 0));
}

void tst_RadioList::emptyPrefixKeepsOld()
{
    UnitRoot root;
    root.write(kRadio, radioFile(1, 2, "jp"));
    RadioListForm form;
    form.RadioInfoFromXML(kRadio);
    // The same form reads a second file. Category goes from 1 to 0 and channel from 2 to 4, but
    // the empty prefix leaves the jp of the first read in place.
    root.write(kRadio, radioFile(0, 4, ""));
    form.RadioInfoFromXML(kRadio);
    const RADIOINFO info = form.radioInfo();
    QCOMPARE(info.category, 0);
    QCOMPARE(info.channel, 4);
    QCOMPARE(info.name, QStringLiteral("Old"));
    QCOMPARE(info.enable, QStringLiteral("no"));
    QCOMPARE(info.prefix, QStringLiteral("jp"));
}

void tst_RadioList::prefixNamingAnotherFolderIsRefused()
{
    UnitRoot root;
    root.write(kRadio, radioFile(0, 0, "../../../stations/kr"));
    root.write(QStringLiteral("/stations/kr.xml"), stationFile("X", 2));
    root.write(kUser, stationFile("U", 3));
    RadioListForm form;
    enter(form);
    // No preset is taken, so the user stations start at row 0.
    QCOMPARE(titles(form), QStringList({"U1", "U2", "U3"}));
    QCOMPARE(form.prefixCount(), 0);
}

// 130 presets: rows and channels past 127 stay positive.
void tst_RadioList::longListsDoNotWrap()
{
    UnitRoot root;
    root.write(kRadio, radioFile(1, 2));
    root.write(presetFile(QStringLiteral("kr")), stationFile("P", 130));
    root.write(kUser, stationFile("U", 3));
    RadioListForm form;
    enter(form);
    QCOMPARE(form.prefixCount(), 130);
    // 130 presets + channel 2 = row 132. In a signed 8-bit number that would become -124, and the
    // 129 below would become -127.
    QCOMPARE(form.currentRow(), 132);

    form.up_action();
    form.up_action();
    form.up_action();
    QCOMPARE(form.currentRow(), 129);
    form.select_action();
    QVERIFY(root.read(kRadio).contains("<category>0</category>\n    <channels>129</channels>"));
}

void tst_RadioList::failedWriteIsReported()
{
    UnitRoot root;
    root.write(kRadio, radioFile(0, 0));
    root.write(presetFile(QStringLiteral("kr")), stationFile("P", 5));
    RadioListForm form;
    QSignalSpy main(&form, &RadioListForm::sgSetMain);
    enter(form);
    // A folder where the file should be makes the write fail.
    root.remove(kRadio);
    // Done after enter(), because the form must first read the real radio.xml and have a station
    // under the cursor to select.
    QVERIFY(QDir().mkpath(root.path(kRadio)));

    QStringList lines;
    {
        // The inner block limits the capture to the select itself, and the lines are copied out
        // before it ends. The signal is still expected once, so a failed write is logged but does
        // not hold it back.
        LogCapture log;
        form.select_action();
        lines = log.lines();
    }
    QCOMPARE(main.count(), 1);
    QCOMPARE(lines.filter(QStringLiteral("ERROR")).size(), 1);
    QVERIFY(lines.filter(QStringLiteral("radio.xml not written")).size() == 1);
}

QTEST_MAIN(tst_RadioList)
#include "tst_radiolist.moc"
