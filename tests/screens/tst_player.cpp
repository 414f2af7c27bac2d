/*
 * Drives the player screen mp3_lcd through its public calls and reads the result back from its
 * labels, found by object name. The play state tests run a list of actions and compare both the
 * stored state and the picture, since the two can differ. The tag tests show a song with and
 * without a picture and follow the album art, its reflection and the placeholder. The last test
 * raises the debug level and compares the whole trace; init() lowers the level again before each
 * test.
 */
#include "debug.h"
#include "mp3_lcd.h"
#include "screenfixture.h"
#include "ticker.h"

#include <QPainter>
#include <QtTest>

class tst_Player : public QObject
{
    Q_OBJECT

private slots:
    void init() { debugLevel = DBG_WARN; }
    void playState_data();
    void playState();
    void tagWithPicture();
    void tagWithoutPicture();
    void diskRemovedRestoresPlaceholders();
    void repeatAndShuffleAreIndependent();
    void traceLines();

private:
    static TagInfomation tagSet(bool withPicture);
};

static QImage playPicture(const char *file)
{
    return bundlePicture(QStringLiteral(":/Tessera/image/play_state/") + QLatin1String(file));
}

void tst_Player::playState_data()
{
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("picture");

    const auto row = [](const char *name, const QStringList &actions, int state, const char *pic) {
        QTest::newRow(name) << actions << state << QString::fromLatin1(pic);
    };
    row("constructed", {}, mp3_lcd::Stopped, "stop.png");
    row("toggle after construction", {"PlayPause_action"}, mp3_lcd::Playing, "play.png");
    row("toggle twice", {"PlayPause_action", "PlayPause_action"}, mp3_lcd::Paused, "pause.png");
    row("play", {"play_action"}, mp3_lcd::Playing, "play.png");
    row("stop after play", {"play_action", "stop_action"}, mp3_lcd::Stopped, "stop.png");
    // Skipping changes the picture but not the state: next.png is shown while the screen still
    // counts as paused.
    row("next while paused", {"pause_action", "next_action"}, mp3_lcd::Paused, "next.png");
    // The toggle goes by the state and not by the picture: from paused it leads to playing, and in
    // the next row, from playing, to paused.
    row("next while paused then toggle", {"pause_action", "next_action", "PlayPause_action"},
        mp3_lcd::Playing, "play.png");
    row("prev while playing then toggle", {"play_action", "prev_action", "PlayPause_action"}, mp3_lcd::Paused,
        "pause.png");
}

void tst_Player::playState()
{
    QFETCH(QStringList, actions);
    QFETCH(int, state);
    QFETCH(QString, picture);

    mp3_lcd screen;
    // Actions are called by name, so a misspelt or removed one makes invokeMethod() return false
    // and fails the row.
    for (const QString &action : actions)
        QVERIFY(QMetaObject::invokeMethod(&screen, action.toLatin1().constData()));
    QCOMPARE(screen.playState(), state);
    QCOMPARE(labelPicture(child<QLabel>(&screen, "lbI_PlayState")),
             playPicture(picture.toLatin1().constData()));
}

// Top half red, bottom half blue: the reflection must be the other way round.
TagInfomation tst_Player::tagSet(bool withPicture)
{
    TagInfomation tag;
    tag.title = QStringLiteral("A title");
    tag.artist = QStringLiteral("An artist");
    tag.album = QStringLiteral("An album");
    if (withPicture) {
        // A new QImage holds undefined pixels; the two rectangles together cover all 100 lines.
        QImage image(100, 100, QImage::Format_RGB32);
        QPainter p(&image);
        p.fillRect(0, 0, 100, 50, Qt::red);
        p.fillRect(0, 50, 100, 50, Qt::blue);
        // Painting has to be finished before the image is turned into a pixmap.
        p.end();
        tag.picture = QPixmap::fromImage(image);
    }
    return tag;
}

void tst_Player::tagWithPicture()
{
    mp3_lcd screen;
    screen.ShowTagInfo(tagSet(true));

    QCOMPARE(child<Ticker>(&screen, "lbl_title")->text(), QStringLiteral("A title"));
    QCOMPARE(child<QLabel>(&screen, "lbl_artist")->text(), QStringLiteral("An artist"));
    QCOMPARE(child<QLabel>(&screen, "lbl_album")->text(), QStringLiteral("An album"));
    QVERIFY(!child<QLabel>(&screen, "lbl_image")->isHidden());
    QVERIFY(!child<QLabel>(&screen, "lb_AlbumArt_back")->isHidden());
    QVERIFY(!child<QLabel>(&screen, "lbShadow")->isHidden());
    QVERIFY(child<QLabel>(&screen, "lb_No_CDImg")->isHidden());
    QCOMPARE(labelPicture(child<QLabel>(&screen, "lbl_image")).size(), QSize(100, 100));

    const QImage shadow = labelPicture(child<QLabel>(&screen, "lbShadow"));
    QCOMPARE(shadow.size(), QSize(100, 32));
    for (int x : {0, 50, 99}) {
        QVERIFY(sameColour(shadow.pixel(x, 0), qRgb(0, 0, 255), 0));
        QVERIFY(sameColour(shadow.pixel(x, 15), qRgb(0, 0, 255), 0));
        QVERIFY(sameColour(shadow.pixel(x, 16), qRgb(255, 0, 0), 0));
        QVERIFY(sameColour(shadow.pixel(x, 31), qRgb(255, 0, 0), 0));
    }

    // The picture shows unscaled at the label's place on the page.
    const QImage page = screen.grab().toImage();
    // The two points are 60 lines apart in a picture 100 lines high, one on each side of the
    // colour change in the middle.
    QVERIFY(sameColour(page.pixel(250, 120), qRgb(255, 0, 0), 0));
    QVERIFY(sameColour(page.pixel(250, 180), qRgb(0, 0, 255), 0));
}

void tst_Player::tagWithoutPicture()
{
    mp3_lcd screen;
    screen.ShowTagInfo(tagSet(true));
    // The second tag comes without a picture on a screen that is showing one, so the test covers
    // the way back to the placeholder and not just the initial state.
    screen.ShowTagInfo(tagSet(false));

    QVERIFY(!child<QLabel>(&screen, "lb_No_CDImg")->isHidden());
    QVERIFY(child<QLabel>(&screen, "lbl_image")->isHidden());
    QVERIFY(child<QLabel>(&screen, "lb_AlbumArt_back")->isHidden());
    QVERIFY(child<QLabel>(&screen, "lbShadow")->isHidden());
    QCOMPARE(labelPicture(child<QLabel>(&screen, "lb_No_CDImg")),
             bundlePicture(QStringLiteral(":/Tessera/image/album_art/no_cd_image.png")));
}

void tst_Player::diskRemovedRestoresPlaceholders()
{
    mp3_lcd screen;
    screen.showDiskNormal();
    QVERIFY(!child<QLabel>(&screen, "lb_FrontUSB")->isHidden());
    // Sets texts that differ from the placeholders, so that the checks after the removal prove a
    // reset.
    screen.showDiskInfo(QStringLiteral("3/7"), QStringLiteral("FILES: 12/40"));
    screen.ShowTagInfo(tagSet(true));

    screen.showDiskRemoved();
    QVERIFY(child<QLabel>(&screen, "lb_FrontUSB")->isHidden());
    QCOMPARE(child<Ticker>(&screen, "lbl_title")->text(), QStringLiteral("Title"));
    QCOMPARE(child<QLabel>(&screen, "lbl_album")->text(), QStringLiteral("Album"));
    QCOMPARE(child<QLabel>(&screen, "lbl_artist")->text(), QStringLiteral("Artist"));
    QCOMPARE(child<QLabel>(&screen, "lbl_files")->text(), QStringLiteral("FILES: "));
    QCOMPARE(child<QLabel>(&screen, "lbl_folder")->text(), QStringLiteral(" "));
    // Hiding is not enough: the labels must have let go of their pixmaps, which labelPicture()
    // reports as a null image.
    QVERIFY(labelPicture(child<QLabel>(&screen, "lbl_image")).isNull());
    QVERIFY(labelPicture(child<QLabel>(&screen, "lbShadow")).isNull());
    QVERIFY(child<QLabel>(&screen, "lb_AlbumArt_back")->isHidden());
    QVERIFY(!child<QLabel>(&screen, "lb_No_CDImg")->isHidden());
    // The last tag set is kept for a later album-art switch.
    QCOMPARE(screen.currentTag().title, QStringLiteral("A title"));

    screen.showDiskNormal();
    QVERIFY(!child<QLabel>(&screen, "lb_FrontUSB")->isHidden());
}

void tst_Player::repeatAndShuffleAreIndependent()
{
    mp3_lcd screen;
    QVERIFY(child<QLabel>(&screen, "lb_shuffle")->isHidden());
    screen.showShuffle();
    // Shuffle is a label that is shown or hidden, repeat a picture in another label. Setting the
    // repeat mode after shuffle shows that it leaves the shuffle label alone.
    screen.showRptOne();
    QVERIFY(!child<QLabel>(&screen, "lb_shuffle")->isHidden());
    QCOMPARE(labelPicture(child<QLabel>(&screen, "lb_specialState")),
             bundlePicture(QStringLiteral(":/Tessera/image/special_state/one_repeat.png")));
    screen.showOffShuffle();
    screen.showFolder();
    QVERIFY(child<QLabel>(&screen, "lb_shuffle")->isHidden());
    QCOMPARE(labelPicture(child<QLabel>(&screen, "lb_specialState")),
             bundlePicture(QStringLiteral(":/Tessera/image/special_state/folder.png")));
}

void tst_Player::traceLines()
{
    mp3_lcd screen;
    // Raised only after the screen has been built, and the capture starts later still, so nothing
    // from the constructor gets into the list.
    debugLevel = DBG_DUMP;
    QStringList lines;
    {
        LogCapture log;
        screen.ShowTagInfo(tagSet(true));
        screen.ShowTagInfo(tagSet(false));
        // These two calls have no line in the expected list, and as the whole list is compared,
        // they must stay silent even at this level.
        screen.showRptAll();
        screen.showUSBStreamExited();
        // Has to be copied inside the block: the destructor of LogCapture deletes the list.
        lines = log.lines();
    }
    // The colour escape codes belong to the message text and are compared with it.
    const QString info = QStringLiteral("[ \x1b[36mINFO @frontview\x1b[0m ] ");
    // Five lines for the tag with a picture, four for the one without, as no reflection is made
    // then. The method lines hold full signatures, so changing a parameter type in mp3_lcd means
    // changing them here too.
    const QStringList expected = {
        QStringLiteral("void mp3_lcd::ShowTagInfo(TagInfomation)"),
        QStringLiteral("Width size of tag Image  100"),
        info + QStringLiteral("Album Art Image OK"),
        QStringLiteral("void mp3_lcd::AlbumArtImgOn(bool)"),
        QStringLiteral("QPixmap mp3_lcd::CreateShadowImg(QPixmap)"),
        QStringLiteral("void mp3_lcd::ShowTagInfo(TagInfomation)"),
        QStringLiteral("Width size of tag Image  0"),
        info + QStringLiteral("Album Art Image NULL "),
        QStringLiteral("void mp3_lcd::AlbumArtImgOn(bool)"),
    };
    QCOMPARE(lines, expected);
}

QTEST_MAIN(tst_Player)
#include "tst_player.moc"
