#ifndef IRFORM_H
#define IRFORM_H

#include "levelmeter.h"

#include <QString>
#include <QWidget>

namespace Ui {
class IRForm;
}
class Ticker;

// The internet-radio page: station title and stream address in tickers,
// play/stop mark and level meter.
class IRForm : public QWidget
{
    Q_OBJECT

public:
    explicit IRForm(QWidget *parent = nullptr);
    ~IRForm() override;

    // Shows the station stored in radio.xml; path is the unit's path and is
    // read under $UNIT_ROOT.
    void RadioInfoFromXML(QString path);
    void InitFont();

    Ticker *titleTicker() const;
    Ticker *urlTicker() const;

public slots:
    void showIRInfo(QString strTitle, QString strUrl);
    void showPlay();
    void showStop();
    void showLevel(unsigned char btLevel);
    void initLevel();

private:
    Ui::IRForm *ui;
    LevelMeter m_level;
};

#endif // IRFORM_H
