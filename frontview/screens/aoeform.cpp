/*
 * Shows the network-audio page from two sources: values handed in through showAoeInfo, and values
 * read from the sample-rate and connection files. showPlay triggers the file read, so the labels
 * are refreshed whenever playback is reported. The two readers store their results in m_sampleRate
 * and m_serverAddress, and AoeInfoFromXML copies these to the labels once both have succeeded.
 * Messages share one box and one dimming layer.
 */
#include "aoeform.h"
#include "ui_aoeform.h"

#include "debug.h"
#include "screenfiles.h"

#include <QFile>
#include <QFont>
#include <QXmlStreamReader>

namespace {
const char kSampleRateFile[] = "/tmp/sampleRate";
const char kConnFile[] = "/opt/kestra/conf/aoe_conn.xml";
} // namespace

AOEForm::AOEForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::AOEForm)
{
    ui->setupUi(this);
    // Has to follow setupUi, because the macro copies the label pointers that setupUi creates.
    // Until then the meter holds null pointers that init and show would follow.
    m_level = KESTRA_LEVEL_METER(ui);
    ui->lb_POPUP->hide();
    ui->lbl_background_alpha->hide();
    InitFont();
}

AOEForm::~AOEForm()
{
    delete ui;
}

void AOEForm::InitFont()
{
    const QFont font(QStringLiteral("Unifont"), 12, QFont::Normal, false);
    ui->lb_aoe_ip->setFont(font);
    ui->lb_aoe_sample_rate->setFont(font);
    ui->lb_POPUP->setFont(font);
}

void AOEForm::showAoeInfo(QString strSampleRate, QString strIp)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->lb_POPUP->hide();
    ui->lb_aoe_ip->setText(strIp);
    ui->lb_aoe_sample_rate->setText(strSampleRate);
}

// Playing means that an earlier connection or rate message no longer applies, so the box and the
// dimming go before the files are read again.
void AOEForm::showPlay()
{
    ui->lbl_background_alpha->hide();
    ui->lb_POPUP->hide();
    ui->lbI_PlayState->setPixmap(QPixmap(QStringLiteral(":/Tessera/image/play_state/play.png")));
    AoeInfoFromXML();
}

void AOEForm::showStop()
{
    ui->lbI_PlayState->setPixmap(QPixmap(QStringLiteral(":/Tessera/image/play_state/stop.png")));
}

// A newer message replaces the text of the one on show. There is no timer: the message stays until
// another slot hides it, and showStop leaves it up.
void AOEForm::showMessage(const QString &text)
{
    ui->lb_POPUP->show();
    ui->lbl_background_alpha->show();
    ui->lb_POPUP->setText(text);
}

void AOEForm::showFailMSG()
{
    showMessage(QStringLiteral("Try to connect AOE server."));
}

void AOEForm::showOVERMSG()
{
    showMessage(QStringLiteral("Output only less than 16000Hz"));
}

void AOEForm::showLevel(unsigned char btLevel)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    m_level.show(btLevel);
}

void AOEForm::initLevel()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    m_level.init();
}

// The rate is read first, and a failure there returns before the address file is opened. The
// failing value's label gets the error text while the other label keeps what it showed, so the two
// good values appear together or not at all.
void AOEForm::AoeInfoFromXML()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (!readSampleRate()) {
        ui->lb_aoe_sample_rate->setText(tr("Read SR to failed"));
        return;
    }
    if (!readServerAddress()) {
        ui->lb_aoe_ip->setText(tr("Read XML to failed"));
        return;
    }
    ui->lb_aoe_ip->setText(m_serverAddress);
    ui->lb_aoe_sample_rate->setText(m_sampleRate);
}

// streamrx writes the rate without a line end; only the first line counts.
bool AOEForm::readSampleRate()
{
    QFile file(screenFilePath(QString::fromLatin1(kSampleRateFile)));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        DPRINTF(DBG_ERROR, "SampleRate [%s]", qUtf8Printable(file.errorString()));
        return false;
    }
    // The text is not trimmed, so it reaches the label just as it was written. An empty file still
    // counts as success and gives a blank rate.
    m_sampleRate = QString::fromUtf8(file.readLine());
    return true;
}

// False means that the file could not be opened. If it opens but holds no usable address, the
// result is still true and m_serverAddress keeps its earlier value.
bool AOEForm::readServerAddress()
{
    QFile file(screenFilePath(QString::fromLatin1(kConnFile)));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        DPRINTF(DBG_ERROR, "XML [%s]", qUtf8Printable(file.errorString()));
        return false;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("config"))
            continue;
        // Looks for ip_addr inside config alone, so the same element elsewhere in the file is
        // ignored. With several filled addresses the last one wins. The error test ends both loops
        // on malformed XML.
        while (!xml.atEnd() && !xml.hasError()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("config"))
                break;
            if (token != QXmlStreamReader::StartElement || xml.name() != QLatin1String("ip_addr"))
                continue;
            // A blank address leaves the last one read.
            const QString address = readSimplifiedText(xml);
            if (!address.isEmpty())
                m_serverAddress = address;
        }
    }
    return true;
}
