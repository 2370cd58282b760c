#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>

class MprisPlayerAdaptor;
class PlayerCommands;
class TMediaPlayer;

// The player as the desktop's media controls (media keys, the sound menu) see
// it: org.mpris.MediaPlayer2.brimtone on the session bus. What it tells
// follows the media player, which announces every change of its state; a
// command goes to the player's commands, which run it as a click on the
// strip. Without a session bus the player just has no remote control.
// The bus delivers its calls, and so the context for an error reply, to
// this object rather than to its adaptors.
class MprisService : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    MprisService(PlayerCommands& commands, TMediaPlayer& player, QDBusConnection bus,
                 QObject* parent = nullptr);
    ~MprisService() override;

    // Before the toolkit starts. Where no session bus is named
    // (DBUS_SESSION_BUS_ADDRESS, or the user's bus in XDG_RUNTIME_DIR), the
    // bus library would start a bus of its own through dbus-launch for
    // whoever asks first, and that bus outlives the player; on X the
    // toolkit's accessibility bridge asks as the first window is built.
    // There the session bus becomes an address of no kind the bus library
    // knows, which it refuses at once: the player has no media keys and
    // starts no bus.
    static void startNoSessionBus();

    // The bus name taken; empty when there was no bus to take it on.
    QString serviceName() const { return serviceName_; }

    QString playbackStatus() const;
    QVariantMap metadata() const;
    // A file is open: it can be played, paused and sought in.
    bool hasTrack() const;
    // Play plays a file: the open one, or one lost with the sound server,
    // which it opens again (or tells why not).
    bool canPlay() const;
    // In microseconds.
    qlonglong position() const;
    double volume() const;
    void setVolume(double volume);

    void play();
    void pause();
    void playPause();
    // Stops at the start: a later Play starts from the beginning. The
    // strip's Stop only pauses.
    void stop();
    void seek(qlonglong offset);
    void setPosition(const QString& track, qlonglong position);
    // Plays a local file as Open... plays a chosen one; a URI of any other
    // scheme or host, or one whose path holds a NUL, is refused.
    void openUri(const QString& uri);
    void raise();
    void quit();

private:
    void registerOn(QDBusConnection& bus);
    QString trackPath() const;
    QVariantMap playerProperties() const;
    void announceChanges(bool positionJumped);

    PlayerCommands& commands_;
    TMediaPlayer& player_;
    MprisPlayerAdaptor* playerAdaptor_;
    QDBusConnection bus_;
    QString serviceName_;
    // What the bus was last told of the properties that change: kept only to
    // tell which of them changed, as PropertiesChanged names those alone.
    // Every property is read from the player when asked.
    QVariantMap announced_;
};
