#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <optional>
#include <string>
#include <utility>

class PlayerCommands;
class PlayerLock;

// One player per desktop session. The player that holds the session's
// PlayerLock owns the bus name org.brimtone.Brimtone, where a later start
// hands over its file and ends instead of starting a player of its own.
//
// A start that finds the lock held calls handOver(). It is answered at once
// unless the player hangs: a player that does not answer within a second (a
// player still starting gets longer) is left alone, and the start runs as a
// player of its own, as it does when there is no session bus. Every call
// carries the time after which its sender has given up, and a player that
// comes to it later drops it, so a file never plays in two players. Only the
// lock's holder is asked, and only when it runs this program and owns the
// name: whatever else holds the lock or the name is no player, and the start
// runs alone within the second.
namespace HandOff {

// Asks the session's player to play `file` (or, without one, to show its
// strip). True when the player took it: the caller ends. False when the
// caller is to run as a player itself; it holds the lock then if the
// player it asked has ended meanwhile. Needs no application object.
bool handOver(const std::optional<std::string>& file, PlayerLock& lock);

} // namespace HandOff

// The running player's side, on the bus of the media controls.
class HandOffService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.brimtone.Brimtone.HandOff")

public:
    // Offers the hand-off while this process holds the lock; without a bus
    // it lets the lock go, since no other start could reach it anyway.
    // `startedWithFile`: this player was started with a file to play, which
    // a file from a start before this one does not replace.
    HandOffService(PlayerLock& lock, QDBusConnection bus, bool startedWithFile,
                   QObject* parent = nullptr);
    ~HandOffService() override;

    // Before the player asks for or opens its first file. A file handed over
    // while it asks answers its dialog; while it takes no commands otherwise
    // (a modal box, the About window) the file is refused as busy. The player
    // outlives the events of this object's thread.
    void attach(PlayerCommands& player);

public slots:
    // The name's exact bytes; `deadline` is the sender's, in milliseconds of
    // the system's monotonic clock.
    Q_SCRIPTABLE void OpenFile(const QByteArray& name, qint64 deadline);
    Q_SCRIPTABLE void Raise(qint64 deadline);

private:
    bool expired(qint64 deadline);
    // The caller started after every start whose file this player took.
    bool startedLatest();
    void play(const QString& fileName);
    void bringToFront();

    QDBusConnection bus_;
    PlayerCommands* player_ = nullptr;
    // When the start whose file plays began: this player's own, or the
    // latest start that handed one over.
    std::optional<std::pair<qulonglong, qint64>> latestStart_;
    bool registered_ = false;
};
