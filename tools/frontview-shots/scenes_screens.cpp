// More states of the player, network-audio, radio and station-list screens:
// a title on its second page, the over-rate message, a long address paging,
// and a long station list scrolled to a cursor near its end.
#include "shotscene.h"

#include "mainwindow.h"
#include "mp3_lcd.h"
#include "taginfomation.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>

namespace {

QPixmap coverArt()
{
    QImage art(100, 100, QImage::Format_RGB32);
    QPainter p(&art);
    // From (35, 30) the far corner lies about 95 away, beyond the radius of 90, and what is left
    // there is padded with the last colour.
    QRadialGradient g(QPointF(35, 30), 90);
    g.setColorAt(0, QColor(70, 170, 200));
    g.setColorAt(1, QColor(15, 30, 70));
    p.fillRect(art.rect(), g);
    p.setPen(QColor(235, 240, 245));
    p.setFont(QFont(QStringLiteral("Unifont"), 14));
    // Moving the top edge down by 50 leaves the lower half, and with no vertical flag the text
    // starts at the top of it.
    p.drawText(art.rect().adjusted(0, 50, 0, 0), Qt::AlignHCenter, QStringLiteral("LIVE"));
    return QPixmap::fromImage(art);
}

// Builds a station list whose addresses end in the entry's index, so titles[1] gets one ending in
// /1. Titles go in unescaped, so they must hold no & or <, and count must not exceed the length of
// the array.
QByteArray stationFile(const char *const *titles, int count, const char *host)
{
    QByteArray body = "<?xml version=\"1.0\"?>\n<config>\n  <channels>\n";
    for (int i = 0; i < count; ++i)
        body += QByteArray("    <entry><title>") + titles[i] + "</title><url>http://" + host + "/" +
                QByteArray::number(i) + "</url></entry>\n";
    return body + "  </channels>\n</config>\n";
}

} // namespace

FRONTVIEW_SHOT(screens_player_title_second_page)
{
    shot.packets("0700010001");
    shot.packets("0600010001");
    shot.packets("0300010001");       // all, no repeat
    // The numbers come low byte first: 2F 00 is 2 * 16 + 15 = 47.
    shot.packets("0A0004002F000500"); // 47 files, folder 5
    shot.packets("0200030000 0419");
    shot.packets("04000100 60");
    TagInfomation tag;
    tag.title = QStringLiteral("Evening Closing Announcement (Extended Version)");
    tag.artist = QStringLiteral("Terminal Voices Ensemble");
    tag.album = QStringLiteral("Concourse Library Vol. 2");
    tag.picture = coverArt();
    // The tag goes straight to the player widget, not through a packet, and is in place before
    // play is sent.
    shot.window()->findChild<mp3_lcd *>(QStringLiteral("wg_USB"))->ShowTagInfo(tag);
    shot.packets("0500010002");
    shot.wait(3200); // the title has turned to its second page
}

FRONTVIEW_SHOT(screens_aoe_over_rate)
{
    shot.unitFile(QStringLiteral("/tmp/sampleRate"), "44100 Hz");
    shot.unitFile(QStringLiteral("/opt/kestra/conf/aoe_conn.xml"),
                  "<config><ip_addr>10.20.30.40</ip_addr></config>\n");
    shot.packets("0700010010");
    shot.packets("1100010001");
    shot.packets("04000100 30");
    // This follows the stream-ok packet, so the limit is reported on a stream already running.
    shot.packets("1100010003"); // output limited
}

FRONTVIEW_SHOT(screens_radio_long_address)
{
    // Neither station list is written, so in this unit root the name and the 69-character address
    // stand in radio.xml alone.
    shot.unitFile(QStringLiteral("/opt/kestra/conf/radio.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n    <category>0</category>\n"
                  "    <channels>3</channels>\n"
                  "    <url>http://streams.radio.example.org:8000/classical/high-quality-320k.mp3</url>\n"
                  "    <name>Harbour Classical</name>\n    <enable>yes</enable>\n    <prefix>en</prefix>\n"
                  "</config>\n");
    shot.packets("0700010008");
    shot.packets("04000100 70");
}

FRONTVIEW_SHOT(screens_station_list_scrolled)
{
    static const char *const presets[] = {"City Jazz Radio", "Morning News 24",   "Classic FM Stream",
                                          "Lounge Beats",    "Harbour Classical", "Talk Radio One",
                                          "Country Roads",   "Chillout Zone",     "World Music Hour",
                                          "Retro Hits 80s",  "Piano Dreams",      "Sports Live"};
    static const char *const mine[] = {"Office Background", "Lobby Ambient", "Canteen Mix"};
    // This names mine[1], with the address stationFile gives it. The 12 presets fill rows 0 to 11,
    // so it stands in row 12 + 1 = 13.
    shot.unitFile(QStringLiteral("/opt/kestra/conf/radio.xml"),
                  "<config><category>1</category><channels>1</channels><url>http://u.example/1</url>"
                  "<name>Lobby Ambient</name><enable>yes</enable><prefix>en</prefix></config>\n");
    shot.unitFile(QStringLiteral("/opt/kestra/conf/prefix_channels_en.xml"),
                  stationFile(presets, 12, "p.example"));
    shot.unitFile(QStringLiteral("/opt/kestra/conf/user_channels.xml"), stationFile(mine, 3, "u.example"));
    shot.packets("0700010008");
    shot.packets("0500010006"); // the list opens on the stored station, row 13
    // FD is -3 as a signed byte, and 13 - 3 = 10 is the row of Piano Dreams, the eleventh preset.
    shot.packets("0B000100FD"); // three steps up: row 10
}
