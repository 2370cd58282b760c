#pragma once

#include "Describe.h"
#include "MediaNames.h"
#include "PulseTestServer.h"
#include "RampedSound.h"
#include "TMediaPlayer.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <functional>
#include <utility>

// Runs a command of a test table on the player: one of its operations, or
// "notify"/"quiet" to set the notify setting for the next one. False for a
// command it does not know.
[[nodiscard]] inline bool runCommand(TMediaPlayer& player, const QString& command) {
    if (command == "play")
        player.Play();
    else if (command == "pause")
        player.Pause();
    else if (command == "stop")
        player.Stop();
    else if (command == "rewind")
        player.Rewind();
    else if (command == "close")
        player.Close();
    else if (command == "open")
        player.Open();
    else if (command == "notify")
        player.setNotify(true);
    else if (command == "quiet")
        player.setNotify(false);
    else
        return false;
    return true;
}

// Keeps the notifications of a player by name, in the order of delivery; the
// hook runs at each delivery, before the name is kept.
class NotifyLog {
public:
    explicit NotifyLog(TMediaPlayer& player, std::function<void()> atDelivery = {})
        : atDelivery_(std::move(atDelivery)) {
        connection_ = QObject::connect(&player, &TMediaPlayer::OnNotify, &player, [this, &player] {
            if (atDelivery_)
                atDelivery_();
            names_ << notifyName(player.NotifyValue());
        });
    }
    ~NotifyLog() { QObject::disconnect(connection_); }
    NotifyLog(const NotifyLog&) = delete;
    NotifyLog& operator=(const NotifyLog&) = delete;

    const QStringList& names() const { return names_; }
    qsizetype size() const { return names_.size(); }

private:
    std::function<void()> atDelivery_;
    QMetaObject::Connection connection_;
    QStringList names_;
};

// True while a descriptor of this process is open on the file.
inline bool holdsOpen(const QString& path) {
    const QString file = QFileInfo(path).canonicalFilePath();
    const QDir descriptors("/proc/self/fd");
    for (const QString& entry : descriptors.entryList(QDir::Files | QDir::System))
        if (QFileInfo(descriptors.filePath(entry)).symLinkTarget() == file)
            return true;
    return false;
}

// Waits until the player has left the playing mode; false on a timeout.
inline bool waitUntilNotPlaying(const TMediaPlayer& player, int timeoutMs = 10000) {
    return QTest::qWaitFor([&] { return player.Mode() != TMPModes::mpPlaying; }, timeoutMs);
}
