/*
 * Draws the USB player page; its slots turn player events into label texts, pictures and
 * visibility. Transport slots change a picture and, except for next and previous, m_playState,
 * which PlayPause_action reads to choose its direction. Tag data is stored in m_tag first, and the
 * album art and its reflection are then drawn from that copy. Play order, shuffle and the two USB
 * marks have labels of their own, so they change independently of the transport state.
 */
#include "mp3_lcd.h"
#include "ui_mp3_lcd.h"

#include "debug.h"

#include <QFont>
#include <QImage>

#include <initializer_list>

namespace {
using Widgets = std::initializer_list<QWidget *>;

const char kPlayStateDir[] = ":/Tessera/image/play_state/";
const char kSpecialStateDir[] = ":/Tessera/image/special_state/";

QPixmap picture(const char *dir, const char *file)
{
    return QPixmap(QString::fromUtf8(dir) + QString::fromUtf8(file));
}
} // namespace

mp3_lcd::mp3_lcd(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::mp3_lcd)
{
    ui->setupUi(this);
    // Copies label pointers out of ui, so it must come after setupUi. It does not set the segments
    // to rest; showUSBFrontEntered does that through initLevel.
    m_level = KESTRA_LEVEL_METER(ui);
    InitFont();
    ui->lb_shuffle->hide();
    m_playState = Stopped;
    // No tag has arrived yet, so the page begins with the no-cover picture. The false branch does
    // not touch m_tag, which makes it usable this early.
    AlbumArtImgOn(false);
    ui->lb_FrontUSB->hide();
    ui->lb_StreamUSB->hide();
}

mp3_lcd::~mp3_lcd()
{
    delete ui;
}

void mp3_lcd::initLevel()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    m_level.init();
}

void mp3_lcd::InitFont()
{
    const QFont font(QStringLiteral("Unifont"), 12, QFont::Normal, false);
    for (QWidget *w :
         Widgets{ui->lbl_album, ui->lbl_artist, ui->lbl_folder, ui->lbl_files, ui->lbl_title, ui->lbTime})
        w->setFont(font);
}

void mp3_lcd::showLevel(unsigned char btLevel)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    m_level.show(btLevel);
}

void mp3_lcd::showTime(QString strTime)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->lbTime->setText(strTime);
}

void mp3_lcd::showDiskInfo(QString strFolder, QString strFiles)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->lbl_folder->setText(strFolder);
    ui->lbl_files->setText(strFiles);
}

void mp3_lcd::showDiskNormal()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->lb_FrontUSB->show();
}

// Puts the placeholder texts back and empties both pictures, so nothing from the removed disk
// stays on the page. The transport picture and m_playState are left alone; stop_action changes
// those.
void mp3_lcd::showDiskRemoved()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->lb_FrontUSB->hide();
    ui->lbl_files->setText(QStringLiteral("FILES: "));
    ui->lbl_folder->setText(QStringLiteral(" "));
    ui->lbl_title->setText(QStringLiteral("Title"), true);
    ui->lbl_album->setText(QStringLiteral("Album"));
    ui->lbl_artist->setText(QStringLiteral("Artist"));
    ui->lbl_image->clear();
    ui->lb_AlbumArt_back->hide();
    ui->lb_No_CDImg->show();
    ui->lbShadow->clear();
}

void mp3_lcd::showUSBStreamEntered()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->lb_StreamUSB->show();
}

void mp3_lcd::showUSBStreamExited()
{
    ui->lb_StreamUSB->hide();
}

// Opens the page with the meter at rest and in the no-cover state: backdrop hidden, no-cover
// picture shown. The next ShowTagInfo decides which of the two stays. The disk, stream and shuffle
// marks are not touched, since they follow their own slots.
void mp3_lcd::showUSBFrontEntered()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    initLevel();
    setTrackWidgetsVisible(true);
    ui->lb_AlbumArt_back->hide();
    ui->lb_specialState->show();
    ui->lbI_PlayState->show();
    ui->lb_No_CDImg->show();
}

void mp3_lcd::showUSBFrontExited()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    setTrackWidgetsVisible(false);
    // These four are not in setTrackWidgetsVisible because entering the page does not treat them
    // alike: the backdrop stays hidden while the other three are shown.
    for (QWidget *w : Widgets{ui->lb_AlbumArt_back, ui->lb_specialState, ui->lbI_PlayState, ui->lb_No_CDImg})
        w->hide();
}

// The single list of widgets that appear and vanish together with the page. A new track label
// belongs here, or it would stay visible after the front USB page is left.
void mp3_lcd::setTrackWidgetsVisible(bool visible)
{
    for (QWidget *w : Widgets{ui->lbl_album, ui->lbl_artist, ui->lbl_folder, ui->lbl_files, ui->lb_folderImg,
                              ui->lbl_image, ui->lbl_title, ui->lbShadow, ui->lbTime})
        w->setVisible(visible);
}

void mp3_lcd::showAUXEntered()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
}

void mp3_lcd::showAUXExited()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
}

// All six play orders share one label, so a new order replaces the last and none has to be cleared
// first.
void mp3_lcd::showOrderPicture(const char *file)
{
    ui->lb_specialState->setPixmap(picture(kSpecialStateDir, file));
}

void mp3_lcd::showAll()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    showOrderPicture("all.png");
}

void mp3_lcd::showFolder()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    showOrderPicture("folder.png");
}

void mp3_lcd::showOne()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    showOrderPicture("one.png");
}

void mp3_lcd::showRptAll()
{
    showOrderPicture("all_repeat.png");
}

void mp3_lcd::showRptFolder()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    showOrderPicture("folder_repeat.png");
}

void mp3_lcd::showRptOne()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    showOrderPicture("one_repeat.png");
}

// Shuffle has its own label beside the order picture, so it can be on together with any of the six
// orders and stays until showOffShuffle.
void mp3_lcd::showShuffle()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->lb_shuffle->show();
}

void mp3_lcd::showOffShuffle()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->lb_shuffle->hide();
}

// Changes the picture alone. Callers that mean a real change of transport state must set
// m_playState as well, or the next toggle starts from the wrong state.
void mp3_lcd::showPlayPicture(const char *file)
{
    ui->lbI_PlayState->setPixmap(picture(kPlayStateDir, file));
}

void mp3_lcd::play_action()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    showPlayPicture("play.png");
    m_playState = Playing;
}

void mp3_lcd::pause_action()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    showPlayPicture("pause.png");
    m_playState = Paused;
}

void mp3_lcd::stop_action()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    showPlayPicture("stop.png");
    m_playState = Stopped;
}

void mp3_lcd::PlayPause_action()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    // Playing turns into paused; both stopped and paused turn into playing. From the initial
    // Stopped, three presses give playing, paused, playing.
    if (m_playState == Playing) {
        showPlayPicture("pause.png");
        m_playState = Paused;
    } else {
        showPlayPicture("play.png");
        m_playState = Playing;
    }
}

// Next and previous only flash their picture; the toggle still knows
// whether play was paused.
void mp3_lcd::next_action()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    showPlayPicture("next.png");
}

void mp3_lcd::prev_action()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    showPlayPicture("prev.png");
}

// The tag is stored before anything is drawn, because AlbumArtImgOn takes its picture from m_tag
// and not from an argument. A tag without a picture switches back to the no-cover view, so the art
// of the previous track does not remain.
void mp3_lcd::ShowTagInfo(TagInfomation stTagData)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    m_tag = stTagData;
    ui->lbl_album->setText(m_tag.album);
    ui->lbl_title->setText(m_tag.title, true);
    ui->lbl_artist->setText(m_tag.artist);

    DPRINTF(DBG_VERBOSE, "Width size of tag Image  %d", m_tag.picture.width());
    if (m_tag.picture.isNull()) {
        DPRINTF(DBG_INFO, "Album Art Image NULL ");
        AlbumArtImgOn(false);
    } else {
        DPRINTF(DBG_INFO, "Album Art Image OK");
        AlbumArtImgOn(true);
    }
}

// Switches between two exclusive views: cover, backdrop and reflection, or the no-cover picture.
// Pass true only when m_tag.picture holds an image, since the cover and the reflection are both
// made from it. Passing false hides the old pixmaps without clearing them.
void mp3_lcd::AlbumArtImgOn(bool on)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    if (on) {
        ui->lb_No_CDImg->hide();
        ui->lbl_image->show();
        ui->lb_AlbumArt_back->show();
        ui->lbShadow->show();
        ui->lbl_image->setPixmap(m_tag.picture);
        ui->lbShadow->setPixmap(CreateShadowImg(m_tag.picture));
    } else {
        ui->lbl_image->hide();
        ui->lbShadow->hide();
        ui->lb_AlbumArt_back->hide();
        ui->lb_No_CDImg->show();
    }
}

// The reflection is not faded here: the translucent band along the lower
// edge lies over it.
QPixmap mp3_lcd::CreateShadowImg(QPixmap pixmap)
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    // Squeezes the whole cover into a strip 100 wide and 32 high, whatever its shape: a 200 by 200
    // cover is halved in width and cut to about a sixth in height. Fast scaling takes the nearest
    // pixels without smoothing.
    const QImage scaled = pixmap.scaled(100, 32, Qt::IgnoreAspectRatio, Qt::FastTransformation).toImage();
    // Flips top to bottom and not left to right, so row 31 of the strip becomes row 0 and the
    // lower edge of the cover meets its reflection.
    return QPixmap::fromImage(scaled.mirrored(false, true));
}
