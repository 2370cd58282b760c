#include "TMediaPlayer.h"

#include "EMCIDeviceError.h"
#include "WaveAudioDevice.h"

#include <QFile>

TMediaPlayer::TMediaPlayer(QObject* parent)
    : QObject(parent) {}

TMediaPlayer::~TMediaPlayer() {
    // The device's thread must end before the QObject it posts to goes away.
    device_.reset();
}

bool TMediaPlayer::isOpen() const {
    return device_ && !device_->failed();
}

TMPModes TMediaPlayer::Mode() const {
    if (!isOpen())
        return TMPModes::mpNotReady;
    switch (device_->state()) {
    case WaveAudioDevice::State::Playing:
        return TMPModes::mpPlaying;
    case WaveAudioDevice::State::Paused:
        return TMPModes::mpPaused;
    case WaveAudioDevice::State::Stopped:
        break;
    }
    return TMPModes::mpStopped;
}

std::int64_t TMediaPlayer::Length() const {
    const WaveAudioDevice& device = openDevice();
    return device.frames() * 1000 / device.sampleSpec().rate;
}

WaveAudioDevice& TMediaPlayer::openDevice() const {
    if (!isOpen())
        throw EMCIDeviceError("No MCI device open");
    return *device_;
}

bool TMediaPlayer::takeNotify(bool byDefault) {
    const bool notify = notify_.value_or(byDefault);
    notify_.reset();
    return notify;
}

// A command that cuts a play short aborts the play's notification; one that
// only asks for a notification of its own supersedes it. A play that ended
// before the command came, its notification still queued, ended well.
void TMediaPlayer::beginCommand(Interrupts interrupts, bool notify) {
    if (!pendingPlay_)
        return;
    if (device_ && device_->hasEnded(*pendingPlay_)) {
        pendingPlay_.reset();
        post(TMPNotifyValues::nvSuccessful);
    } else if (interrupts == Interrupts::Yes) {
        pendingPlay_.reset();
        post(TMPNotifyValues::nvAborted);
    } else if (notify) {
        pendingPlay_.reset();
        post(TMPNotifyValues::nvSuperseded);
    }
}

void TMediaPlayer::finishImmediate(bool notify) {
    if (notify)
        post(TMPNotifyValues::nvSuccessful);
}

void TMediaPlayer::post(TMPNotifyValues value) {
    QMetaObject::invokeMethod(
        this, [this, value] { deliver(value); }, Qt::QueuedConnection);
}

void TMediaPlayer::deliver(TMPNotifyValues value) {
    notifyValue_ = value;
    emit OnNotify();
}

void TMediaPlayer::onDeviceEvent(std::uint64_t opening, std::uint64_t generation, bool failed) {
    if (opening != opening_ || !device_)
        return;
    if (failed) {
        // A lost server leaves nothing to steer: the device counts as closed.
        device_.reset();
        if (pendingPlay_) {
            pendingPlay_.reset();
            deliver(TMPNotifyValues::nvFailure);
        }
        return;
    }
    if (pendingPlay_ && *pendingPlay_ == generation) {
        pendingPlay_.reset();
        deliver(TMPNotifyValues::nvSuccessful);
    }
}

void TMediaPlayer::Open() {
    const bool notify = takeNotify(false);
    Close();
    const std::uint64_t opening = ++opening_;
    device_ = std::make_unique<WaveAudioDevice>(
        QFile::encodeName(fileName_).toStdString(),
        [this, opening](std::uint64_t generation, bool failed) {
            QMetaObject::invokeMethod(
                this, [=, this] { onDeviceEvent(opening, generation, failed); },
                Qt::QueuedConnection);
        });
    finishImmediate(notify);
}

void TMediaPlayer::Play() {
    WaveAudioDevice& device = openDevice();
    const bool notify = takeNotify(true);
    beginCommand(Interrupts::No, notify);
    if (device.atEnd() && !autoRewind_) {
        finishImmediate(notify);
        return;
    }
    if (!device.play(autoRewind_)) {
        if (notify)
            post(TMPNotifyValues::nvFailure);
        return;
    }
    if (notify)
        pendingPlay_ = device.generation();
}

void TMediaPlayer::Pause() {
    WaveAudioDevice& device = openDevice();
    const bool notify = takeNotify(false);
    switch (device.state()) {
    case WaveAudioDevice::State::Playing:
        beginCommand(Interrupts::Yes, notify);
        device.pause();
        break;
    case WaveAudioDevice::State::Paused:
        device.resume();
        break;
    case WaveAudioDevice::State::Stopped:
        break;
    }
    finishImmediate(notify);
}

void TMediaPlayer::Stop() {
    WaveAudioDevice& device = openDevice();
    const bool notify = takeNotify(false);
    beginCommand(Interrupts::Yes, notify);
    device.stop();
    finishImmediate(notify);
}

// Rewinding asks for no notification whatever the setting says; the setting
// is used up all the same.
void TMediaPlayer::Rewind() {
    WaveAudioDevice& device = openDevice();
    takeNotify(false);
    beginCommand(Interrupts::Yes, false);
    device.rewind();
}

void TMediaPlayer::Close() {
    const bool notify = takeNotify(false);
    if (device_) {
        beginCommand(Interrupts::Yes, notify);
        device_.reset();
    }
    finishImmediate(notify);
}
