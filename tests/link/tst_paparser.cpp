/*
 * Checks which signals and log lines PAparser produces, using tables of rows. The data slots
 * supply input and expected results; decode() and aoeInfo() build a new parser with a
 * SignalRecorder attached, feed it and compare the recorded sequence. decode() sends whole packets
 * and can also look for a log text, while aoeInfo() hands over a bare payload. A packet is a
 * command and a payload length, both 16 bits with the low byte first, then the payload.
 */
#include "debug.h"
#include "logcapture.h"
#include "paparser.h"
#include "signalrecorder.h"

#include <QtTest>

class tst_PAparser : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row, so the log texts expected below must appear at level 0.
    void init() { debugLevel = 0; }
    void decode_data();
    void decode();
    void aoeInfo_data();
    void aoeInfo();
};

// The address starts at offset 256, so "News" is followed by 252 zero bytes. The title must not
// exceed 256 bytes.
static QByteArray irPayload(const QByteArray &title, const QByteArray &url)
{
    QByteArray field = title;
    field.append(QByteArray(256 - title.size(), '\0'));
    return field + url;
}

// Data must stay within 65535 bytes to fit the length field; the 281 bytes of the "station info"
// row give 19 01.
static QByteArray packet(quint16 cmd, const QByteArray &data)
{
    QByteArray p;
    p.append(char(cmd & 0xff)).append(char(cmd >> 8));
    p.append(char(data.size() & 0xff)).append(char(data.size() >> 8));
    return p + data;
}

void tst_PAparser::decode_data()
{
    // Each row: packets fed one after another, the signals they raise in order,
    // and a log text that must appear (empty: none checked).
    QTest::addColumn<QList<QByteArray>>("packets");
    QTest::addColumn<QStringList>("signalsRaised");
    QTest::addColumn<QString>("log");

    using L = QList<QByteArray>;
    auto hex = [](const char *h) { return QByteArray::fromHex(h); };

    QTest::newRow("key long select") << L{hex("0500010086")} << QStringList{"sgKEY_LONG_SELECT"} << "";
    QTest::newRow("key unknown") << L{hex("0500010008")} << QStringList{} << "";
    QTest::newRow("key two bytes") << L{hex("050002000606")} << QStringList{} << "Key data length shortage or over";
    QTest::newRow("every short key") << L{hex("0500010001"), hex("0500010002"), hex("0500010003"), hex("0500010004"),
                                          hex("0500010005"), hex("0500010006"), hex("0500010007")}
                                     << QStringList{"sgKEY_STOP", "sgKEY_PLAY_PAUSE", "sgKEY_PREV", "sgKEY_NEXT",
                                                    "sgKEY_MODE", "sgKEY_SELECT", "sgKEY_ESC"}
                                     << "";
    // The parser keeps state between level packets: value 1 gives 4 here, after higher levels, but
    // 1 as the first packet of the next row.
    QTest::newRow("level falls smoothed") << L{hex("04000100c8"), hex("0400010004"), hex("0400010001")}
                                          << QStringList{"sgMasterLevel(8)", "sgMasterLevel(3)", "sgMasterLevel(4)"} << "";
    QTest::newRow("level silence at once") << L{hex("0400010001"), hex("0400010000")}
                                           << QStringList{"sgMasterLevel(1)", "sgMasterLevel(0)"} << "";
    QTest::newRow("level too long") << L{hex("040002000101")} << QStringList{} << "level data length shortage";
    // The byte is signed: fd is -3, hence three signals. In the next row 80 is -128, which is
    // logged but raises none.
    QTest::newRow("encoder left 3") << L{hex("0b000100fd")}
                                    << QStringList{"sgEncLeft", "sgEncLeft", "sgEncLeft"} << "Encoder value [ -3 ]";
    QTest::newRow("encoder -128") << L{hex("0b00010080")} << QStringList{} << "Encoder value [ -128 ]";
    QTest::newRow("encoder right 2") << L{hex("0b00010002")} << QStringList{"sgEncRight", "sgEncRight"} << "";
    // 0d is 8+4+1. As the mode rows show, 8 is shuffle, 4 is repeat, and the low two bits pick one
    // (0), all (1) or folder (2). The value 3 there is undefined, yet the shuffle signal still
    // comes.
    QTest::newRow("mode rpt all shuffle") << L{hex("030001000d")} << QStringList{"sgMode_rpt_All", "sgMode_shuffle"} << "";
    QTest::newRow("mode undefined") << L{hex("0300010003")} << QStringList{"sgMode_off_Shuffle"} << "Undefined TYPE-Info";
    QTest::newRow("mode undefined repeat") << L{hex("0300010007")} << QStringList{"sgMode_off_Shuffle"}
                                           << "Undefined TYPE-Info (repeat on)";
    QTest::newRow("mode one folder") << L{hex("0300010000"), hex("0300010002"), hex("0300010004"), hex("0300010006")}
                                     << QStringList{"sgMode_One", "sgMode_off_Shuffle", "sgMode_Folder",
                                                    "sgMode_off_Shuffle", "sgMode_rpt_One", "sgMode_off_Shuffle",
                                                    "sgMode_rpt_Folder", "sgMode_off_Shuffle"}
                                     << "";
    // 19 is binary 11001, read from the lowest bit up: a set bit raises Enter, a clear one Exit,
    // so one packet yields five signals.
    QTest::newRow("device bit order") << L{hex("0700010019")}
                                      << QStringList{"sgDEVICE_USB_FRONT_Enter", "sgDEVICE_USB_STREAM_Exit",
                                                     "sgDEVICE_AUX_Exit", "sgDEVICE_IR_Enter", "sgDEVICE_AOE_Enter"}
                                      << "";
    QTest::newRow("device none") << L{hex("0700010000")}
                                 << QStringList{"sgDEVICE_USB_FRONT_Exit", "sgDEVICE_USB_STREAM_Exit", "sgDEVICE_AUX_Exit",
                                                "sgDEVICE_IR_Exit", "sgDEVICE_AOE_Exit"}
                                 << "";
    QTest::newRow("device too long") << L{hex("07000200ff00")} << QStringList{}
                                     << "Device-Info data length shortage or over";
    // Bytes are shown by their hex digits, so 25 stays 25 and does not become 37. Two bytes leave
    // blanks in front; four still raise the signal, with empty text.
    QTest::newRow("time 3 bytes") << L{hex("02000300000325")} << QStringList{"sgPlayTime(00:03:25)"} << "";
    QTest::newRow("time 2 bytes") << L{hex("020002000325")} << QStringList{"sgPlayTime(  03:25)"} << "";
    QTest::newRow("time 1 byte") << L{hex("0200010003")} << QStringList{} << "shortage, time data size";
    QTest::newRow("time 4 bytes") << L{hex("0200040001020304")} << QStringList{"sgPlayTime()"} << "";
    // The payload holds two numbers, 12 and 2, and the signal carries the second one first. A
    // payload that is too short still raises the signal, with zeros.
    QTest::newRow("disk info") << L{hex("0a0004000c000200")} << QStringList{"sgDiskInfo(2,FILES: 12)"} << "";
    QTest::newRow("disk info short") << L{hex("0a00010005")} << QStringList{"sgDiskInfo(0,FILES: 0)"} << "";
    QTest::newRow("disk stat") << L{hex("0600010001"), hex("0600010003"), hex("0600010002")}
                               << QStringList{"sgDiskStatNormal", "sgDiskRemoved"} << "";
    QTest::newRow("file name") << L{packet(1, "abc")} << QStringList{"sgFileName(abc)", "sgKEY_PLAY"} << "FileName [ abc ]";
    // The explicit 15 keeps the zero and the bytes after it; without it QByteArray would stop at
    // the zero and the parser's own cut would go untested.
    QTest::newRow("file name stops at zero") << L{packet(1, QByteArray("/usb/a.mp3\0junk", 15))}
                                             << QStringList{"sgFileName(/usb/a.mp3)", "sgKEY_PLAY"} << "";
    QTest::newRow("file name korean") << L{packet(1, "\xea\xb0\x80.mp3")}
                                      << QStringList{QString::fromUtf8("sgFileName(\xea\xb0\x80.mp3)"), "sgKEY_PLAY"} << "";
    QTest::newRow("upgrade msg empty") << L{hex("1000010000")} << QStringList{} << "MSG is Nothing";
    QTest::newRow("upgrade msg") << L{packet(16, "50%")} << QStringList{"sgUpgradeMSG(50%)"} << "UPGRADE MSG [ 50% ]";
    QTest::newRow("upgrade info") << L{hex("0f00010001"), hex("0f00010002"), hex("0f00010003")}
                                  << QStringList{"sgUpgradeStart", "sgUpgradeFail"} << "";
    QTest::newRow("request 7") << L{hex("0d00010007")} << QStringList{} << "Request value [ 7 ]";
    QTest::newRow("request 8") << L{hex("0d00010008")} << QStringList{"sgMenuRequest"} << "Request value [ 8 ]";
    QTest::newRow("dhcp done") << L{hex("0e00010002"), hex("0e00010001")} << QStringList{"sgDHCP_CMP"} << "";
    QTest::newRow("aoe states") << L{hex("1100010000"), hex("1100010001"), hex("1100010002"), hex("1100010003")}
                                << QStringList{"sgAOE_STAT_STOP", "sgAOE_STAT_OK", "sgAOE_STAT_FAIL", "sgAOE_STAT_OVER"}
                                << "";
    QTest::newRow("station info") << L{packet(8, irPayload("News", "http://radio.example/live"))}
                                  << QStringList{"sgIRInfo(News,http://radio.example/live)"} << "";
    // Four bytes end before offset 256, so the title comes through and the address is empty.
    QTest::newRow("station info short") << L{packet(8, "Jazz")} << QStringList{"sgIRInfo(Jazz,)"} << "";
    QTest::newRow("ignored 9 and 12") << L{hex("09000200aabb"), hex("0c0001007a")} << QStringList{}
                                      << "receive cmd[0009] length[0002]";
    QTest::newRow("dispatch logs") << L{hex("0500010001")} << QStringList{"sgKEY_STOP"}
                                   << "Parser received Packet : 01";
}

void tst_PAparser::decode()
{
    QFETCH(QList<QByteArray>, packets);
    QFETCH(QStringList, signalsRaised);
    QFETCH(QString, log);

    // Declared first, so it is in place before the parser is built and outlasts both parser and
    // recorder.
    LogCapture capture;
    PAparser parser;
    SignalRecorder recorder(&parser);
    for (const QByteArray &p : packets)
        parser.parseBySupervisor(p);

    // Order and count must match exactly, so a row with an empty list fails on any signal at all.
    QCOMPARE(recorder.take(), signalsRaised);
    if (!log.isEmpty())
        QVERIFY2(capture.contains(log), qPrintable(LogCapture::lines().join(QLatin1Char('\n'))));
}

void tst_PAparser::aoeInfo_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("signalsRaised");
    // Four address bytes, then a rate code: c0 is 192, and 03 stands for 48KHz.
    QTest::newRow("48k") << QByteArray::fromHex("c0a8000103") << QStringList{"sgAoeInfo(48KHz,192.168.0.1)"};
    QTest::newRow("44.1k") << QByteArray::fromHex("0a00000202") << QStringList{"sgAoeInfo(44.1KHz,10.0.0.2)"};
    // An unknown code still raises the signal, with an empty rate; a payload without the fifth
    // byte raises nothing.
    QTest::newRow("unknown rate") << QByteArray::fromHex("0102030409") << QStringList{"sgAoeInfo(,1.2.3.4)"};
    QTest::newRow("too short") << QByteArray::fromHex("01020304") << QStringList{};
}

void tst_PAparser::aoeInfo()
{
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, signalsRaised);
    PAparser parser;
    SignalRecorder recorder(&parser);
    parser.parseAOEInfo(payload);
    QCOMPARE(recorder.take(), signalsRaised);
}

// Runs on QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(tst_PAparser)
#include "tst_paparser.moc"
