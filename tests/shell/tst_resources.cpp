/*
 * Loads pictures from the application's resources and checks that each one decodes at the expected
 * pixel size, then examines the level meter bars pixel by pixel. Both tests are table driven: a
 * _data function fills the rows and Qt Test runs the matching function once for each. No widget is
 * created, so a failure here points at the resources and not at a form.
 */
#include <QImage>
#include <QtTest>

// Every picture the panel names must be in the bundles, at the size its
// label shows it.
class tst_Resources : public QObject
{
    Q_OBJECT

private slots:
    void pictureLoads_data();
    void pictureLoads();
    void levelBars_data();
    void levelBars();
};

void tst_Resources::pictureLoads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    const QSize caption(200, 20);
    // The file name doubles as the row name, so a failure says which picture is at fault. The
    // spaces are part of the resource path.
    for (const char *f : {"SAMPLE RATE.png", "URL.png", "title.png", "IP ADDRESS.png"})
        QTest::newRow(f) << QStringLiteral(":/Tessera/font/") + QLatin1String(f) << caption;
    QTest::newRow("SYSINFO") << ":/Tessera/font/SYSINFO.png" << QSize(271, 25);
    QTest::newRow("logo") << ":/Tessera/image/init/kestra_logo.png" << QSize(320, 240);
    QTest::newRow("background") << ":/Tessera/image/init/background.png" << QSize(320, 240);
    for (const char *f : {"AOE.png", "IRADIO.png", "usb.png"})
        QTest::newRow(f) << QStringLiteral(":/Tessera/image/input/") + QLatin1String(f) << QSize(55, 20);
    for (const char *f : {"back_usb.png", "front_usb.png"})
        QTest::newRow(f) << QStringLiteral(":/Tessera/image/input/") + QLatin1String(f) << QSize(40, 19);
    QTest::newRow("dhcp_yes") << ":/Tessera/image/setup/dhcp_yes.png" << QSize(153, 106);
    QTest::newRow("dhcp_no") << ":/Tessera/image/setup/dhcp_no.png" << QSize(153, 106);
    QTest::newRow("wait_msg") << ":/Tessera/image/setup/wait_msg.png" << QSize(90, 23);
    for (const char *f : {"folder_repeat.png", "one_repeat.png", "one.png", "all.png", "folder.png", "all_repeat.png"})
        QTest::newRow(f) << QStringLiteral(":/Tessera/image/special_state/") + QLatin1String(f) << QSize(30, 22);
    QTest::newRow("shuffle") << ":/Tessera/image/special_state/shuffle.png" << QSize(30, 20);
    QTest::newRow("sys_up") << ":/Tessera/image/sys_up.png" << QSize(246, 24);
    QTest::newRow("sys_up_bot") << ":/Tessera/image/sys_up_bot.png" << QSize(269, 26);
    QTest::newRow("memory folder") << ":/Tessera/image/memory/folder.png" << QSize(19, 14);
    QTest::newRow("album_back") << ":/Tessera/image/album_art/album_back.png" << QSize(100, 100);
    QTest::newRow("no_cd_image") << ":/Tessera/image/album_art/no_cd_image.png" << QSize(113, 100);
    for (const char *f : {"play.png", "prev.png", "stop.png", "pause.png", "next.png"})
        QTest::newRow(f) << QStringLiteral(":/Tessera/image/play_state/") + QLatin1String(f) << QSize(17, 16);
    // These have their own resource prefix, and their size matches the slide size the menu test
    // expects, 100 by 100.
    for (const char *f : {"setup_icon.png", "Net_BGM.png", "aoe_icon.png", "usb_icon.png", "IR_icon.png"})
        QTest::newRow(f) << QStringLiteral(":/menuicon/image/") + QLatin1String(f) << QSize(100, 100);
}

void tst_Resources::pictureLoads()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    // QImage reports a missing or undecodable file only by being null. Testing that first puts the
    // path in the failure message, where the size check would show just an empty size.
    const QImage img(path);
    QVERIFY2(!img.isNull(), qPrintable(path));
    QCOMPARE(img.size(), size);
}

void tst_Resources::levelBars_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("colour");
    // The name column is the stem of two files: "LV1_6" leads to "LV1_6 ON.png" and "LV1_6
    // OFF.png".
    QTest::newRow("segments 1-6") << "LV1_6" << QColor(197, 231, 228);
    QTest::newRow("segment 7") << "LV7" << QColor(252, 210, 39);
    QTest::newRow("segment 8") << "LV8" << QColor(255, 0, 0);
}

void tst_Resources::levelBars()
{
    QFETCH(QString, name);
    QFETCH(QColor, colour);
    const QString base = QStringLiteral(":/Tessera/image/level_meter/") + name;
    const QImage on = QImage(base + QStringLiteral(" ON.png")).convertToFormat(QImage::Format_ARGB32);
    const QImage off = QImage(base + QStringLiteral(" OFF.png")).convertToFormat(QImage::Format_ARGB32);
    // A bar that failed to load is still null after the conversion and has an empty size, so it
    // stops here before any pixel is read.
    QCOMPARE(on.size(), QSize(31, 9));
    QCOMPARE(off.size(), QSize(31, 9));
    for (int y = 0; y < 9; ++y) {
        // The leftmost column of a lit bar is partly transparent, so it is checked apart from the
        // solid columns 1 to 30.
        QVERIFY(qAlpha(on.pixel(0, y)) > 0 && qAlpha(on.pixel(0, y)) < 255);
        for (int x = 0; x < 31; ++x) {
            // The unlit bar has one alpha throughout, column 0 included: 54 of 255, about a fifth
            // opaque.
            QCOMPARE(qAlpha(off.pixel(x, y)), 54);
            if (x > 0) {
                // rgba() carries the alpha of 255 too, so this demands full opacity as well as the
                // colour.
                QCOMPARE(on.pixel(x, y), colour.rgba());
            }
        }
    }
    // the colour of the faint bar is the bar's own
    const QColor faint = off.pixelColor(15, 4);
    // QColor equality includes alpha, and 54 would never equal 255, so the colour is rebuilt from
    // red, green and blue alone.
    QCOMPARE(QColor(faint.red(), faint.green(), faint.blue()), colour);
}

QTEST_MAIN(tst_Resources)
#include "tst_resources.moc"
