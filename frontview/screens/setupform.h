#ifndef SETUPFORM_H
#define SETUPFORM_H

#include <QString>
#include <QWidget>

namespace Ui {
class SetupForm;
}
class QLabel;
class QTimer;
class QXmlStreamReader;

// The eight network settings as stored in network.xml.
struct NETWORKXML {
    QString hwaddr;
    QString hostname;
    QString dhcp;
    QString ip;
    QString netmask;
    QString gateway;
    QString dns1;
    QString dns2;
};

// Network settings page: shows the stored (or, with DHCP on, the live)
// addresses and lets the user switch DHCP with the encoder and SELECT/ESC.
class SetupForm : public QWidget
{
    Q_OBJECT

public:
    explicit SetupForm(QWidget *parent = nullptr);
    ~SetupForm() override;

    void InitXML(QString path);
    void NetInfoFromXML(QString path);
    // Replaces network.xml as a whole; false (and the old file kept) on failure.
    bool XMLwriteInfo();
    QString GetVersion();
    void InitFont();

    NETWORKXML networkInfo() const { return stNetInfo; }
    bool isDhcpSelected() const { return bDhcp; }
    bool isChoiceOpen() const { return bChoiceOpen; }

public slots:
    void prev_action();
    void next_action();
    void select_action();
    void esc_action();
    void ReloadPage();
    void InitWidget();
    void ChangeDHCP();
    void XMLParse();
    void StopTimer();
    void TimerStart();

signals:
    void sgDhcpOpen();
    void sgDhcpClose();
    void sgLoadingMode();

private:
    enum class DhcpRule { ShowOnly, FollowDhcp };

    bool readNetworkXml(const QString &path, DhcpRule rule);
    bool scanNetworkSettings(QXmlStreamReader &xml, DhcpRule rule);
    void showDhcpMode();
    void showLiveAddress();
    void showResolverServers();
    void showRouteGateway();
    void showChoicePicture();

    Ui::SetupForm *ui = nullptr;
    NETWORKXML stNetInfo;
    bool bDhcp = false;
    bool bChoiceOpen = false;
    bool bDhcpAtOpen = false;
    QTimer *refreshTimer = nullptr;
};

#endif // SETUPFORM_H
