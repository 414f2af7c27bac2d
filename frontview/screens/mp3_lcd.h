/*
 * Declares the player page as a set of slots that each take one event, plus two getters for the
 * state kept between events: the transport state and the last tag. The rest of what the page shows
 * lives in the labels themselves.
 */
#ifndef MP3_LCD_H
#define MP3_LCD_H

#include "levelmeter.h"
#include "taginfomation.h"

#include <QPixmap>
#include <QWidget>

namespace Ui {
class mp3_lcd;
}

// The USB player page: transport state, play order, level meter, time,
// disk counters, title/artist/album and album art with its reflection.
class mp3_lcd : public QWidget
{
    Q_OBJECT

public:
    // playState() hands these out as plain int, so code that compares numbers depends on the
    // values; add new states without renumbering.
    enum PlayState { Playing = 0, Stopped = 1, Paused = 2 };

    explicit mp3_lcd(QWidget *parent = nullptr);
    ~mp3_lcd() override;

    void InitFont();
    void AlbumArtImgOn(bool on);
    QPixmap CreateShadowImg(QPixmap pixmap);

    int playState() const { return m_playState; }
    TagInfomation currentTag() const { return m_tag; }

public slots:
    void initLevel();
    void showLevel(unsigned char btLevel);
    void showTime(QString strTime);
    void showDiskInfo(QString strFolder, QString strFiles);
    void showDiskNormal();
    void showDiskRemoved();
    void showUSBStreamEntered();
    void showUSBStreamExited();
    void showUSBFrontEntered();
    void showUSBFrontExited();
    void showAUXEntered();
    void showAUXExited();
    void showAll();
    void showFolder();
    void showOne();
    void showRptAll();
    void showRptFolder();
    void showRptOne();
    void showShuffle();
    void showOffShuffle();
    void play_action();
    void pause_action();
    void stop_action();
    void PlayPause_action();
    void next_action();
    void prev_action();
    void ShowTagInfo(TagInfomation stTagData);

private:
    void showPlayPicture(const char *file);
    void showOrderPicture(const char *file);
    void setTrackWidgetsVisible(bool visible);

    Ui::mp3_lcd *ui;
    LevelMeter m_level;
    // Kept after the labels are filled because AlbumArtImgOn(true) draws the cover and reflection
    // from it. currentTag() returns a copy.
    TagInfomation m_tag;
    // Play, pause, stop and the toggle set this together with their picture; next and previous
    // leave it alone.
    int m_playState = Stopped;
};

#endif // MP3_LCD_H
