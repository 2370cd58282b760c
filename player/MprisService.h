#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>

class TBitBtn;
class TForm1;

// The player as the desktop's media controls (media keys, the sound menu) see
// it: org.mpris.MediaPlayer2.brimtone on the session bus. A command presses
// the strip's button that does the same, so the same handler runs and the
// strip shows the outcome; a command the strip would not take at the moment
// (its button disabled, a modal box up) does nothing. Without a session bus
// the player just has no remote control.
// The bus delivers its calls, and so the context for an error reply, to
// this object rather than to its adaptors.
class MprisService : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    MprisService(TForm1& form, QDBusConnection bus, QObject* parent = nullptr);
    ~MprisService() override;

    // The bus name taken; empty when there was no bus to take it on.
    QString serviceName() const { return serviceName_; }

    QString playbackStatus() const;
    QVariantMap metadata() const;
    bool canPlay() const;
    bool canPause() const;

    void play();
    void pause();
    void playPause();
    // The strip's Stop pauses, and so does this: a later Play goes on from
    // there, whichever way it comes.
    void stop();
    // Plays a local file as Open... plays a chosen one; a URI of any other
    // scheme is refused.
    void openUri(const QString& uri);
    void raise();
    void quit();

private:
    void registerOn(QDBusConnection& bus);
    void press(TBitBtn* button);
    bool takesCommands() const;
    QVariantMap playerProperties() const;
    void noteTrack();
    void announceChanges();

    TForm1& form_;
    QDBusConnection bus_;
    QString serviceName_;
    // What the bus was last told of the properties that change.
    QVariantMap announced_;
    // A new number for each file opened, to tell the desktop that the track changed.
    QString trackFile_;
    quint64 trackNumber_ = 0;
};
