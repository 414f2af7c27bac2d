#ifndef TAGFILEREADER_H
#define TAGFILEREADER_H

#include <QFile>
#include <QObject>
#include <QPixmap>
#include <QString>

// What the three format readers share: the file, the fields they fill and
// their getters.
class TagFileReader : public QObject
{
    Q_OBJECT
  public:
    void setFilePath(QString strPath) { m_path = strPath; }

    QString GetTitle() const { return m_title; }
    QString GetArtist() const { return m_artist; }
    QString GetAlbum() const { return m_album; }
    QPixmap GetPicture() const { return m_picture; }

  protected:
    explicit TagFileReader(QObject *parent);

    // Empties the fields and opens the file at m_path; logs at ERROR, with
    // the reader's prefix, when it cannot.
    bool reopen(const char *logPrefix);

    QString m_path;
    QFile m_file;
    QString m_title;
    QString m_artist;
    QString m_album;
    QPixmap m_picture;
};

#endif // TAGFILEREADER_H
