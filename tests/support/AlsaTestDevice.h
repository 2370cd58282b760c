#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// ALSA's configuration for this test process and the programs it starts,
// where no sound server answers: PULSE_SERVER names a socket nobody listens
// on. While it lives, ALSA's "default" device is the one of its kind, and
// "card" names the test card under it.
class AlsaTestDevice {
public:
    enum class Kind {
        // A `file` device over a `null` one: ALSA's own plugins, which take
        // every frame at once and say that nothing waits to be played.
        Instant,
        // A `file` device over the test card (alsacard/TestCard.cpp), which
        // takes the sound at its rate, takes back what it has not played, and
        // is held by one process at a time.
        Card,
        // A `file` device over ALSA's `rate` converter to 48 kHz over the test
        // card: what the converter was given it never takes back, as a
        // device that cannot rewind does.
        Converted,
        // "default" names a sound card that does not exist.
        Missing,
    };

    // What the test card is like.
    struct Card {
        // ALSA's names of the sample formats it takes; all of them when empty.
        QStringList formats;
        // ALSA's names of its speakers in their fixed order, for as many
        // channels as there are; any order and count when empty.
        QStringList speakers;
        // Another program holds it (see holdCard()).
        bool held = false;

        static Card taking(const QStringList& formats) {
            Card card;
            card.formats = formats;
            return card;
        }
        static Card withSpeakers(const QStringList& speakers) {
            Card card;
            card.speakers = speakers;
            return card;
        }
        static Card heldIf(bool held) {
            Card card;
            card.held = held;
            return card;
        }
    };

    AlsaTestDevice(Kind kind, const Card& card);
    explicit AlsaTestDevice(Kind kind)
        : AlsaTestDevice(kind, Card{}) {}
    ~AlsaTestDevice();
    AlsaTestDevice(const AlsaTestDevice&) = delete;
    AlsaTestDevice& operator=(const AlsaTestDevice&) = delete;

    bool isReady() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    // The given environment with this configuration and no sound server.
    QProcessEnvironment environment(QProcessEnvironment base) const;
    // Every frame written to "default" so far, as the device took it, by the
    // first program to open it (a later open writes a file of its own). The
    // `file` device holds back up to a buffer of them until it has drained or
    // is closed.
    QByteArray captured() const;

    // Starts another program that holds the card (aplay, playing silence
    // until it is ended); true once it does.
    bool holdCard();

private:
    QTemporaryDir dir_;
    QString error_;
    QByteArray savedConfigPath_;
    QByteArray savedPulseServer_;
    bool hadConfigPath_ = false;
    bool hadPulseServer_ = false;
    bool configured_ = false; // this process's environment is set
    std::unique_ptr<QProcess> holder_;
};

// Adds the columns "kind", "held" (another program holds the card) and
// "reason", and a row for each device that cannot be had, with ALSA's reason.
void addUnavailableDevices();
// The device of the current row of such a table.
std::unique_ptr<AlsaTestDevice> deviceOfTheRow();
