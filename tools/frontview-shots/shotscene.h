#ifndef SHOTSCENE_H
#define SHOTSCENE_H

// One scene of the screenshot tool: a fresh main window on a free port with
// its own empty unit root, brought into a state by supervisor packets, then
// rendered to <name>.png. To add scenes for a screen, add a .cpp file to this
// folder:
//
//   #include "shotscene.h"
//   FRONTVIEW_SHOT(player_playing)
//   {
//       shot.unitFile("/tmp/sampleRate", "48000 Hz");
//       shot.packets("0700010001");   // hex, as the supervisor sends them
//   }
//
// Scene names must be unique; the tool refuses to run with a duplicate.

#include <QByteArray>
#include <QString>

class MainWindow;
class QWidget;

class ShotContext
{
public:
    virtual ~ShotContext() = default;
    // Feeds supervisor packets (hex, blanks allowed) through the link's queue.
    virtual void packets(const char *hex) = 0;
    // Feeds one packet built from a command number and its payload.
    virtual void packet(int cmd, const QByteArray &data) = 0;
    // Writes a unit file, named by its path on the unit, under the scene's unit root.
    virtual void unitFile(const QString &unitPath, const QByteArray &content) = 0;
    // Lets timers and animations run for ms milliseconds.
    virtual void wait(int ms) = 0;
    // Lets a move of the menu's carousel run to its end (however slowly the
    // machine paints), so that the next turn starts from a slide.
    virtual void waitForCarousel() = 0;
    // Stops the carousel's clock and moves it on by exactly this many frames
    // of its animation: a picture in motion that every machine draws alike.
    virtual void carouselFrames(int frames) = 0;
    // Takes the picture right after the last packet, before any timer runs:
    // for a state that a timer ends a moment later on any machine.
    virtual void takeAtOnce() = 0;
    virtual MainWindow *window() = 0;
    // Renders this widget instead of the whole window.
    virtual void setSubject(QWidget *widget) = 0;
};

using ShotFunction = void (*)(ShotContext &shot);

bool registerShot(const char *name, ShotFunction fn);

// frontview-shots --compare DIR_A DIR_B [STEP PERCENT] (compare.cpp): the
// exit status.
class QString;
int compareShots(const QString &dirA, const QString &dirB, int step, double percent);

#define FRONTVIEW_SHOT(name)                                                                                 \
    static void shot_##name(ShotContext &shot);                                                               \
    static const bool shot_##name##_registered = registerShot(#name, shot_##name);                           \
    static void shot_##name(ShotContext &shot)

#endif // SHOTSCENE_H
