#include "AlsaTestDevice.h"
#include "Describe.h"
#include "MediaTestKit.h"
#include "ReadStallControl.h"
#include "TMediaPlayer.h"
#include "WavFixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>

// On ALSA's default device, a file that reads slowly or fails: the card runs
// dry while a read waits and plays on from where it stopped once the read
// returns, and a read that fails ends the play as a failure once what was
// read has sounded. The medium is made by preloading ReadStall.
class TestAlsaStalls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void slowReadsLoseNoFrame();
    void aReadErrorFailsThePlayWithItsReason();

private:
    ReadStallControl stall_;
    QTemporaryDir files_;
    QString path_;
    WavFixture fixture_;
};

namespace {

constexpr int rate = 44100;
constexpr int channels = 2;
constexpr qint64 frames = rate * 3 / 2;

} // namespace

void TestAlsaStalls::initTestCase() {
    QVERIFY2(stall_.loaded(), "ReadStall is not preloaded");
    QVERIFY(files_.isValid());
    path_ = files_.filePath("stalling.wav");
    fixture_ = WavFixture::write(path_, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, frames});
    QVERIFY2(fixture_.ok(), qPrintable(fixture_.error));
}

void TestAlsaStalls::init() {
    stall_.release();
}

void TestAlsaStalls::cleanup() {
    stall_.release();
}

// Each read past the first fifth of the file waits half a second, longer than
// the card holds: the card runs dry and starts again, and every frame is
// played once, in order.
void TestAlsaStalls::slowReadsLoseNoFrame() {
    AlsaTestDevice device(AlsaTestDevice::Kind::Card);
    QVERIFY2(device.isReady(), qPrintable(device.error()));
    stall_.delay(QFile::encodeName(path_).constData(), 500, fixture_.played.size() / 5);
    TMediaPlayer player;
    NotifyLog log(player);
    player.setFileName(path_);
    player.Open();
    player.Play();
    QTRY_VERIFY_WITH_TIMEOUT(stall_.done() > 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 1, 20000);
    QCOMPARE(log.names(), QStringList{"successful"});
    QCOMPARE(player.PositionUs(), player.LengthUs());
    player.Close();
    const QByteArray sound = device.captured();
    QCOMPARE(sound.size(), fixture_.played.size());
    QVERIFY2(sound == fixture_.played, firstDifference(sound, fixture_.played).constData());
}

// What was read before the error sounds, exactly; then the play fails, and
// the player names the file and the cause.
void TestAlsaStalls::aReadErrorFailsThePlayWithItsReason() {
    AlsaTestDevice device(AlsaTestDevice::Kind::Card);
    QVERIFY2(device.isReady(), qPrintable(device.error()));
    stall_.fail(QFile::encodeName(path_).constData(), EIO, fixture_.played.size() / 2);
    TMediaPlayer player;
    NotifyLog log(player);
    player.setFileName(path_);
    player.Open();
    player.Play();
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 1, 10000);
    QCOMPARE(log.names(), QStringList{"failure"});
    QCOMPARE(player.ErrorMessage(),
             QString("The file \"%1\" could not be read: Input/output error").arg(path_));
    // The lost device is let go of; the next Play opens the file again.
    QCOMPARE(player.Mode(), TMPModes::mpNotReady);
    player.Close();
    const QByteArray sound = device.captured();
    QVERIFY2(sound.size() < fixture_.played.size(), "the whole sound played");
    QVERIFY2(sound.size() >= fixture_.played.size() / 4, "less than was read sounded");
    QVERIFY2(fixture_.played.startsWith(sound),
             firstDifference(sound, fixture_.played).constData());
}

QTEST_GUILESS_MAIN(TestAlsaStalls)
#include "tst_alsa_stalls.moc"
