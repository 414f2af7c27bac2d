/*
 * Turns packets from the supervisor into Qt signals. parseBySupervisor reads command and length
 * from a four-byte header, cuts out the payload and hands it to the parse method for that command,
 * which decodes it and emits the signals. Nothing is sent back or returned: a refused payload
 * shows up at most as a debug message. Packets are independent of each other except for the level,
 * where the two previous values are kept for smoothing.
 */
#include "paparser.h"

#include "debug.h"

#include <QtGlobal>

namespace {

// Low byte first: F4 01 gives 0x01F4, which is 500. The quint8 casts keep bytes from 0x80 up from
// being sign-extended into the result. A read that would pass the end gives 0, so parseDiskInfo
// reports 0 for a count that is not there.
quint16 readLe16(const QByteArray &ba, int pos)
{
    if (pos + 2 > ba.size())
        return 0;
    return static_cast<quint16>(quint8(ba.at(pos)) | (quint8(ba.at(pos + 1)) << 8));
}

// Text fields end at their first zero byte; invalid UTF-8 becomes U+FFFD.
QString utf8UpToZero(const QByteArray &ba)
{
    const int zero = ba.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? ba : ba.left(zero));
}

// Counts the bits up to the highest one set, a rough logarithm: 0 gives 0, 1 gives 1, 100 gives 7
// and 255 gives 8. One step up stands for a doubling of the input.
unsigned char levelClass(unsigned char v)
{
    unsigned char bits = 0;
    while (v) {
        ++bits;
        v >>= 1;
    }
    return bits;
}

} // namespace

PAparser::PAparser(QObject *parent)
    : QObject(parent)
{
}

// Refuses an empty payload as well as one that is too long. Callers rely on it before they read
// at(0), which must not be called on an empty array.
bool PAparser::singleByte(const QByteArray &baData, const char *lengthMsg)
{
    if (baData.size() == 1)
        return true;
    DPRINTF(DBG_ERROR, "%s", lengthMsg);
    return false;
}

void PAparser::parseBySupervisor(QByteArray baPacket)
{
    if (baPacket.size() < 4)
        return;
    const quint16 cmd = readLe16(baPacket, 0);
    const quint16 length = readLe16(baPacket, 2);
    // mid stops at the end of the packet, so a length larger than what arrived gives a shorter
    // payload, and bytes beyond the length are ignored. That is why the parse methods check sizes
    // themselves. Example: 02 00 03 00 01 23 45 is command 2 with the three bytes 01 23 45 for
    // parseTime.
    const QByteArray payload = baPacket.mid(4, length);
    DPRINTF(DBG_VERBOSE, "receive cmd[%04X] length[%04X]", cmd, length);
    DPRINTF(DBG_VERBOSE, "Parser received Packet : %s", payload.toHex().constData());

    switch (cmd) {
    case 1: parseFilename(payload); break;
    case 2: parseTime(payload); break;
    case 3: parseMode(payload); break;
    case 4: parseLevel(payload); break;
    case 5: parseKey(payload); break;
    case 6: parseDiskStat(payload); break;
    case 7: parseDevice(payload); break;
    case 8: parseIRStationInfo(payload); break;
    case 10: parseDiskInfo(payload); break;
    case 11: parseEnc(payload); break;
    case 13: parseRequest(payload); break;
    case 14: parseMenuDhcp(payload); break;
    case 15: parseUpgradeInfo(payload); break;
    case 16: parseUpgradeMSG(payload); break;
    case 17: parseAOE_STAT(payload); break;
    default: break; // 9 and 12 are taken whole and dropped
    }
}

void PAparser::parseFilename(QByteArray baData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    const QString name = utf8UpToZero(baData);
    DPRINTF(DBG_INFO, "FileName [ %s ]", name.toUtf8().constData());
    emit sgFileName(name);
    emit sgKEY_PLAY();
}

void PAparser::parseTime(QByteArray baData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (baData.size() < 2) {
        DPRINTF(DBG_ERROR, "shortage, time data size");
        return;
    }
    // The hex digits are shown as the decimal digits of the time: 01 23 45 becomes "01:23:45", and
    // 23 45 becomes "23:45" behind two spaces.
    const QString digits = QString::fromLatin1(baData.toHex());
    QString text;
    if (baData.size() == 3)
        text = digits.mid(0, 2) + QLatin1Char(':') + digits.mid(2, 2) + QLatin1Char(':') + digits.mid(4, 2);
    else if (baData.size() == 2)
        text = QStringLiteral("  ") + digits.mid(0, 2) + QLatin1Char(':') + digits.mid(2, 2);
    emit sgPlayTime(text);
}

void PAparser::parseMode(QByteArray baData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (!singleByte(baData, "Mode data length shortage or over"))
        return;
    const quint8 v = quint8(baData.at(0));
    // Bits 0 and 1 choose the range, bit 2 is repeat and bit 3 shuffle. 0x0E is range 2 with both
    // set, so it emits sgMode_rpt_Folder, then sgMode_shuffle. Range 3 emits no range signal, but
    // the shuffle state still goes out.
    const int range = v & 0x03;
    const bool repeat = v & 0x04;
    const bool shuffle = v & 0x08;

    if (!repeat) {
        switch (range) {
        case 0: emit sgMode_One(); break;
        case 1: emit sgMode_All(); break;
        case 2: emit sgMode_Folder(); break;
        default: qDebug("Undefined TYPE-Info"); break;
        }
    } else {
        switch (range) {
        case 0: emit sgMode_rpt_One(); break;
        case 1: emit sgMode_rpt_All(); break;
        case 2: emit sgMode_rpt_Folder(); break;
        default: qDebug("Undefined TYPE-Info (repeat on)"); break;
        }
    }
    if (shuffle)
        emit sgMode_shuffle();
    else
        emit sgMode_off_Shuffle();
}

void PAparser::parseLevel(QByteArray baData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (!singleByte(baData, "level data length shortage"))
        return;
    const unsigned char level = levelClass(quint8(baData.at(0)));
    // Example: after 8 and 8, a 2 is shown as (2 + 8 + 8) / 3 = 6; a second 2 no longer falls and
    // is shown as 2.
    unsigned char shown = level;
    // A rising level and silence show at once; a falling one is smoothed.
    if (level != 0 && level < lastLevel)
        shown = static_cast<unsigned char>((level + lastLevel + prevLevel) / 3);
    // The history holds the measured levels, not the smoothed ones. prevLevel has to take the old
    // lastLevel before that is overwritten.
    prevLevel = lastLevel;
    lastLevel = level;
    emit sgMasterLevel(shown);
}

void PAparser::parseKey(QByteArray baData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (!singleByte(baData, "Key data length shortage or over"))
        return;
    // The top bit marks the long press of the same key: 0x81 is the long form of 0x01. Other codes
    // are ignored without a message.
    switch (quint8(baData.at(0))) {
    case 0x01: emit sgKEY_STOP(); break;
    case 0x02: emit sgKEY_PLAY_PAUSE(); break;
    case 0x03: emit sgKEY_PREV(); break;
    case 0x04: emit sgKEY_NEXT(); break;
    case 0x05: emit sgKEY_MODE(); break;
    case 0x06: emit sgKEY_SELECT(); break;
    case 0x07: emit sgKEY_ESC(); break;
    case 0x81: emit sgKEY_LONG_STOP(); break;
    case 0x82: emit sgKEY_LONG_PLAY_PAUSE(); break;
    case 0x83: emit sgKEY_LONG_PREV(); break;
    case 0x84: emit sgKEY_LONG_NEXT(); break;
    case 0x85: emit sgKEY_LONG_MODE(); break;
    case 0x86: emit sgKEY_LONG_SELECT(); break;
    case 0x87: emit sgKEY_LONG_ESC(); break;
    default: break;
    }
}

void PAparser::parseDiskStat(QByteArray baData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (!singleByte(baData, "Stat data length shortage or over"))
        return;
    switch (quint8(baData.at(0))) {
    case 1: emit sgDiskStatNormal(); break;
    case 3: emit sgDiskRemoved(); break;
    default: break;
    }
}

void PAparser::parseDevice(QByteArray baData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (!singleByte(baData, "Device-Info data length shortage or over"))
        return;
    // The byte is the full state, not a change: each packet emits five signals, one per bit, so
    // receivers get repeats for devices that stayed as they were. 0x05 gives Enter for USB_FRONT
    // and AUX and Exit for the other three.
    const quint8 v = quint8(baData.at(0));
    if (v & 0x01) emit sgDEVICE_USB_FRONT_Enter(); else emit sgDEVICE_USB_FRONT_Exit();
    if (v & 0x02) emit sgDEVICE_USB_STREAM_Enter(); else emit sgDEVICE_USB_STREAM_Exit();
    if (v & 0x04) emit sgDEVICE_AUX_Enter(); else emit sgDEVICE_AUX_Exit();
    if (v & 0x08) emit sgDEVICE_IR_Enter(); else emit sgDEVICE_IR_Exit();
    if (v & 0x10) emit sgDEVICE_AOE_Enter(); else emit sgDEVICE_AOE_Exit();
}

void PAparser::parseIRStationInfo(QByteArray baData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    // The title has a fixed field of 256 bytes and the URL starts right after it, however short
    // the title is. A payload of 256 bytes or fewer gives an empty URL.
    const int kTitleField = 256;
    const QString title = utf8UpToZero(baData.left(kTitleField));
    const QString url = utf8UpToZero(baData.mid(kTitleField));
    emit sgIRInfo(title, url);
}

void PAparser::parseDiskInfo(QByteArray baData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    // The packet has the file count first, while the signal carries the folder count first.
    const quint16 files = readLe16(baData, 0);
    const quint16 folder = readLe16(baData, 2);
    emit sgDiskInfo(QString::number(folder), QStringLiteral("FILES: %1").arg(files));
}

void PAparser::parseEnc(QByteArray baData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (!singleByte(baData, "ENC data length shortage or over"))
        return;
    // A signed count of steps, one signal for each: 0x03 emits sgEncRight three times, 0xFE is -2
    // and emits sgEncLeft twice. At most one of the two loops runs, and 0 runs neither.
    const int steps = qint8(baData.at(0));
    DPRINTF(DBG_VERBOSE, "Encoder value [ %d ]", steps);
    if (steps == -128)
        return;
    for (int i = 0; i < steps; ++i)
        emit sgEncRight();
    for (int i = 0; i > steps; --i)
        emit sgEncLeft();
}

void PAparser::parseRequest(QByteArray baData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (!singleByte(baData, "Menu_Request data length shortage or over"))
        return;
    const int value = qint8(baData.at(0));
    DPRINTF(DBG_VERBOSE, "Request value [ %d ]", value);
    if (value == 8)
        emit sgMenuRequest();
}

void PAparser::parseMenuDhcp(QByteArray baData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (!singleByte(baData, "Menu_DHCP data length shortage or over"))
        return;
    if (quint8(baData.at(0)) == 2)
        emit sgDHCP_CMP();
}

void PAparser::parseUpgradeInfo(QByteArray baData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (!singleByte(baData, "Upgrade-Info data length shortage or over"))
        return;
    switch (quint8(baData.at(0))) {
    case 1: emit sgUpgradeStart(); break;
    case 2: emit sgUpgradeFail(); break;
    default: break;
    }
}

void PAparser::parseUpgradeMSG(QByteArray baData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    // A payload that begins with a zero byte counts as empty too, whatever follows it.
    const QString msg = utf8UpToZero(baData);
    if (msg.isEmpty()) {
        DPRINTF(DBG_ERROR, "MSG is Nothing");
        return;
    }
    DPRINTF(DBG_INFO, "UPGRADE MSG [ %s ]", msg.toUtf8().constData());
    emit sgUpgradeMSG(msg);
}

void PAparser::parseAOE_STAT(QByteArray baData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (!singleByte(baData, "AOE_STAT data length shortage or over"))
        return;
    // Values above 3 emit nothing.
    switch (quint8(baData.at(0))) {
    case 0: emit sgAOE_STAT_STOP(); break;
    case 1: emit sgAOE_STAT_OK(); break;
    case 2: emit sgAOE_STAT_FAIL(); break;
    case 3: emit sgAOE_STAT_OVER(); break;
    default: break;
    }
}

void PAparser::parseAOEInfo(QByteArray baData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (baData.size() < 5) {
        DPRINTF(DBG_ERROR, "AOE_Info data length shortage");
        return;
    }
    static const char *const rates[] = {"16KHz", "32KHz", "44.1KHz", "48KHz"};
    const quint8 code = quint8(baData.at(4));
    const QString rate = code < 4 ? QString::fromLatin1(rates[code]) : QString();
    const QString addr = QStringLiteral("%1.%2.%3.%4")
                             .arg(quint8(baData.at(0)))
                             .arg(quint8(baData.at(1)))
                             .arg(quint8(baData.at(2)))
                             .arg(quint8(baData.at(3)));
    emit sgAoeInfo(rate, addr);
}
