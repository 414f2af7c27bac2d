// The player, audio-over-network, radio and station-list screens in a
// typical state, to judge the pictures in place. Fixtures are written under the scene's own unit root.
#include "shotscene.h"

#include "mainwindow.h"
#include "mp3_lcd.h"
#include "taginfomation.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

namespace {

// Stand-in album art: a gradient square with a circle, 100 x 100.
QPixmap sampleArt()
{
    QPixmap art(100, 100);
    QPainter p(&art);
    // The gradient runs from corner to corner, so the middle of the square gets the halfway
    // colour: (230 + 90) / 2, (120 + 30) / 2 and (60 + 110) / 2, or 160, 75, 85.
    QLinearGradient g(0, 0, 100, 100);
    g.setColorAt(0, QColor(230, 120, 60));
    g.setColorAt(1, QColor(90, 30, 110));
    // A new pixmap's pixels are undefined, so the fill must cover the whole square before the
    // circle goes on top.
    p.fillRect(art.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 230, 170, 200));
    p.setPen(Qt::NoPen);
    // Radius 22 around (62, 40) spans 40 to 84 across and 18 to 62 down, well inside the square;
    // the brush's alpha of 200 lets some of the gradient through.
    p.drawEllipse(QPointF(62, 40), 22, 22);
    return art;
}

} // namespace

FRONTVIEW_SHOT(panel_player)
{
    shot.packets("0700010003");          // front USB and the stream
    shot.packets("0600010001");          // disk ready
    shot.packets("0300010005");          // repeat all
    // The last four bytes hold two numbers, low byte first: 0C 00 is 12 and 02 00 is 2.
    shot.packets("0A0004000C000200");    // 12 files, folder 2
    // The time's digits stand in the hex as they are read: 42 is second 42, not 66.
    shot.packets("0200030001 0342");     // 01:03:42
    shot.packets("04000100 40");         // level
    TagInfomation tag;
    tag.title = QStringLiteral("Morning Announcement Chime");
    tag.artist = QStringLiteral("Station Voices");
    tag.album = QStringLiteral("Public Address Essentials");
    tag.picture = sampleArt();
    // findChild needs both the class and the object name to match and returns null otherwise, so
    // the scene depends on the widget keeping the name wg_USB.
    shot.window()->findChild<mp3_lcd *>(QStringLiteral("wg_USB"))->ShowTagInfo(tag);
    shot.packets("0500010002");          // play
}

FRONTVIEW_SHOT(panel_player_no_art)
{
    shot.packets("0700010001");
    shot.packets("030001000C");          // repeat one, shuffle
    shot.packets("0200020002 15");
}

FRONTVIEW_SHOT(panel_aoe)
{
    shot.unitFile(QStringLiteral("/tmp/sampleRate"), "48000 Hz");
    shot.unitFile(QStringLiteral("/opt/kestra/conf/aoe_conn.xml"),
                  "<config><ip_addr>192.168.10.20</ip_addr></config>\n");
    shot.packets("0700010010");
    shot.packets("1100010001");          // stream ok
    shot.packets("04000100 20");
}

FRONTVIEW_SHOT(panel_aoe_failed)
{
    // No unit file is written, so the unit root stays empty and neither a sample rate nor an
    // address can be read from it.
    shot.packets("0700010010");
    shot.packets("1100010002");
}

FRONTVIEW_SHOT(panel_radio)
{
    shot.unitFile(QStringLiteral("/opt/kestra/conf/radio.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n    <category>1</category>\n"
                  "    <channels>0</channels>\n    <url>http://radio.example/live/128.mp3</url>\n"
                  "    <name>City Jazz Radio</name>\n    <enable>yes</enable>\n    <prefix>en</prefix>\n</config>\n");
    shot.packets("0700010008");
    shot.packets("04000100 08");
}

FRONTVIEW_SHOT(panel_station_list)
{
    // The stored station is the third entry of the list below: channels 2 counts from 0, and the
    // name and address repeat that entry's.
    shot.unitFile(QStringLiteral("/opt/kestra/conf/radio.xml"),
                  "<config><category>0</category><channels>2</channels><url>http://c.example/</url>"
                  "<name>Classic FM Stream</name><enable>yes</enable><prefix>en</prefix></config>\n");
    shot.unitFile(QStringLiteral("/opt/kestra/conf/prefix_channels_en.xml"),
                  "<config><channels>"
                  "<entry><title>City Jazz Radio</title><url>http://a.example/</url></entry>"
                  "<entry><title>Morning News 24</title><url>http://b.example/</url></entry>"
                  "<entry><title>Classic FM Stream</title><url>http://c.example/</url></entry>"
                  "<entry><title>Lounge Beats</title><url>http://d.example/</url></entry>"
                  "</channels></config>\n");
    shot.unitFile(QStringLiteral("/opt/kestra/conf/user_channels.xml"),
                  "<config><channels>"
                  "<entry><title>Office Background</title><url>http://e.example/</url></entry>"
                  "</channels></config>\n");
    shot.packets("0700010008");
    shot.packets("0500010006");
}
