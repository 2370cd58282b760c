#include "AlsaTestDevice.h"
#include "Describe.h"
#include "ProgramEnvironment.h"
#include "WavFixture.h"
#include "XSession.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The real program on a desktop where no sound server runs: it plays the
// file named on its command line through ALSA's default device, and tells
// why when the device cannot be had.
class TestAlsaE2e : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void playsThroughAlsa_data();
    void playsThroughAlsa();

private:
    XvfbServer xserver_;
    QTemporaryDir dir_;
    QProcess player_;
};

namespace {

// The program's own lines on its terminal, without the toolkit's.
QStringList programLines(const QString& errors) {
    QStringList lines;
    for (const QString& line : errors.split('\n'))
        if (line.startsWith("brimtone: "))
            lines << line;
    return lines;
}

} // namespace

void TestAlsaE2e::initTestCase() {
    QVERIFY2(xserver_.isRunning(), qPrintable(xserver_.error()));
    QVERIFY(dir_.isValid());
}

void TestAlsaE2e::cleanup() {
    stopProcess(player_);
}

// What the program says on its terminal: nothing when it plays, the device's
// reason when it cannot.
void TestAlsaE2e::playsThroughAlsa_data() {
    addUnavailableDevices();
    QTest::newRow("every frame to the device")
        << int(AlsaTestDevice::Kind::Instant) << false << QString();
}

void TestAlsaE2e::playsThroughAlsa() {
    QFETCH(QString, reason);
    const std::unique_ptr<AlsaTestDevice> device = deviceOfTheRow();
    QVERIFY2(device->isReady(), qPrintable(device->error()));
    const QString path = dir_.filePath("tone.wav");
    const WavFixture fixture =
        WavFixture::write(path, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 22050});
    QVERIFY2(fixture.ok(), qPrintable(fixture.error));

    player_.setProcessEnvironment(device->environment(programEnvironment(xserver_.environment())));
    player_.start(BRIMTONE_BINARY, {path});
    QVERIFY(player_.waitForStarted());
    if (reason.isEmpty()) {
        // The `file` device writes out the last of the sound once it drained.
        QTRY_COMPARE_WITH_TIMEOUT(device->captured().size(), fixture.played.size(), 10000);
        const QByteArray captured = device->captured();
        QVERIFY2(captured == fixture.played, firstDifference(captured, fixture.played).constData());
        QTest::qWait(200);
        QCOMPARE(device->captured().size(), fixture.played.size());
        QCOMPARE(programLines(QString::fromLocal8Bit(player_.readAllStandardError())),
                 QStringList());
        return;
    }
    QString errors;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (errors += QString::fromLocal8Bit(player_.readAllStandardError())).contains(reason),
        qPrintable(errors), 10000);
    const QStringList lines = programLines(errors);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.front().startsWith("brimtone: The sound server cannot be reached: "),
             qPrintable(lines.front()));
    QVERIFY2(lines.front().endsWith("; " + reason), qPrintable(lines.front()));
    QCOMPARE(device->captured(), QByteArray());
}

QTEST_GUILESS_MAIN(TestAlsaE2e)
#include "tst_alsa_e2e.moc"
