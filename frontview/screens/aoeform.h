#ifndef AOEFORM_H
#define AOEFORM_H

#include "levelmeter.h"

#include <QString>
#include <QWidget>

namespace Ui {
class AOEForm;
}

// The audio-over-network page: server address and sample rate from the two
// files, play/stop mark, level meter, and a message box over a dimmed page.
class AOEForm : public QWidget
{
    Q_OBJECT

public:
    explicit AOEForm(QWidget *parent = nullptr);
    ~AOEForm() override;

    // Refreshes address and sample rate from $UNIT_ROOT/tmp/sampleRate and
    // $UNIT_ROOT/opt/kestra/conf/aoe_conn.xml.
    void AoeInfoFromXML();
    void InitFont();

    QString serverAddress() const { return m_serverAddress; }
    QString sampleRate() const { return m_sampleRate; }

public slots:
    void showAoeInfo(QString strSampleRate, QString strIp);
    void showPlay();
    void showStop();
    void showFailMSG();
    void showOVERMSG();
    void showLevel(unsigned char btLevel);
    void initLevel();

private:
    void showMessage(const QString &text);
    bool readSampleRate();
    bool readServerAddress();

    Ui::AOEForm *ui;
    LevelMeter m_level;
    QString m_serverAddress;
    QString m_sampleRate;
};

#endif // AOEFORM_H
