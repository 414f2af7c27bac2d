/*
 * Turns the payloads of supervisor packets into Qt signals. parseBySupervisor is the way in, and
 * there is a parse method for each kind of payload. Since those methods return nothing and there
 * is no getter, results leave solely as signals, so a receiver has to be connected before a packet
 * is parsed or it misses that event.
 */
#ifndef PAPARSER_H
#define PAPARSER_H

#include <QByteArray>
#include <QObject>
#include <QString>

// Turns each whole supervisor packet into signals. Stateless but for the
// level history used to smooth a falling level meter.
class PAparser : public QObject
{
    Q_OBJECT

public:
    explicit PAparser(QObject *parent = nullptr);

    // Expects one whole packet. TCP keeps no message borders and tcp_server::sgRxOK passes on
    // whatever bytes had arrived, so the stream has to be cut into packets before it gets here.
    void parseBySupervisor(QByteArray baPacket);

    void parseFilename(QByteArray baData);
    void parseTime(QByteArray baData);
    void parseMode(QByteArray baData);
    void parseLevel(QByteArray baData);
    void parseKey(QByteArray baData);
    void parseDiskStat(QByteArray baData);
    void parseDevice(QByteArray baData);
    void parseIRStationInfo(QByteArray baData);
    void parseDiskInfo(QByteArray baData);
    void parseEnc(QByteArray baData);
    void parseRequest(QByteArray baData);
    void parseMenuDhcp(QByteArray baData);
    void parseUpgradeInfo(QByteArray baData);
    void parseUpgradeMSG(QByteArray baData);
    void parseAOE_STAT(QByteArray baData);
    // Address and rate of the audio server; no command number leads here.
    void parseAOEInfo(QByteArray baData);

signals:
    void sgPlayTime(QString strTime);
    void sgMasterLevel(unsigned char btLevel);
    void sgFileName(QString strFileName);

    void sgKEY_STOP();
    void sgKEY_PLAY_PAUSE();
    void sgKEY_PLAY();
    void sgKEY_PAUSE();
    void sgKEY_PREV();
    void sgKEY_NEXT();
    void sgKEY_MODE();
    void sgKEY_SELECT();
    void sgKEY_ESC();
    void sgKEY_FONT();

    void sgKEY_LONG_STOP();
    void sgKEY_LONG_PLAY_PAUSE();
    void sgKEY_LONG_PREV();
    void sgKEY_LONG_NEXT();
    void sgKEY_LONG_MODE();
    void sgKEY_LONG_SELECT();
    void sgKEY_LONG_ESC();

    void sgMode_rpt_All();
    void sgMode_rpt_One();
    void sgMode_rpt_Folder();
    void sgMode_All();
    void sgMode_One();
    void sgMode_Folder();
    void sgMode_shuffle();
    void sgMode_off_Shuffle();

    void sgDiskStatNormal();
    void sgDiskRemoved();
    void sgDiskInfo(QString strFolder, QString strFiles);

    // Both arguments are strings, so a swapped pair still compiles. The order, rate first and
    // address second, is the one AOEForm::showAoeInfo takes.
    void sgAoeInfo(QString strRate, QString strAddr);
    void sgIRInfo(QString strTitle, QString strUrl);

    void sgDEVICE_USB_FRONT_Enter();
    void sgDEVICE_USB_FRONT_Exit();
    void sgDEVICE_USB_STREAM_Enter();
    void sgDEVICE_USB_STREAM_Exit();
    void sgDEVICE_AUX_Enter();
    void sgDEVICE_AUX_Exit();
    void sgDEVICE_IR_Enter();
    void sgDEVICE_IR_Exit();
    void sgDEVICE_AOE_Enter();
    void sgDEVICE_AOE_Exit();
    void sgDEVICE_NetBGM_Enter();
    void sgDEVICE_NetBGM_Exit();
    void sgDEVICE_Menu_Enter();
    void sgDEVICE_Menu_Exit();
    void sgDEVICE_Set_Enter();
    void sgDEVICE_Set_Exit();

    void sgEncLeft();
    void sgEncRight();

    void sgMenuRequest();
    void sgDHCP_NO();
    void sgDHCP_YES();
    void sgDHCP_CMP();
    void sgUpgradeStart();
    void sgUpgradeFail();
    void sgUpgradeMSG(QString strMsg);

    void sgAOE_STAT_STOP();
    void sgAOE_STAT_OK();
    void sgAOE_STAT_FAIL();
    void sgAOE_STAT_OVER();

private:
    // One-byte payloads only; logs lengthMsg at ERROR otherwise.
    static bool singleByte(const QByteArray &baData, const char *lengthMsg);

    // These two bytes must outlive a single call, because a falling level is judged against
    // earlier ones. Both start at 0, as if silence came before the first packet, and they belong
    // to this object, so two parsers would smooth independently.
    unsigned char lastLevel = 0;
    unsigned char prevLevel = 0;
};

#endif // PAPARSER_H
