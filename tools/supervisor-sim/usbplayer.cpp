/*
 * Keeps the player's state and reports changes as packets pushed into the sink. The key controls
 * send their key packet first and then change the state; tick() moves the position, and
 * trackEnded() picks what follows. Tracks begin in startTrack(), which needs a non-empty list, so
 * that is checked beforehand. Setting lastSentSecond to -1 makes the next sendTime() send even an
 * unchanged second.
 */
#include "usbplayer.h"

namespace supsim {

namespace {
// Back to the track's start rather than the previous track after this long.
const int kPrevRestartMs = 3000;
// The play modes the mode key steps through, in order.
const PlayMode kModeCycle[] = {{1, true, false}, {0, true, false}, {2, true, false}, {1, false, false}};
} // namespace

// xorshift never leaves zero, so a zero seed becomes 1.
UsbPlayer::UsbPlayer(QVector<Track> tracks, Sink sink, quint32 shuffleSeed)
    : list(std::move(tracks))
    , send(std::move(sink))
    , rng(shuffleSeed ? shuffleSeed : 1)
{
}

void UsbPlayer::insertDisk()
{
    send(diskStatPacket(true));
    send(diskInfoPacket(quint16(list.size()), 1));
    send(playModePacket(playMode));
    if (!list.isEmpty())
        startTrack(current);
}

// current is kept, so a later insertDisk() plays the same track from its start.
void UsbPlayer::removeDisk()
{
    playState = Stopped;
    position = 0;
    lastSentSecond = -1;
    level = 0;
    send(diskStatPacket(false));
}

void UsbPlayer::announce()
{
    send(diskInfoPacket(quint16(list.size()), 1));
    send(playModePacket(playMode));
    if (list.isEmpty())
        return;
    send(fileNamePacket(list.at(current).path));
    // The file name packet shows the play mark, so a paused or stopped player corrects it with a
    // key packet afterwards.
    if (playState != Playing)
        send(keyPacket(playState == Paused ? KeyPlayPause : KeyStop));
    lastSentSecond = -1;
    sendTime();
}

void UsbPlayer::startTrack(int i)
{
    current = i;
    position = 0;
    lastSentSecond = -1;
    playState = Playing;
    // The file name also shows the play mark on the panel.
    send(fileNamePacket(list.at(current).path));
    sendTime();
}

void UsbPlayer::next()
{
    if (list.isEmpty())
        return;
    send(keyPacket(KeyNext));
    startTrack(playMode.shuffle ? shuffledNext() : (current + 1) % list.size());
}

void UsbPlayer::prev()
{
    if (list.isEmpty())
        return;
    send(keyPacket(KeyPrev));
    // Exactly 3000 ms still goes back a track. Adding the size first avoids a negative index:
    // track 0 of 5 gives (0 + 5 - 1) % 5 = 4.
    if (position > kPrevRestartMs || playMode.shuffle)
        startTrack(current);
    else
        startTrack((current + list.size() - 1) % list.size());
}

void UsbPlayer::playPause()
{
    send(keyPacket(KeyPlayPause));
    if (list.isEmpty())
        return;
    switch (playState) {
    case Playing:
        playState = Paused;
        // tick() sends no levels while paused, so the zero has to go out here.
        sendLevel(0);
        break;
    case Paused:
        playState = Playing;
        break;
    case Stopped:
        playState = Playing;
        position = 0;
        lastSentSecond = -1;
        sendTime();
        break;
    }
}

void UsbPlayer::stop()
{
    send(keyPacket(KeyStop));
    playState = Stopped;
    position = 0;
    lastSentSecond = -1;
    sendTime();
    sendLevel(0);
}

void UsbPlayer::cycleRange()
{
    send(keyPacket(KeyMode));
    int i = 0;
    const int n = int(sizeof kModeCycle / sizeof kModeCycle[0]);
    // Shuffle is neither compared nor changed, so it survives the mode key.
    while (i < n && (kModeCycle[i].range != playMode.range || kModeCycle[i].repeat != playMode.repeat))
        ++i;
    const PlayMode nextMode = kModeCycle[(i + 1) % n];
    playMode.range = nextMode.range;
    playMode.repeat = nextMode.repeat;
    send(playModePacket(playMode));
}

void UsbPlayer::toggleShuffle()
{
    send(keyPacket(KeyMode | kLongPress));
    playMode.shuffle = !playMode.shuffle;
    send(playModePacket(playMode));
}

void UsbPlayer::setMode(const PlayMode &mode)
{
    playMode = mode;
    send(playModePacket(playMode));
}

void UsbPlayer::tick(int elapsedMs)
{
    if (playState != Playing || list.isEmpty())
        return;
    position += elapsedMs;
    if (position >= list.at(current).durationMs) {
        trackEnded();
        return;
    }
    sendLevel(list.at(current).levelAt(position));
    sendTime();
}

void UsbPlayer::trackEnded()
{
    const bool last = current == list.size() - 1;
    // Range 0 is tested first, so shuffle has no effect there; in other ranges shuffle plays on
    // whatever repeat says.
    if (playMode.range == 0) {
        if (playMode.repeat)
            startTrack(current);
        else
            stop();
    } else if (playMode.shuffle) {
        startTrack(shuffledNext());
    } else if (last && !playMode.repeat) {
        stop();
    } else {
        startTrack((current + 1) % list.size());
    }
}

int UsbPlayer::shuffledNext()
{
    if (list.size() < 2)
        return current;
    // xorshift32: reproducible for a given seed, no global state.
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    // The step is 1 to size - 1, so the current track is never drawn: with 5 tracks, current 2 and
    // remainder 3, step 4 gives 6 % 5 = 1.
    const int step = 1 + int(rng % quint32(list.size() - 1));
    return (current + step) % list.size();
}

void UsbPlayer::sendTime()
{
    const int second = position / 1000;
    if (second == lastSentSecond)
        return;
    lastSentSecond = second;
    send(timePacket(second));
}

void UsbPlayer::sendLevel(quint8 value)
{
    level = value;
    send(levelPacket(value));
}

} // namespace supsim
