#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class WaveAudioDevice;

enum class TMPDeviceTypes { dtWaveAudio };
enum class TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };
enum class TMPNotifyValues { nvSuccessful, nvSuperseded, nvAborted, nvFailure };

// The media player component: steers the wave audio device by file name and
// reports the end of a command that asked for it through OnNotify, always as a
// queued event on the thread that owns the player.
class TMediaPlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString FileName READ FileName WRITE setFileName)
    Q_PROPERTY(bool Notify READ Notify WRITE setNotify)
    Q_PROPERTY(bool AutoRewind READ AutoRewind WRITE setAutoRewind)

public:
    explicit TMediaPlayer(QObject* parent = nullptr);
    ~TMediaPlayer() override;

    QString FileName() const { return fileName_; }
    void setFileName(const QString& name) { fileName_ = name; }

    TMPDeviceTypes DeviceType() const { return TMPDeviceTypes::dtWaveAudio; }
    bool AutoRewind() const { return autoRewind_; }
    void setAutoRewind(bool on) { autoRewind_ = on; }
    bool AutoOpen() const { return false; }
    bool Shareable() const { return false; }

    // Applies to the next command only; a command not told otherwise uses its
    // own default (Play notifies, the rest do not).
    bool Notify() const { return notify_.value_or(false); }
    void setNotify(bool on) { notify_ = on; }
    TMPNotifyValues NotifyValue() const { return notifyValue_; }

    TMPModes Mode() const;
    bool isOpen() const;
    // The open file's length in milliseconds.
    std::int64_t Length() const;

    void Open();
    void Play();
    void Pause();
    void Stop();
    void Rewind();
    void Close();

signals:
    void OnNotify();

private:
    enum class Interrupts { No, Yes };

    WaveAudioDevice& openDevice() const;
    bool takeNotify(bool byDefault);
    void beginCommand(Interrupts interrupts, bool notify);
    void finishImmediate(bool notify);
    void post(TMPNotifyValues value);
    void deliver(TMPNotifyValues value);
    void onDeviceEvent(std::uint64_t opening, std::uint64_t generation, bool failed);

    QString fileName_;
    bool autoRewind_ = true;
    std::optional<bool> notify_;
    TMPNotifyValues notifyValue_ = TMPNotifyValues::nvSuccessful;
    std::optional<std::uint64_t> pendingPlay_;
    // Counts the opens, so that a late event of a closed device is dropped.
    std::uint64_t opening_ = 0;
    std::unique_ptr<WaveAudioDevice> device_;
};
