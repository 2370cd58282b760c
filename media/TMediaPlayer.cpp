#include "TMediaPlayer.h"

#include "EMCIDeviceError.h"
#include "EarlyPlay.h"
#include "OffThread.h"
#include "SystemFileName.h"
#include "WaveAudioDevice.h"

#include <QScopeGuard>
#include <algorithm>
#include <mutex>
#include <utility>

namespace {

constexpr std::int64_t microsecondsPerSecond = 1000000;

// Rounded to the nearest, so that a position read and given back names the same frame.
std::int64_t toMicroseconds(std::int64_t frame, std::uint32_t rate) {
    return (frame * microsecondsPerSecond + rate / 2) / rate;
}

std::int64_t toFrame(std::int64_t microseconds, std::uint32_t rate) {
    return (microseconds * rate + microsecondsPerSecond / 2) / microsecondsPerSecond;
}

} // namespace

// Carries the device's events from the sound server's thread to the player
// while the player lives: a device whose open was given up may outlive it.
struct TMediaPlayer::EventRelay {
    std::mutex mutex;
    TMediaPlayer* player = nullptr;
};

TMediaPlayer::TMediaPlayer(QObject* parent)
    : QObject(parent)
    , relay_(std::make_shared<EventRelay>()) {
    relay_->player = this;
}

TMediaPlayer::~TMediaPlayer() {
    {
        const std::lock_guard lock(relay_->mutex);
        relay_->player = nullptr;
    }
    device_.reset();
}

bool TMediaPlayer::isOpen() const {
    return device_ && !device_->failed();
}

UniqueFd TMediaPlayer::DuplicateOpenFile() const {
    return device_ ? device_->duplicateFile() : UniqueFd();
}

TMPModes TMediaPlayer::Mode() const {
    if (!isOpen())
        return TMPModes::mpNotReady;
    if (adoptedEndQueued_)
        return TMPModes::mpPlaying;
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

std::int64_t TMediaPlayer::LengthUs() const {
    const WaveAudioDevice& device = openDevice();
    return toMicroseconds(device.frames(), device.sampleFormat().rate);
}

std::int64_t TMediaPlayer::PlayableLengthUs() const {
    if (isOpen())
        return LengthUs();
    return canPlay() ? lost_->lengthUs : 0;
}

std::int64_t TMediaPlayer::PositionUs() const {
    const WaveAudioDevice& device = openDevice();
    return toMicroseconds(device.position(), device.sampleFormat().rate);
}

void TMediaPlayer::SeekUs(std::int64_t microseconds) {
    refuseWhileBusy();
    WaveAudioDevice& device = openDevice();
    // A play that has ended already is reported as ended; one going on goes
    // on from the new position, and its end is the one to report.
    beginCommand(Interrupts::No, false);
    const std::int64_t clamped = std::clamp<std::int64_t>(microseconds, 0, LengthUs());
    const std::int64_t frame = toFrame(clamped, device.sampleFormat().rate);
    device.seek(frame);
    if (pendingPlay_)
        pendingPlay_ = device.generation();
    noteChange(true);
}

double TMediaPlayer::Volume() const {
    return volume_.value_or(1.0);
}

void TMediaPlayer::setVolume(double volume) {
    volume_ = std::max(volume, 0.0);
    if (isOpen())
        device_->setVolume(*volume_);
    noteChange();
}

// A device adopted from an early play may have heard of a volume before it
// could tell the player.
void TMediaPlayer::shareVolume() {
    if (volume_)
        device_->setVolume(*volume_);
    else if (isOpen())
        volume_ = device_->volume();
}

TMediaPlayer::Snapshot TMediaPlayer::snapshot() const {
    return {Mode(), isOpen() ? opening_ : 0, Volume()};
}

void TMediaPlayer::noteChange(bool positionJumped) {
    positionJumped_ = positionJumped_ || positionJumped;
    if (changePending_)
        return;
    changePending_ = true;
    QMetaObject::invokeMethod(this, &TMediaPlayer::announceChange, Qt::QueuedConnection);
}

// What came and went within one turn (a pause undone at once) is no change;
// nor is what a command shows only while it waits.
void TMediaPlayer::announceChange() {
    if (isBusy())
        return;
    changePending_ = false;
    const bool jumped = std::exchange(positionJumped_, false);
    const Snapshot now = snapshot();
    if (now == announced_ && !jumped)
        return;
    announced_ = now;
    emit StateChanged(jumped);
}

WaveAudioDevice& TMediaPlayer::openDevice() const {
    if (!isOpen())
        throw noDeviceOpen();
    return *device_;
}

EMCIDeviceError TMediaPlayer::noDeviceOpen() const {
    return EMCIDeviceError("No MCI device open", lost_ ? lost_->reason : std::string());
}

void TMediaPlayer::refuseWhileBusy() const {
    if (isBusy())
        throw EMCIDeviceError("The device is busy with another command");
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

void TMediaPlayer::post(TMPNotifyValues value, const std::string& error) {
    QMetaObject::invokeMethod(
        this, [this, value, error] { deliver(value, error); }, Qt::QueuedConnection);
}

void TMediaPlayer::deliver(TMPNotifyValues value, const std::string& error) {
    // The adopted play that had ended before counts as stopped from now on.
    if (std::exchange(adoptedEndQueued_, false))
        noteChange();
    if (isBusy()) {
        held_.push_back([this, value, error] { deliver(value, error); });
        return;
    }
    notifyValue_ = value;
    errorMessage_ = QString::fromStdString(error);
    emit OnNotify();
}

void TMediaPlayer::onDeviceEvent(std::uint64_t opening, std::uint64_t generation,
                                 DeviceEvent event) {
    // The device may be off on a command of its own.
    if (isBusy()) {
        held_.push_back([=, this] { onDeviceEvent(opening, generation, event); });
        return;
    }
    if (opening != opening_ || !device_)
        return;
    switch (event) {
    // Only the launcher waits for the sound to start.
    case WaveAudioDevice::Event::Started:
        return;
    case WaveAudioDevice::Event::Failed:
        if (loseDevice())
            deliver(TMPNotifyValues::nvFailure, lost_->reason);
        return;
    case WaveAudioDevice::Event::VolumeChanged:
        volume_ = device_->volume();
        noteChange();
        return;
    case WaveAudioDevice::Event::Ended:
        break;
    }
    // The end of a play, reported or not.
    noteChange();
    if (pendingPlay_ && *pendingPlay_ == generation) {
        pendingPlay_.reset();
        deliver(TMPNotifyValues::nvSuccessful);
    }
}

void TMediaPlayer::adopt(std::unique_ptr<EarlyPlay> play) {
    earlyPlay_ = std::move(play);
}

// What the owning thread delivers meanwhile of its own is held, and posted
// again in its order once the wait is over.
template <typename Work> TMediaPlayer::Device TMediaPlayer::waitFor(Busy busy, Work work) {
    busy_ = busy;
    emit WaitBegins();
    const auto over = qScopeGuard([this] {
        busy_ = Busy::No;
        for (std::function<void()>& call : std::exchange(held_, {}))
            QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
        if (changePending_)
            QMetaObject::invokeMethod(this, &TMediaPlayer::announceChange, Qt::QueuedConnection);
    });
    return runOffThread(std::move(work));
}

bool TMediaPlayer::loseDevice() {
    const std::int64_t length = toMicroseconds(device_->frames(), device_->sampleFormat().rate);
    lost_ = Loss{device_->position(), length, device_->failure() != WaveAudioDevice::Failure::File,
                 device_->failureReason()};
    device_.reset();
    noteChange();
    return std::exchange(pendingPlay_, std::nullopt).has_value();
}

bool TMediaPlayer::reopenIfLost(std::optional<std::int64_t> frame) {
    // Its failure may have come before the event that tells of it.
    if (device_ && device_->failed() && loseDevice())
        post(TMPNotifyValues::nvFailure, lost_->reason);
    // A device that failed in an open that failed was never this open's.
    if (device_ || !lost_ || !opened_)
        return false;
    // After a read error what can be read plays again, from the start.
    const std::int64_t resumeAt = lost_->toServer ? lost_->frame : 0;
    Device device;
    try {
        device = openOffThread(fileNameToSystem(opened_->fileName).toStdString(),
                               frame.value_or(resumeAt));
    } catch (const EMCIDeviceError& error) {
        throw EMCIDeviceError("No MCI device open", error.what());
    }
    if (device->failed())
        throw EMCIDeviceError("No MCI device open", device->failureReason());
    device_ = std::move(device);
    lost_.reset();
    shareVolume();
    noteChange(true);
    return true;
}

WaveAudioDevice::EventHandler TMediaPlayer::eventsFor(std::uint64_t opening) const {
    return [relay = relay_, opening](std::uint64_t generation, WaveAudioDevice::Event event) {
        const std::lock_guard lock(relay->mutex);
        if (TMediaPlayer* player = relay->player)
            QMetaObject::invokeMethod(
                player, [=] { player->onDeviceEvent(opening, generation, event); },
                Qt::QueuedConnection);
    };
}

TMediaPlayer::Device TMediaPlayer::openOffThread(const std::string& path, std::int64_t frame) {
    WaveAudioDevice::EventHandler events = eventsFor(++opening_);
    return waitFor(Busy::Opening, [path, frame, events = std::move(events)] {
        auto device = std::make_unique<WaveAudioDevice>(path, events);
        if (frame > 0)
            device->seek(frame);
        return device;
    });
}

void TMediaPlayer::Open() {
    refuseWhileBusy();
    const bool notify = takeNotify(false);
    Close();
    opened_.reset();
    const std::string path = fileNameToSystem(fileName_).toStdString();
    // Only the first open may adopt the early play; one of another file ends it.
    const std::shared_ptr<EarlyPlay> early = std::move(earlyPlay_);
    if (early && early->path() == path) {
        WaveAudioDevice::EventHandler events = eventsFor(++opening_);
        // Its open may still wait on the file.
        if (early->isSettled())
            device_ = early->adopt(std::move(events));
        else
            device_ = waitFor(Busy::Opening, [early, events = std::move(events)]() mutable {
                return early->adopt(std::move(events));
            });
        adoptedPlay_ = device_ && !device_->failed();
    }
    if (!adoptedPlay_)
        device_ = openOffThread(path);
    opened_ = Opened{fileName_, ++opens_};
    shareVolume();
    noteChange();
    finishImmediate(notify);
}

// The adopted play is already going, or has even ended: it counts as started
// by this Play, and its end is reported as that of this Play.
bool TMediaPlayer::continueAdoptedPlay(WaveAudioDevice& device, bool notify) {
    if (!std::exchange(adoptedPlay_, false))
        return false;
    const std::uint64_t generation = device.generation();
    if (device.state() != WaveAudioDevice::State::Playing && !device.hasEnded(generation))
        return false;
    if (!notify)
        return true;
    if (device.hasEnded(generation)) {
        adoptedEndQueued_ = true;
        post(TMPNotifyValues::nvSuccessful);
    } else {
        pendingPlay_ = generation;
    }
    return true;
}

void TMediaPlayer::Play() {
    refuseWhileBusy();
    reopenIfLost(std::nullopt);
    WaveAudioDevice& device = openDevice();
    const bool notify = takeNotify(true);
    if (continueAdoptedPlay(device, notify))
        return;
    beginCommand(Interrupts::No, notify);
    const bool atEnd = device.atEnd();
    if (atEnd && !autoRewind_) {
        finishImmediate(notify);
        return;
    }
    noteChange(atEnd);
    if (!device.play(autoRewind_)) {
        if (notify)
            post(TMPNotifyValues::nvFailure);
        return;
    }
    if (notify)
        pendingPlay_ = device.generation();
}

void TMediaPlayer::Pause() {
    refuseWhileBusy();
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
    noteChange();
    finishImmediate(notify);
}

void TMediaPlayer::Stop() {
    refuseWhileBusy();
    WaveAudioDevice& device = openDevice();
    const bool notify = takeNotify(false);
    beginCommand(Interrupts::Yes, notify);
    device.stop();
    noteChange();
    finishImmediate(notify);
}

// Rewinding asks for no notification whatever the setting says; the setting
// is used up all the same.
void TMediaPlayer::Rewind() {
    refuseWhileBusy();
    const bool reopened = reopenIfLost(0);
    WaveAudioDevice& device = openDevice();
    takeNotify(false);
    beginCommand(Interrupts::Yes, false);
    if (!reopened)
        device.rewind();
    noteChange(true);
}

void TMediaPlayer::Close() {
    refuseWhileBusy();
    const bool notify = takeNotify(false);
    adoptedPlay_ = adoptedEndQueued_ = false;
    lost_.reset();
    if (device_) {
        beginCommand(Interrupts::Yes, notify);
        device_.reset();
        noteChange();
    }
    finishImmediate(notify);
}
