#include "AlsaFormat.h"
#include "AlsaPcm.h"
#include "AlsaTestDevice.h"
#include "EMCIDeviceError.h"

#include <QTest>

// Opening ALSA's default device where no sound server answers: what it says
// when it cannot, and the samples it is set up to take.
class TestAlsaPcm : public QObject {
    Q_OBJECT

private slots:
    void refusesADeviceItCannotHave_data();
    void refusesADeviceItCannotHave();
    void takesTheSamplesAsTheyAre_data();
    void takesTheSamplesAsTheyAre();
};

namespace {

using Encoding = SampleFormat::Encoding;

} // namespace

void TestAlsaPcm::refusesADeviceItCannotHave_data() {
    addUnavailableDevices();
}

void TestAlsaPcm::refusesADeviceItCannotHave() {
    QFETCH(int, kind);
    QFETCH(bool, held);
    QFETCH(QString, reason);
    AlsaTestDevice device(static_cast<AlsaTestDevice::Kind>(kind), {}, held);
    QVERIFY2(device.isReady(), qPrintable(device.error()));
    try {
        AlsaPcm pcm;
        QFAIL("the device opened");
    } catch (const EMCIDeviceError& error) {
        QCOMPARE(QString::fromUtf8(error.what()), reason);
    }
}

void TestAlsaPcm::takesTheSamplesAsTheyAre_data() {
    QTest::addColumn<QStringList>("cardFormats");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("taken");
    const QStringList every;
    const QStringList s16 = {"S16_LE"};
    const auto row = [](const char* name, const QStringList& card, Encoding encoding, bool taken) {
        QTest::newRow(name) << card << int(encoding) << taken;
    };
    row("16-bit", every, Encoding::S16LE, true);
    row("big-endian 16-bit", every, Encoding::S16BE, true);
    row("packed 24-bit", every, Encoding::S24BE, true);
    row("24-bit in 32", every, Encoding::S24In32LE, true);
    row("32-bit", every, Encoding::S32LE, true);
    row("float", every, Encoding::Float32LE, true);
    row("16-bit on a 16-bit card", s16, Encoding::S16LE, true);
    row("24-bit refused by a 16-bit card", s16, Encoding::S24LE, false);
    row("float refused by a 16-bit card", s16, Encoding::Float32BE, false);
}

void TestAlsaPcm::takesTheSamplesAsTheyAre() {
    QFETCH(QStringList, cardFormats);
    QFETCH(int, encoding);
    QFETCH(bool, taken);
    AlsaTestDevice device(AlsaTestDevice::Kind::Card, cardFormats);
    QVERIFY2(device.isReady(), qPrintable(device.error()));
    AlsaPcm pcm;
    const SampleFormat format{static_cast<Encoding>(encoding), 44100, 2};
    try {
        pcm.configure(format);
        QVERIFY2(taken, "the device took samples it does not take");
        QVERIFY(pcm.format() == format);
        snd_pcm_hw_params_t* params = nullptr;
        snd_pcm_hw_params_alloca(&params);
        QCOMPARE(snd_pcm_hw_params_current(pcm.get(), params), 0);
        snd_pcm_format_t alsaFormat = SND_PCM_FORMAT_UNKNOWN;
        unsigned rate = 0;
        unsigned channels = 0;
        QCOMPARE(snd_pcm_hw_params_get_format(params, &alsaFormat), 0);
        QCOMPARE(snd_pcm_hw_params_get_rate(params, &rate, nullptr), 0);
        QCOMPARE(snd_pcm_hw_params_get_channels(params, &channels), 0);
        QCOMPARE(snd_pcm_format_name(alsaFormat),
                 snd_pcm_format_name(AlsaFormat::toAlsa(format.encoding)));
        QCOMPARE(rate, 44100u);
        QCOMPARE(channels, 2u);
        QVERIFY(pcm.periodFrames() > 0 && pcm.periodFrames() < pcm.bufferFrames());
    } catch (const EMCIDeviceError& error) {
        QVERIFY2(!taken, error.what());
        QVERIFY2(QString::fromUtf8(error.what())
                     .startsWith("ALSA's default sound device refused the sound: it takes no "),
                 error.what());
    }
}

QTEST_GUILESS_MAIN(TestAlsaPcm)
#include "tst_alsapcm.moc"
