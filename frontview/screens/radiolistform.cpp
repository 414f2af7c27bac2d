/*
 * Lets the user pick a radio station from one list made of presets followed by the user's own
 * stations. XMLParse loads the stored choice and both station files, InitList fills the view, and
 * SetCurrentIndexFromXML puts the cursor on the stored station; they need to run in that order. A
 * row number in the view is also the index into m_stations, and m_prefixCount marks where the
 * user's stations begin. select_action turns the row back into category and channel, saves them
 * and emits sgSetMain.
 */
#include "radiolistform.h"
#include "ui_radiolistform.h"

#include "atomicfile.h"
#include "debug.h"
#include "screenfiles.h"

#include <QFile>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {
const char kRadioFile[] = "/opt/kestra/conf/radio.xml";
const char kPrefixFileStart[] = "/opt/kestra/conf/prefix_channels_";
const char kUserFile[] = "/opt/kestra/conf/user_channels.xml";
} // namespace

RadioListForm::RadioListForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::RadioListForm)
    , m_model(new QStandardItemModel)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
}

RadioListForm::~RadioListForm()
{
    delete ui;
    // The model was created without a parent, and a view does not take ownership of the model it
    // is given, so it is deleted by hand.
    delete m_model;
}

// Gives -1 when there is no cursor, for instance with an empty list. The callers below count on
// that value.
int RadioListForm::currentRow() const
{
    const QModelIndex index = ui->listView->currentIndex();
    return index.isValid() ? index.row() : -1;
}

// radio.xml has to be read first, because its prefix names the preset file. Presets are then added
// before user stations, the order on which m_prefixCount depends. The view is not refreshed here;
// until InitList runs, its rows may not match m_stations.
void RadioListForm::XMLParse()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    m_stations.clear();
    RadioInfoFromXML(QString::fromLatin1(kRadioFile));
    // A prefix of "ab" gives /opt/kestra/conf/prefix_channels_ab.xml.
    const QString presetFile = QString::fromLatin1(kPrefixFileStart) + m_info.prefix + QStringLiteral(".xml");
    DPRINTF(DBG_INFO, "%s", qUtf8Printable(presetFile));
    // The prefix comes from a file others write; it may only pick a file
    // in the configuration folder.
    int presets = 0;
    if (m_info.prefix.contains(QLatin1Char('/')))
        DPRINTF(DBG_ERROR, "RadioList prefix [%s] refused: it names another folder",
                qUtf8Printable(m_info.prefix));
    else
        presets = RadioListFromXML(presetFile);
    // Loaded even when the presets were refused or could not be opened. The preset count is then 0
    // and the user's stations start at row 0.
    RadioListFromXML(QString::fromLatin1(kUserFile));
    m_prefixCount = presets;
}

// Fills m_info from the stored station. Nothing is reset beforehand, so a value that the scan does
// not report keeps what it had. Text that is not a number gives 0 for category or channel.
void RadioListForm::RadioInfoFromXML(QString path)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    static const QStringList known = {QStringLiteral("category"), QStringLiteral("channels"),
                                      QStringLiteral("url"),      QStringLiteral("name"),
                                      QStringLiteral("enable"),   QStringLiteral("prefix")};
    scanConfigValues(path, "RadioInfo XML", known, [this](const QString &element, const QString &value) {
        if (element == QLatin1String("category"))
            m_info.category = value.toInt();
        else if (element == QLatin1String("channels"))
            m_info.channel = value.toInt();
        else if (element == QLatin1String("url"))
            m_info.url = value;
        else if (element == QLatin1String("name"))
            m_info.name = value;
        else if (element == QLatin1String("enable"))
            m_info.enable = value;
        else {
            m_info.prefix = value;
            // Ends the scan at the prefix, so the other five elements must stand before it in the
            // file. XMLwriteInfo writes them in that order.
            return false;
        }
        return true;
    });
}

// Appends to m_stations without clearing it, which lets two files form one list. Returns how many
// stations were added, 0 if the file cannot be opened; on malformed XML the stations read up to
// that point stay.
int RadioListForm::RadioListFromXML(QString path)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    QFile file(screenFilePath(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        DPRINTF(DBG_ERROR, "RadioList_XML Error MSG [%s]", qUtf8Printable(file.errorString()));
        return 0;
    }
    int added = 0;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("entry"))
            continue;
        const QMap<QString, QString> station = parseData(xml);
        // Two keys mean that both title and url were filled. Incomplete entries are left out of
        // the list and of the count, so channel numbers count the stations kept: if the second of
        // three entries has no url, the third becomes row 1.
        if (station.size() > 1) {
            m_stations.append(station);
            ++added;
        }
    }
    return added;
}

// Called with the reader on the start of an entry, and reads on to its end tag so that the
// caller's loop continues with the next entry. Elements other than title and url are passed over.
QMap<QString, QString> RadioListForm::parseData(QXmlStreamReader &xml)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    QMap<QString, QString> station;
    while (!xml.atEnd() && !xml.hasError()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("entry"))
            break;
        if (token == QXmlStreamReader::StartElement &&
            (xml.name() == QLatin1String("title") || xml.name() == QLatin1String("url")))
            addElementDataToMap(xml, station);
    }
    return station;
}

void RadioListForm::addElementDataToMap(QXmlStreamReader &xml, QMap<QString, QString> &map) const
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (xml.tokenType() != QXmlStreamReader::StartElement)
        return;
    const QString element = xml.name().toString();
    const QString value = readSimplifiedText(xml);
    // A blank value adds no key, which is what lets the size test in RadioListFromXML reject the
    // entry. A repeated element overwrites the earlier value.
    if (!value.isEmpty())
        map.insert(element, value);
}

// Rebuilds the view with one row per station, in the order of m_stations, so that a row can serve
// as an index there. Clearing the model also loses the cursor, so SetCurrentIndexFromXML belongs
// after this.
void RadioListForm::InitList()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    m_model->clear();
    ui->listView->setModel(m_model);
    ui->listView->setRootIndex(m_model->invisibleRootItem()->index());
    for (const QMap<QString, QString> &station : qAsConst(m_stations))
        m_model->appendRow(new QStandardItem(station.value(QStringLiteral("title"))));
}

void RadioListForm::SetCurrentIndexFromXML()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->listView->clearFocus();
    // Channels are counted from 0 within their own group, so a user channel is moved past the
    // presets. With 20 presets, category 1 and channel 3 give row 23, while category 0 and channel
    // 3 give row 3.
    const int row = m_info.category == 1 ? m_info.channel + m_prefixCount : m_info.channel;
    moveTo(row);
}

// A row outside the model, such as a stored channel that is no longer in the list, gives an
// invalid index. That leaves the view without a cursor, and there is nothing to scroll to.
void RadioListForm::moveTo(int row)
{
    const QModelIndex index = m_model->index(row, 0);
    ui->listView->setCurrentIndex(index);
    if (index.isValid())
        ui->listView->scrollTo(index);
}

void RadioListForm::down_action()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    const int row = currentRow();
    DPRINTF(DBG_VERBOSE, "currentIndex [ %d ] ", row);
    // Wraps from the last row to the first: with 5 rows, row 4 leads to 0. Without a cursor, -1 +
    // 1 also gives row 0.
    moveTo(row + 1 < m_model->rowCount() ? row + 1 : 0);
    DPRINTF(DBG_VERBOSE, "NextIndex [ %d ] ", currentRow());
}

void RadioListForm::up_action()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    const int row = currentRow();
    DPRINTF(DBG_VERBOSE, "currentIndex [ %d ] ", row);
    // With no cursor yet, up starts from the last station as it would from row 0.
    moveTo(row > 0 ? row - 1 : m_model->rowCount() - 1);
    DPRINTF(DBG_VERBOSE, "NextIndex [ %d ] ", currentRow());
}

void RadioListForm::select_action()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    // Without a cursor the first station is taken. An empty list fails the next test, so nothing
    // is saved and no signal is sent.
    const int row = qMax(currentRow(), 0);
    if (row >= m_stations.size())
        return;
    const QMap<QString, QString> &station = m_stations.at(row);
    // The reverse of the sum in SetCurrentIndexFromXML: with 20 presets, row 23 becomes category
    // 1, channel 3, and row 19 becomes category 0, channel 19. Change the two together.
    const bool user = row >= m_prefixCount;
    m_info.category = user ? 1 : 0;
    m_info.channel = user ? row - m_prefixCount : row;
    m_info.name = station.value(QStringLiteral("title"));
    m_info.url = station.value(QStringLiteral("url"));
    m_info.enable = QStringLiteral("yes");
    XMLwriteInfo();
    emit sgSetMain();
}

// Written through a temporary file so that a failed write never leaves the
// unit without its station.
bool RadioListForm::XMLwriteInfo()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    // Replaced whole (flushed, then renamed): a power cut or a full disk
    // leaves the previous station, never a torn file.
    AtomicFile file(screenFilePath(QString::fromLatin1(kRadioFile)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        DPRINTF(DBG_ERROR, "radio.xml not written [%s]", qUtf8Printable(file.errorString()));
        return false;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("config"));
    // The order of these elements is part of the format. RadioInfoFromXML stops reading at prefix,
    // and IRForm::RadioInfoFromXML stops at name and needs url before it. A new element must go
    // before prefix to be read back here.
    xml.writeTextElement(QStringLiteral("category"), QString::number(m_info.category));
    xml.writeTextElement(QStringLiteral("channels"), QString::number(m_info.channel));
    xml.writeTextElement(QStringLiteral("url"), m_info.url);
    xml.writeTextElement(QStringLiteral("name"), m_info.name);
    xml.writeTextElement(QStringLiteral("enable"), m_info.enable);
    xml.writeTextElement(QStringLiteral("prefix"), m_info.prefix);
    xml.writeEndElement();
    xml.writeEndDocument();
    // The writer is tested first, so after a write error commit is not called and the incomplete
    // document does not replace the stored one.
    if (xml.hasError() || !file.commit()) {
        DPRINTF(DBG_ERROR, "radio.xml not written [%s]", qUtf8Printable(file.errorString()));
        return false;
    }
    return true;
}
