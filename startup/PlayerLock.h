#pragma once

#include <optional>
#include <string>

// The lock that the one player of a desktop session holds for as long as it
// runs: an flock on a file in the user's runtime folder, named after the
// session bus. Holding it makes a process the session's player; the bus is
// still how another start reaches that player. Nothing here needs the
// toolkit or a D-Bus library, so a launcher can ask before either is loaded.
//
// A launcher that opens the sound early takes the lock itself:
//     PlayerLock lock = PlayerLock::take();
//     if (lock.state() != PlayerLock::State::HeldByAnother) ... open the sound early ...
// and keeps the object (its descriptor holds the lock) alive for the
// player's whole run, handing it on to the window part instead of taking it
// again. HeldByAnother means a player runs, or is starting, in this session:
// the file goes to it, so opening the sound early would be wasted.
class PlayerLock {
public:
    enum class State {
        // This process is the session's player.
        Held,
        // Another process is.
        HeldByAnother,
        // No session bus to name the lock after (or no private folder to
        // keep it in): every start runs as a player of its own.
        NoSession,
    };

    // Takes the lock of this desktop session unless another process holds it.
    static PlayerLock take();

    PlayerLock() = default;
    PlayerLock(PlayerLock&& other) noexcept;
    PlayerLock& operator=(PlayerLock&& other) noexcept;
    PlayerLock(const PlayerLock&) = delete;
    PlayerLock& operator=(const PlayerLock&) = delete;
    ~PlayerLock();

    State state() const { return state_; }
    // Tries again, after the process that held the lock may have ended.
    void retake();
    // Lets the lock go, for a player that cannot be reached on the bus anyway.
    void release();

    // The holder notes in the file whether it is still starting (from the
    // lock to its event loop, where a hand-off may wait longer for an
    // answer) or running.
    void markRunning();
    bool holderIsStarting() const;
    // The process that holds the lock, as the kernel lists it; nothing when
    // nobody holds it or the holder is out of this process's sight.
    std::optional<long> holder() const;

    // The file, for tests and messages; empty for NoSession.
    const std::string& path() const { return path_; }

private:
    explicit PlayerLock(std::string path);

    State state_ = State::NoSession;
    std::string path_;
    int fd_ = -1;
};

// The session bus this process would connect to, as libdbus finds it:
// DBUS_SESSION_BUS_ADDRESS, or else the user's bus socket in the runtime
// folder. Empty when there is none.
std::string sessionBusAddress();
