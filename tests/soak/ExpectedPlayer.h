#pragma once

#include "TMediaPlayer.h"

#include <QElapsedTimer>
#include <QString>

// The mode the media player must be in, worked out from the commands given to
// it. Only the end of a play happens by itself; it is taken for one once the
// sound can have been played to its end, and then moves the expectation on to
// stopped at the end.
class ExpectedPlayer {
public:
    // How far the sound can run ahead of the time it was playing, each time it
    // starts: the sink takes a block at once and cannot give it back when the
    // sound is halted, and a halt reaches the server a little late.
    static constexpr qint64 aheadPerStartMs = 60;

    bool isOpen() const { return open_; }
    int endsSeen() const { return endsSeen_; }
    // The most that a sound ran ahead per start, over all ends seen.
    qint64 mostAheadPerStartMs() const { return mostAheadMs_; }

    void opened(qint64 soundMs);
    void closed();
    void played();
    void paused();
    void stopped();
    void rewound();

    // Empty when the player's mode fits; else what is wrong.
    QString check(TMPModes told);

private:
    void setMode(TMPModes mode);
    void startOver();
    qint64 playedMs() const;

    bool open_ = false;
    TMPModes mode_ = TMPModes::mpNotReady;
    bool atEnd_ = false;
    qint64 soundMs_ = 0;
    // Playing time and starts since the sound last started from its beginning.
    qint64 playedBeforeMs_ = 0;
    QElapsedTimer playingFor_;
    int starts_ = 0;
    int endsSeen_ = 0;
    qint64 mostAheadMs_ = 0;
};
