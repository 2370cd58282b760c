#pragma once

#include "DeviceEvent.h"
#include "SoundSinkFactory.h"
#include "UniqueFd.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class EMCIDeviceError;
class EarlyPlay;
class WaveAudioDevice;

enum class TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };
enum class TMPNotifyValues { nvSuccessful, nvSuperseded, nvAborted, nvFailure };

// The media player component: steers the wave audio device by file name and
// reports the end of a command that asked for it through OnNotify, always as a
// queued event on the thread that owns the player.
//
// Only an open waits on the disk or the sound server, and it waits off the
// owning thread, which goes on delivering its events meanwhile: see isBusy().
// Every other command returns at once, and the sound follows.
//
// A lost device comes back. Lost because the sound server went away (it
// ended, hung past the wait, or took the stream when its last sink went),
// Play and Rewind open the same file again on the server there now, Play at
// the frame where the sound was and Rewind at the start. Lost because its
// file could not be read, they open it again at the start, and what can be
// read plays. Only when that fails do they raise "No MCI device open", with
// the reason.
class TMediaPlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString FileName READ FileName WRITE setFileName)
    Q_PROPERTY(bool Notify READ Notify WRITE setNotify)
    Q_PROPERTY(bool AutoRewind READ AutoRewind WRITE setAutoRewind)

public:
    explicit TMediaPlayer(QObject* parent = nullptr);
    ~TMediaPlayer() override;

    // The file the next Open opens.
    QString FileName() const { return fileName_; }
    void setFileName(const QString& name) { fileName_ = name; }

    bool AutoRewind() const { return autoRewind_; }
    void setAutoRewind(bool on) { autoRewind_ = on; }

    // Applies to the next command only; a command not told otherwise uses its
    // own default (Play notifies, the rest do not).
    bool Notify() const { return notify_.value_or(false); }
    void setNotify(bool on) { notify_ = on; }
    TMPNotifyValues NotifyValue() const { return notifyValue_; }
    // Why the play that the last notification reported failed, in the
    // device's words: the file could not be read, or the sound server went;
    // empty when it did not fail, or the device only refused to start it.
    QString ErrorMessage() const { return errorMessage_; }

    TMPModes Mode() const;
    bool isOpen() const;
    // The last Open succeeded: the device holds its file, or lost it (Play
    // and Rewind bring it back or say why not), or was closed since. A
    // failed Open ends it.
    bool lastOpenSucceeded() const { return opened_.has_value(); }
    // The file of the last open, if it succeeded; empty otherwise.
    QString openedFileName() const { return opened_ ? opened_->fileName : QString(); }
    // Counts the opens that succeeded: each is a track of its own, the same
    // file opened again too. A device lost and brought back stays the track
    // it was.
    std::uint64_t openedNumber() const { return opened_ ? opened_->number : 0; }
    // Play has a file to play: the open one, or the one the device lost,
    // which Play opens again.
    bool canPlay() const { return isOpen() || (lost_ && opened_); }
    // The length of the file Play plays, in microseconds: the open one's, or
    // that of the one the device lost; 0 when there is none.
    std::int64_t PlayableLengthUs() const;
    // True while an open waits for the device off the owning thread. Its
    // events go on meanwhile, but no other command may start (they raise
    // EMCIDeviceError), and OnNotify, StateChanged and the device's events
    // are held until the command returns. When the application is told to quit meanwhile, the
    // command raises EWaitAbandoned (OffThread.h) and leaves the player closed.
    bool isBusy() const { return busy_ != Busy::No; }
    // A descriptor of its own on the file the device holds open, so that the
    // same file can be read while its name leads elsewhere; invalid when
    // nothing is open.
    UniqueFd DuplicateOpenFile() const;
    // The open file's length in microseconds, and the position that sounds
    // now, by the sound server's clock.
    std::int64_t LengthUs() const;
    std::int64_t PositionUs() const;
    // Moves to the frame nearest the given time, keeping the mode: a playing
    // sound goes on from there, a paused or stopped one waits there. No
    // sample before the new position sounds afterwards; past the end is at
    // the end, where a play ends.
    void SeekUs(std::int64_t microseconds);
    // Linear, 1.0 leaving every sample unchanged; kept for the files opened later.
    double Volume() const;
    void setVolume(double volume);

    // Takes over a play started before the window: the next Open of the same
    // file adopts its device instead of opening the file again, and the Play
    // that follows lets the sound go on where it is.
    void adopt(std::unique_ptr<EarlyPlay> play);

    void Open();
    void Play();
    void Pause();
    void Stop();
    void Rewind();
    void Close();

signals:
    void OnNotify();
    // A command is about to wait off the owning thread (see isBusy()); sent
    // at once, before the wait.
    void WaitBegins();
    // The mode, the open file or the volume changed, or the position jumped
    // (seek, rewind, a play that started over), whoever caused it: a
    // command, the end of a play, the loss of the sound server. Queued, once
    // for the changes of one turn of the event loop.
    void StateChanged(bool positionJumped);

private:
    enum class Interrupts { No, Yes };
    enum class Busy { No, Opening };
    struct EventRelay;
    using Device = std::unique_ptr<WaveAudioDevice>;
    // Where the sound was when the device was lost, and why it was.
    struct Loss {
        std::int64_t frame = 0;
        std::int64_t lengthUs = 0;
        bool toServer = false;
        std::string reason;
    };

    WaveAudioDevice& openDevice() const;
    bool continueAdoptedPlay(WaveAudioDevice& device, bool notify);
    EMCIDeviceError noDeviceOpen() const;
    void refuseWhileBusy() const;
    // The device counts as closed; what Play and Rewind need to bring it back
    // is kept. True when it cut a notified play short.
    bool loseDevice();
    // Opens a device lost to the server again, at `frame` or where the sound
    // was; true when it did. Raises when it was lost to its file, or fails.
    bool reopenIfLost(std::optional<std::int64_t> frame);
    bool takeNotify(bool byDefault);
    void beginCommand(Interrupts interrupts, bool notify);
    void finishImmediate(bool notify);
    void post(TMPNotifyValues value, const std::string& error = {});
    void deliver(TMPNotifyValues value, const std::string& error = {});
    void onDeviceEvent(std::uint64_t opening, std::uint64_t generation, DeviceEvent event);
    // The open device plays at the player's volume, or the first one gives it.
    void shareVolume();
    void noteChange(bool positionJumped = false);
    void announceChange();
    // Carries the events of the device of that open to the player.
    std::function<void(std::uint64_t, DeviceEvent)> eventsFor(std::uint64_t opening) const;
    // Opens the file on a thread of its own, at the given frame.
    Device openOffThread(const std::string& path, std::int64_t frame = 0);
    template <typename Work> Device waitFor(Busy busy, Work work);

    struct Snapshot {
        TMPModes mode = TMPModes::mpNotReady;
        std::uint64_t opening = 0;
        double volume = 1.0;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() const;

    QString fileName_;
    bool autoRewind_ = true;
    std::optional<bool> notify_;
    TMPNotifyValues notifyValue_ = TMPNotifyValues::nvSuccessful;
    QString errorMessage_;
    std::optional<std::uint64_t> pendingPlay_;
    // Counts the opens, so that a late event of a closed device is dropped.
    std::uint64_t opening_ = 0;
    Busy busy_ = Busy::No;
    // What came for the player while it waited, to be posted again after.
    std::vector<std::function<void()>> held_;
    std::shared_ptr<EventRelay> relay_;
    // The connection to the sound server outlives each device, for the next.
    SoundOutputKeeper outputKeeper_;
    Device device_;
    // Shared with a wait for its open that may be given up.
    std::shared_ptr<EarlyPlay> earlyPlay_;
    // The open device was adopted and its play is the one the next Play asks for.
    bool adoptedPlay_ = false;
    // The adopted play had ended before it was asked for; until the end is
    // reported the player counts as playing, as if it had just started.
    bool adoptedEndQueued_ = false;
    struct Opened {
        QString fileName;
        std::uint64_t number = 0;
    };
    std::optional<Opened> opened_;
    std::uint64_t opens_ = 0;
    std::optional<Loss> lost_;
    // The player's volume: set here, or heard from the device that plays.
    // Each device opened plays at it; until the first is open it is unset,
    // and that one gives the server's.
    std::optional<double> volume_;
    // What StateChanged last told, kept only to tell whether anything changed
    // since: the mode, the open and the volume are read afresh when asked.
    Snapshot announced_;
    bool changePending_ = false;
    bool positionJumped_ = false;
};
