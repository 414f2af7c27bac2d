/*
 * Builds the packets that go to the panel and picks the mode answers out of the bytes that come
 * back. The builders all end in makePacket, which puts the command and the data length in front,
 * so a builder only lays out its data. Text is cut before it is framed, so its size still fits the
 * length field. AnswerReader is the only part with state: it holds the bytes of an unfinished
 * packet from one feed to the next, so a reader belongs to one connection.
 */
#include "simpackets.h"

#include <algorithm>

namespace supsim {

namespace {

// The index is the mode code on the wire, so the order is fixed.
const char *const kModeNames[kModeCount] = {"menu", "usb", "aoe", "list", "radio", "bgm", "setup", "dhcp"};

quint16 le16(const QByteArray &ba, int pos)
{
    // Goes through quint8 because char may be signed, and a byte such as 0xf0 would widen to a
    // negative number. The bytes 2c 01 give 0x012c, or 300. The caller makes sure that pos + 1 is
    // inside the array.
    return static_cast<quint16>(quint8(ba.at(pos)) | (quint8(ba.at(pos + 1)) << 8));
}

void appendLe16(QByteArray &ba, quint16 v)
{
    ba.append(char(v & 0xff));
    ba.append(char(v >> 8));
}

QByteArray oneByte(quint16 cmd, quint8 value)
{
    return makePacket(cmd, QByteArray(1, char(value)));
}

// UTF-8 cut to at most maxBytes without splitting a character.
QByteArray utf8Prefix(const QString &text, int maxBytes)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= maxBytes)
        return bytes;
    // The byte at cut is the first one dropped. If it continues a character, the cut moves back to
    // that character's first byte: "é" (c3 a9) with room for one byte gives an empty result.
    int cut = maxBytes;
    while (cut > 0 && (quint8(bytes.at(cut)) & 0xc0) == 0x80)
        --cut;
    return bytes.left(cut);
}

} // namespace

quint8 PlayMode::bits() const
{
    // The default mode (range 1, repeat, no shuffle) gives 0x01 | 0x04 = 0x05.
    return quint8((range & 0x03) | (repeat ? 0x04 : 0) | (shuffle ? 0x08 : 0));
}

QString PlayMode::describe() const
{
    // The fourth entry keeps range & 3 inside the table for any range.
    static const char *const ranges[] = {"one", "all", "folder", "?"};
    return QStringLiteral("%1%2%3")
        .arg(QLatin1String(repeat ? "repeat " : ""), QLatin1String(ranges[range & 3]),
             QLatin1String(shuffle ? " shuffle" : ""));
}

QByteArray makePacket(quint16 cmd, const QByteArray &data)
{
    QByteArray pkt;
    pkt.reserve(4 + data.size());
    appendLe16(pkt, cmd);
    appendLe16(pkt, static_cast<quint16>(data.size()));
    pkt.append(data);
    return pkt;
}

QByteArray fileNamePacket(const QString &path)
{
    // The length field holds 16 bits; a longer name could not be framed.
    return makePacket(CmdFileName, utf8Prefix(path, 0xffff));
}

QByteArray bcdTime(int seconds)
{
    seconds = std::max(0, seconds);
    // Capped because a BCD byte holds just two digits. 3725 seconds become the bytes 01 02 05.
    const int h = std::min(99, seconds / 3600);
    const int m = (seconds / 60) % 60;
    const int s = seconds % 60;
    QByteArray out;
    for (int v : {h, m, s})
        out.append(char(((v / 10) << 4) | (v % 10)));
    return out;
}

QByteArray timePacket(int seconds) { return makePacket(CmdTime, bcdTime(seconds)); }
QByteArray playModePacket(const PlayMode &mode) { return oneByte(CmdPlayMode, mode.bits()); }
QByteArray levelPacket(quint8 level) { return oneByte(CmdLevel, level); }
QByteArray keyPacket(quint8 code) { return oneByte(CmdKey, code); }
QByteArray diskStatPacket(bool ready) { return oneByte(CmdDiskStat, ready ? 1 : 3); }
QByteArray devicePacket(quint8 sourceBits) { return oneByte(CmdDevice, sourceBits); }
QByteArray modeRequestPacket() { return oneByte(CmdRequest, 8); }
QByteArray dhcpDonePacket() { return oneByte(CmdDhcp, 2); }
QByteArray upgradePacket(bool start) { return oneByte(CmdUpgrade, start ? 1 : 2); }
QByteArray aoeStatPacket(AoeStat stat) { return oneByte(CmdAoeStat, stat); }

QByteArray stationPacket(const QString &title, const QString &url)
{
    // Title field of 256 bytes, zero-filled, so the title keeps a zero byte.
    QByteArray data = utf8Prefix(title, 255);
    data.append(QByteArray(256 - data.size(), '\0'));
    // Leaves room for the title field and the last zero: 256 + 65278 + 1 is exactly 65535, the
    // largest length.
    data.append(utf8Prefix(url, 0xffff - 256 - 1));
    data.append('\0');
    return makePacket(CmdStation, data);
}

QByteArray diskInfoPacket(quint16 files, quint16 folder)
{
    QByteArray data;
    appendLe16(data, files);
    appendLe16(data, folder);
    return makePacket(CmdDiskInfo, data);
}

QByteArray encoderPacket(int steps)
{
    // Keeps the count inside a signed byte; -2 travels as 0xfe.
    steps = std::max(-127, std::min(127, steps));
    return oneByte(CmdEncoder, quint8(static_cast<qint8>(steps)));
}

QByteArray upgradeMessagePacket(const QString &text)
{
    QByteArray data = utf8Prefix(text, 0xffff - 1);
    data.append('\0');
    return makePacket(CmdUpgradeMsg, data);
}

quint8 levelFromRms(int rms)
{
    rms = std::max(0, std::min(32767, rms));
    // The byte is full from an RMS of 8160 on (8160 >> 5 = 255); 1000 gives 31, which is five
    // significant bits.
    return quint8(std::min(255, rms >> 5));
}

QString modeName(int mode)
{
    if (mode < 0 || mode >= kModeCount)
        return QStringLiteral("mode %1").arg(mode);
    return QLatin1String(kModeNames[mode]);
}

int modeFromName(const QString &name)
{
    for (int i = 0; i < kModeCount; ++i)
        if (name == QLatin1String(kModeNames[i]))
            return i;
    // A word that is no name may still be a code: "7" gives 7, "8" gives -1.
    bool ok = false;
    const int n = name.toInt(&ok);
    return ok && n >= 0 && n < kModeCount ? n : -1;
}

QList<int> AnswerReader::feed(const QByteArray &bytes)
{
    buffer.append(bytes);
    QList<int> modes;
    int pos = 0;
    while (buffer.size() - pos >= 4) {
        const quint16 cmd = le16(buffer, pos);
        const quint16 len = le16(buffer, pos + 2);
        // The panel sends two packets: the mode answer (13, one byte) and the
        // URL packet (12, text plus a zero byte the length leaves out).
        const int whole = cmd == CmdRequest && len == 1 ? 5 : cmd == CmdUrl ? 4 + len + 1 : 0;
        if (whole == 0) {
            ++pos;
            continue;
        }
        // The packet has begun but is not all here. It stays in the buffer for the next feed:
        // after 0d 00 01 00 the fifth byte, the mode itself, is still to come.
        if (buffer.size() - pos < whole)
            break;
        // URL packets are stepped over without being reported.
        if (cmd == CmdRequest)
            modes.append(quint8(buffer.at(pos + 4)));
        pos += whole;
    }
    buffer.remove(0, pos);
    return modes;
}

} // namespace supsim
