#ifndef TAGINFOMATION_H
#define TAGINFOMATION_H

#include <QMetaType>
#include <QPixmap>
#include <QString>

// What the player screen shows for the file being played. The picture is
// already 100 x 100 (or null), so the record stays small when copied.
struct TagInfomation {
    QString title;
    QString artist;
    QString album;
    QPixmap picture;
};

Q_DECLARE_METATYPE(TagInfomation)

// Makes the record usable in queued connections; safe to call repeatedly.
void registerTagInfomation();

#endif // TAGINFOMATION_H
