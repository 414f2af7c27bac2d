/*
 * Shows the current internet-radio station, with its play mark and level. The title and address
 * arrive either through showIRInfo or from a station file through RadioInfoFromXML; both write
 * straight to the same two tickers, so the later call wins and the form keeps no copy of its own.
 */
#include "irform.h"
#include "ui_irform.h"

#include "debug.h"
#include "screenfiles.h"

#include <QFont>

IRForm::IRForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::IRForm)
{
    ui->setupUi(this);
    // The meter takes its label pointers from ui, so this comes after setupUi and before
    // initLevel, which follows those pointers.
    m_level = KESTRA_LEVEL_METER(ui);
    InitFont();
    initLevel();
}

IRForm::~IRForm()
{
    delete ui;
}

// The form keeps ownership of the ticker; callers may use it while the form lives but must not
// delete it.
Ticker *IRForm::titleTicker() const
{
    return ui->lb_IR_Title;
}

Ticker *IRForm::urlTicker() const
{
    return ui->lb_IR_Url;
}

void IRForm::InitFont()
{
    const QFont font(QStringLiteral("Unifont"), 12, QFont::Normal, false);
    ui->lb_IR_Title->setFont(font);
    ui->lb_IR_Url->setFont(font);
}

void IRForm::showIRInfo(QString strTitle, QString strUrl)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->lb_IR_Title->setText(strTitle, true);
    ui->lb_IR_Url->setText(strUrl, true);
}

void IRForm::showPlay()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->lbI_PlayState->setPixmap(QPixmap(QStringLiteral(":/Tessera/image/play_state/play.png")));
}

void IRForm::showStop()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->lbI_PlayState->setPixmap(QPixmap(QStringLiteral(":/Tessera/image/play_state/stop.png")));
}

void IRForm::showLevel(unsigned char btLevel)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    m_level.show(btLevel);
}

void IRForm::initLevel()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    m_level.init();
}

// radio.xml keeps "url" before "name", so stopping at the name still has
// both; a blank value leaves its ticker as it was.
void IRForm::RadioInfoFromXML(QString path)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    // The callback's result steers the scan: true after the url asks for more, false after the
    // name ends it. If the name came first, the address ticker would keep its old text.
    scanConfigValues(path, "XML", {QStringLiteral("url"), QStringLiteral("name")},
                     [this](const QString &element, const QString &value) {
                         if (element == QLatin1String("url")) {
                             ui->lb_IR_Url->setText(value, true);
                             return true;
                         }
                         ui->lb_IR_Title->setText(value, true);
                         return false;
                     });
}
