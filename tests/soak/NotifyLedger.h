#pragma once

#include "SoakCommand.h"
#include "TMediaPlayer.h"

#include <QString>
#include <array>
#include <optional>

// Books the notifications that the commands asked for against those that
// arrive. Every command that runs and asks for one gets exactly one; Rewind
// and a refused command get none. Only a play can be aborted or superseded,
// and with a healthy server nothing fails. Each is queued by its command, so
// it has arrived once the event loop ran, except that of a play that may
// still be running.
class NotifyLedger {
public:
    void notifySet(bool on);
    // `haltedPlay` when the command cut a running play short.
    void ran(SoakCommand command, bool haltedPlay);
    void refused(SoakCommand command);
    // Whether a Notify setting survives a refused command or a mode query is
    // left open; until it is set again, the next command's is unknown.
    bool settingKnown() const { return settingKnown_; }

    // Empty when the notification fits the book; else what is wrong.
    QString record(TMPNotifyValues value);
    bool allArrived() const { return arrivedTotal_ >= due_; }
    // Empty unless a notification that is due is missing after the event loop ran.
    QString overdue() const;
    // Empty once exactly the notifications asked for have arrived.
    QString settled() const;

    int count(TMPNotifyValues value) const { return arrived_[static_cast<int>(value)]; }
    QString summary() const;

private:
    std::optional<bool> setting_;
    bool settingKnown_ = true;
    bool playPending_ = false;
    int due_ = 0;
    int playsBooked_ = 0;
    int arrivedTotal_ = 0;
    std::array<int, 4> arrived_{};
};
