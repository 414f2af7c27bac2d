#ifndef SUPSIM_USBPLAYER_H
#define SUPSIM_USBPLAYER_H

#include "mediafolder.h"
#include "simpackets.h"

#include <QByteArray>
#include <QVector>
#include <functional>

namespace supsim {

// The supervisor's USB player, without a clock or a socket of its own: the
// owner calls tick() with the time that passed and gets the packets for the
// panel through the sink. The player walks the tracks of one folder.
class UsbPlayer {
public:
    enum State { Stopped, Playing, Paused };
    using Sink = std::function<void(const QByteArray &)>;

    UsbPlayer(QVector<Track> tracks, Sink sink, quint32 shuffleSeed = 1);

    // Disk ready, counters, play mode, and the current track plays.
    void insertDisk();
    // Disk gone: the panel clears its page and the player stops where it was.
    void removeDisk();
    // Sends the file name and mode again, e.g. when the panel comes back to
    // the player screen or reconnects.
    void announce();

    void next();
    void prev();
    void playPause();
    void stop();
    void cycleRange();    // mode key: repeat all, one, folder, then no repeat
    void toggleShuffle(); // long mode key
    void setMode(const PlayMode &mode);
    void tick(int elapsedMs);

    State state() const { return playState; }
    int index() const { return current; }
    int positionMs() const { return position; }
    int trackCount() const { return list.size(); }
    const Track *track() const { return list.isEmpty() ? nullptr : &list.at(current); }
    PlayMode mode() const { return playMode; }
    quint8 lastLevel() const { return level; }

private:
    void startTrack(int i);
    void trackEnded();
    int shuffledNext();
    void sendTime();
    void sendLevel(quint8 value);

    QVector<Track> list;
    Sink send;
    int current = 0;
    int position = 0;
    int lastSentSecond = -1;
    State playState = Stopped;
    PlayMode playMode;
    quint8 level = 0;
    quint32 rng;
};

} // namespace supsim

#endif
