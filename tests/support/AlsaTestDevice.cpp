/*
 * Points ALSA's default device at a configuration in a temporary folder, either a `file` device
 * that records what is written to it or a card that does not exist. The constructor writes the
 * configuration, swaps two variables in the environment of the whole process and can have a child
 * aplay occupy the card; the destructor ends that child and puts the variables back. Devices whose
 * lifetimes overlap must therefore be destroyed in reverse order. Failures up to there are kept in
 * error_, not thrown. The functions at the end supply data-driven tests with devices that cannot
 * be opened.
 */
#include "AlsaTestDevice.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QTest>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString captureName(const QTemporaryDir& dir) {
    return dir.filePath("capture.raw");
}

QString configName(const QTemporaryDir& dir) {
    return dir.filePath("asound.conf");
}

// ALSA reads its configuration again when the files named change, so each
// device has a file of its own.
QString configText(AlsaTestDevice::Kind kind, const QTemporaryDir& dir,
                   const AlsaTestDevice::Card& properties) {
    QString card = QString("type testcard lock \"%1\"").arg(dir.filePath("card.lock"));
    // The join supplies the inner quotes: S16_LE and U8 become [ "S16_LE" "U8" ]. With an empty
    // list the key is left out altogether.
    if (!properties.formats.isEmpty())
        card += QString(" formats [ \"%1\" ]").arg(properties.formats.join("\" \""));
    if (!properties.speakers.isEmpty())
        card += QString(" chmap [ \"%1\" ]").arg(properties.speakers.join("\" \""));
    QString text = QString("pcm_type.testcard { lib \"%1\" }\n"
                           "pcm.card { %2 }\n")
                       .arg(BRIMTONE_ALSA_TESTCARD, card);
    // What the `file` device in front writes to, for each kind but the
    // missing one.
    const QHash<AlsaTestDevice::Kind, QString> slaves = {
        {AlsaTestDevice::Kind::Instant, "{ type null }"},
        {AlsaTestDevice::Kind::Card, "\"card\""},
        {AlsaTestDevice::Kind::Converted,
         "{ type rate slave { pcm \"card\" rate 48000 format S16_LE } }"},
    };
    // No `file` device is set up here, so captured() stays empty.
    if (kind == AlsaTestDevice::Kind::Missing)
        return text + "pcm.!default { type hw card 7 }\n";
    // The recording is taken in front of the slave, so Converted still captures the sound as it
    // was before the change to 48000.
    return text + QString("pcm.!default {\n"
                          "    type file\n"
                          "    slave.pcm %1\n"
                          "    file \"%2\"\n"
                          "    format \"raw\"\n"
                          "    truncate false\n"
                          "}\n")
                      .arg(slaves.value(kind), captureName(dir));
}

// qgetenv() gives an empty value for an unset variable too; `had` tells the two apart, so that
// restore() can unset it again.
void saveAndSet(const char* name, const QByteArray& value, QByteArray& saved, bool& had) {
    had = qEnvironmentVariableIsSet(name);
    saved = qgetenv(name);
    qputenv(name, value);
}

void restore(const char* name, const QByteArray& saved, bool had) {
    if (had)
        qputenv(name, saved);
    else
        qunsetenv(name);
}

} // namespace

AlsaTestDevice::AlsaTestDevice(Kind kind, const Card& card) {
    if (!dir_.isValid()) {
        error_ = "cannot make a temporary folder";
        return;
    }
    QFile config(configName(dir_));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(configText(kind, dir_, card).toUtf8()) < 0) {
        error_ = "cannot write " + config.fileName();
        return;
    }
    // Closing flushes the text, which must be on disk before holdCard() starts a program that
    // reads it.
    config.close();
    const QProcessEnvironment env = environment({});
    // Tells the destructor that there are values to restore; the early returns above leave the
    // environment untouched.
    configured_ = true;
    saveAndSet("ALSA_CONFIG_PATH", env.value("ALSA_CONFIG_PATH").toUtf8(), savedConfigPath_,
               hadConfigPath_);
    saveAndSet("PULSE_SERVER", env.value("PULSE_SERVER").toUtf8(), savedPulseServer_,
               hadPulseServer_);
    if (card.held && !holdCard())
        error_ = "no other program came to hold the card";
}

AlsaTestDevice::~AlsaTestDevice() {
    // aplay reads /dev/zero and would not end by itself.
    if (holder_) {
        holder_->kill();
        holder_->waitForFinished(5000);
    }
    if (!configured_)
        return;
    restore("ALSA_CONFIG_PATH", savedConfigPath_, hadConfigPath_);
    restore("PULSE_SERVER", savedPulseServer_, hadPulseServer_);
}

QProcessEnvironment AlsaTestDevice::environment(QProcessEnvironment base) const {
    base.insert("ALSA_CONFIG_PATH", configName(dir_));
    base.insert("PULSE_SERVER", "unix:" + dir_.filePath("no-server"));
    return base;
}

QByteArray AlsaTestDevice::captured() const {
    QFile file(captureName(dir_));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool AlsaTestDevice::holdCard() {
    holder_ = std::make_unique<QProcess>();
    holder_->setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
    // Opens "card" directly, not the default, so none of its zeros reach the capture.
    holder_->start("aplay", {"-q", "-D", "card", "-t", "raw", "-f", "S16_LE", "-r", "8000", "-c",
                             "1", "/dev/zero"});
    if (!holder_->waitForStarted(5000))
        return false;
    // Held once the card's lock is taken.
    const QByteArray lockPath = QFile::encodeName(dir_.filePath("card.lock"));
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() && holder_->state() == QProcess::Running) {
        // Creates the file if aplay has not done so yet. A probe that gains the lock shows that
        // nobody holds it, and close() gives it up again.
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) < 0 && errno == EWOULDBLOCK;
        if (fd >= 0)
            ::close(fd);
        if (held)
            return true;
        QThread::msleep(20);
    }
    return false;
}

void addUnavailableDevices() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("reason");
    QTest::newRow("another program holds the card")
        << int(AlsaTestDevice::Kind::Card) << true
        << "ALSA's default sound device is held by another program: Device or resource busy";
    QTest::newRow("the default names a card that is not there")
        << int(AlsaTestDevice::Kind::Missing) << false
        << "ALSA's default sound device cannot be opened: No such file or directory";
}

// Works only inside a test whose data came from addUnavailableDevices(), as QFETCH looks the
// columns up by name. The caller must keep the result for as long as the device is to stay in
// place.
std::unique_ptr<AlsaTestDevice> deviceOfTheRow() {
    QFETCH(int, kind);
    QFETCH(bool, held);
    return std::make_unique<AlsaTestDevice>(static_cast<AlsaTestDevice::Kind>(kind),
                                            AlsaTestDevice::Card::heldIf(held));
}
