#include "EarlyPlay.h"

#include "EMCIDeviceError.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

// Passes the device's events on to whoever holds the device now, and tells
// the launcher when the sound has started. The device calls it on its
// output's thread, holding the output's lock, so the handler is swapped under
// a lock of its own, which is taken last of all.
struct EarlyPlay::Relay {
    std::mutex mutex;
    std::condition_variable startChanged;
    WaveAudioDevice::EventHandler handler;
    // The sound has started at the sink, or never will: the open or the
    // play was refused, or the play failed or ended first.
    bool startDecided = false;

    void operator()(std::uint64_t generation, WaveAudioDevice::Event event) {
        const std::lock_guard lock(mutex);
        if (event != WaveAudioDevice::Event::VolumeChanged)
            decideStart();
        if (handler)
            handler(generation, event);
    }
    // The device would not open or play: no sound is coming.
    void refuseStart() {
        const std::lock_guard lock(mutex);
        decideStart();
    }

private:
    void decideStart() {
        startDecided = true;
        startChanged.notify_all();
    }
};

// What the opening thread leaves for whoever adopts the play.
struct EarlyPlay::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool settled = false;
    // The sound is to start as soon as the device is open; read by the device
    // without the mutex, as it makes its stream.
    std::atomic<bool> playWanted = false;
    // Nobody is to adopt the device any more: the opening thread ends it.
    bool abandoned = false;
    std::unique_ptr<WaveAudioDevice> device;
    std::optional<EMCIDeviceError> refusal;
};

void EarlyPlay::openDevice(const std::string& path, const std::shared_ptr<Relay>& relay,
                           Shared& shared) {
    std::unique_ptr<WaveAudioDevice> opened;
    std::optional<EMCIDeviceError> refusal;
    try {
        opened = std::make_unique<WaveAudioDevice>(
            path,
            [relay](std::uint64_t generation, WaveAudioDevice::Event event) {
                (*relay)(generation, event);
            },
            &shared.playWanted);
    } catch (const EMCIDeviceError& error) {
        refusal = error;
    }
    std::unique_lock lock(shared.mutex);
    shared.settled = true;
    shared.changed.notify_all();
    if (shared.abandoned) {
        lock.unlock();
        opened.reset();
        return;
    }
    // The window opens the file again, and plays it if it can.
    if (opened && shared.playWanted && !opened->play(true))
        opened.reset();
    if (!opened)
        relay->refuseStart();
    shared.device = std::move(opened);
    shared.refusal = std::move(refusal);
}

EarlyPlay::EarlyPlay(const std::string& path, std::shared_ptr<Relay> relay,
                     std::shared_ptr<Shared> shared)
    : path_(path)
    , relay_(std::move(relay))
    , shared_(std::move(shared)) {}

// Not adopted: the sound ends with it.
EarlyPlay::~EarlyPlay() {
    std::unique_ptr<WaveAudioDevice> device;
    const std::lock_guard lock(shared_->mutex);
    shared_->abandoned = true;
    device = std::move(shared_->device);
}

std::unique_ptr<EarlyPlay> EarlyPlay::open(const std::string& path) {
    auto relay = std::make_shared<Relay>();
    auto shared = std::make_shared<Shared>();
    std::thread([path, relay, shared] { openDevice(path, relay, *shared); }).detach();
    return std::unique_ptr<EarlyPlay>(new EarlyPlay(path, relay, shared));
}

bool EarlyPlay::play() {
    const std::lock_guard lock(shared_->mutex);
    if (!shared_->settled) {
        shared_->playWanted = true;
        return true;
    }
    if (shared_->device && shared_->device->play(true))
        return true;
    shared_->device.reset();
    relay_->refuseStart();
    return false;
}

bool EarlyPlay::isSettled() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->settled;
}

bool EarlyPlay::waitUntilStarted(std::chrono::milliseconds patience) const {
    std::unique_lock lock(relay_->mutex);
    return relay_->startChanged.wait_for(lock, patience, [this] { return relay_->startDecided; });
}

std::unique_ptr<WaveAudioDevice> EarlyPlay::adopt(WaveAudioDevice::EventHandler onEvent) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [this] { return shared_->settled; });
    if (shared_->refusal)
        throw *shared_->refusal;
    {
        const std::lock_guard relayLock(relay_->mutex);
        relay_->handler = std::move(onEvent);
    }
    return std::move(shared_->device);
}
