#pragma once

#include "WaveAudioDevice.h"

#include <chrono>
#include <memory>
#include <string>

// A play started before the player window exists, so that the sound does not
// wait for the toolkit to load. The window's media player adopts it when it
// opens the same file, and the sound goes on without a break.
class EarlyPlay {
public:
    // Opens the file and readies its stream on the sound server, silent yet,
    // on a thread of its own, and returns at once: a file on a medium that
    // stalls keeps neither the caller nor the window from starting.
    static std::unique_ptr<EarlyPlay> open(const std::string& path);
    // Starts the sound, or has it start as soon as the open is over; false
    // when the device refused (the window opens the file again and reports
    // why).
    bool play();
    ~EarlyPlay();
    EarlyPlay(const EarlyPlay&) = delete;
    EarlyPlay& operator=(const EarlyPlay&) = delete;

    const std::string& path() const { return path_; }
    // The open is over, whether it played or the device refused.
    bool isSettled() const;
    // Waits until the server has begun to play the sound, or it is clear
    // that it will not, for `patience` at most; true when it came to that.
    bool waitUntilStarted(std::chrono::milliseconds patience) const;
    // Waits until it is settled, then hands the playing device over; its
    // events go to `onEvent` from now on, and those it had before are
    // answered by the device's own state. Raises the device's refusal
    // (EMCIDeviceError) when the file did not open; nothing when it opened
    // but would not play (the window opens it again).
    std::unique_ptr<WaveAudioDevice> adopt(WaveAudioDevice::EventHandler onEvent);

private:
    struct Relay;
    struct Shared;

    static void openDevice(const std::string& path, const std::shared_ptr<Relay>& relay,
                           Shared& shared);
    EarlyPlay(const std::string& path, std::shared_ptr<Relay> relay,
              std::shared_ptr<Shared> shared);

    std::string path_;
    // Shared with the device, and with the opening thread, which may outlive
    // this object when its read never returns.
    std::shared_ptr<Relay> relay_;
    std::shared_ptr<Shared> shared_;
};
