#ifndef RADIOLISTFORM_H
#define RADIOLISTFORM_H

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

namespace Ui {
class RadioListForm;
}
class QStandardItemModel;
class QXmlStreamReader;

// The current internet-radio station as radio.xml holds it. Counts and
// indices are plain ints so that long station lists do not wrap.
struct RADIOINFO {
    int category = 0; // 0 preset station, 1 user station
    int channel = 0;  // index within its own file's part of the list
    QString url;
    QString name;
    QString enable;
    QString prefix;
};

// The station list: preset stations of the region, then the user's own;
// picking one rewrites radio.xml and asks for the radio main screen.
class RadioListForm : public QWidget
{
    Q_OBJECT

public:
    explicit RadioListForm(QWidget *parent = nullptr);
    ~RadioListForm() override;

    void SetCurrentIndexFromXML();
    // Paths are the unit's paths and are read or written under $UNIT_ROOT.
    void RadioInfoFromXML(QString path);
    int RadioListFromXML(QString path);
    QMap<QString, QString> parseData(QXmlStreamReader &xml);
    void addElementDataToMap(QXmlStreamReader &xml, QMap<QString, QString> &map) const;
    // True when radio.xml was written completely.
    bool XMLwriteInfo();

    RADIOINFO radioInfo() const { return m_info; }
    QList<QMap<QString, QString>> stations() const { return m_stations; }
    int prefixCount() const { return m_prefixCount; }
    int currentRow() const;

public slots:
    void XMLParse();
    void InitList();
    void up_action();
    void down_action();
    void select_action();

signals:
    void sgSetMain();

private:
    void moveTo(int row);

    Ui::RadioListForm *ui;
    QStandardItemModel *m_model;
    QList<QMap<QString, QString>> m_stations;
    int m_prefixCount = 0;
    RADIOINFO m_info;
};

#endif // RADIOLISTFORM_H
