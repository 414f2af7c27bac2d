#ifndef SUPSIM_SIMPACKETS_H
#define SUPSIM_SIMPACKETS_H

// The supervisor's side of the panel link: packets it sends to frontview and
// the mode answers it reads back. Every packet is cmd and length as 16-bit
// little-endian values, then the data.

#include <QByteArray>
#include <QList>
#include <QString>

namespace supsim {

enum Command : quint16 {
    CmdFileName = 1,
    CmdTime = 2,
    CmdPlayMode = 3,
    CmdLevel = 4,
    CmdKey = 5,
    CmdDiskStat = 6,
    CmdDevice = 7,
    CmdStation = 8,
    CmdDiskInfo = 10,
    CmdEncoder = 11,
    CmdUrl = 12,
    CmdRequest = 13,
    CmdDhcp = 14,
    CmdUpgrade = 15,
    CmdUpgradeMsg = 16,
    CmdAoeStat = 17,
};

enum Key : quint8 {
    KeyStop = 1,
    KeyPlayPause = 2,
    KeyPrev = 3,
    KeyNext = 4,
    KeyMode = 5,
    KeySelect = 6,
    KeyEsc = 7,
};
const quint8 kLongPress = 0x80;

// Bits of the device packet: which sources are active.
enum SourceBit : quint8 {
    SrcNone = 0x00,
    SrcUsbFront = 0x01,
    SrcUsbStream = 0x02,
    SrcAux = 0x04,
    SrcRadio = 0x08,
    SrcAoe = 0x10,
};

enum AoeStat : quint8 { AoeStop = 0, AoeOk = 1, AoeFail = 2, AoeOver = 3 };

// Repeat/shuffle mode of the USB player: range 0 one track, 1 all, 2 folder.
struct PlayMode {
    int range = 1;
    bool repeat = true;
    bool shuffle = false;
    quint8 bits() const;
    QString describe() const;
};

QByteArray makePacket(quint16 cmd, const QByteArray &data);

QByteArray fileNamePacket(const QString &path);
QByteArray timePacket(int seconds);
QByteArray playModePacket(const PlayMode &mode);
QByteArray levelPacket(quint8 level);
QByteArray keyPacket(quint8 code);
QByteArray diskStatPacket(bool ready);
QByteArray devicePacket(quint8 sourceBits);
QByteArray stationPacket(const QString &title, const QString &url);
QByteArray diskInfoPacket(quint16 files, quint16 folder);
QByteArray encoderPacket(int steps);
QByteArray modeRequestPacket();
QByteArray dhcpDonePacket();
QByteArray upgradePacket(bool start);
QByteArray upgradeMessagePacket(const QString &text);
QByteArray aoeStatPacket(AoeStat stat);

// Play time as three BCD bytes h, m, s; hours past 99 show as 99.
QByteArray bcdTime(int seconds);

// Level byte for the RMS of 16-bit samples. The panel lights one segment
// per significant bit, so each segment is 6 dB; full scale lights all eight
// about 12 dB below clipping, where speech and music mostly sit.
quint8 levelFromRms(int rms);

// Mode codes the panel answers with, and their short names (menu, usb, ...).
QString modeName(int mode);
int modeFromName(const QString &name);  // -1 when unknown
const int kModeCount = 8;

// Cuts the panel's byte stream into packets and keeps the mode answers.
// Bytes that do not start a known packet are skipped one at a time.
class AnswerReader {
public:
    QList<int> feed(const QByteArray &bytes);
    int pendingBytes() const { return buffer.size(); }

private:
    QByteArray buffer;
};

} // namespace supsim

#endif
