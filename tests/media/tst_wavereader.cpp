#include "MediaTestKit.h"
#include "WavFixture.h"
#include "WaveFile.h"
#include "WaveReader.h"

#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <pthread.h>
#include <sched.h>

// What the reader leaves behind when it is stopped.
class TestWaveReader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(files_.isValid()); }
    void stoppingLetsGoOfTheFile_data();
    void stoppingLetsGoOfTheFile();

private:
    QTemporaryDir files_;
};

namespace {

// Keeps the calling thread, and the threads it starts, on the processor it
// runs on: there a thread that wakes its waiter is often put off at once, as
// a busy machine does now and then.
class OneProcessor {
public:
    OneProcessor() {
        pthread_getaffinity_np(pthread_self(), sizeof all_, &all_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    ~OneProcessor() { pthread_setaffinity_np(pthread_self(), sizeof all_, &all_); }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t all_{};
};

} // namespace

void TestWaveReader::stoppingLetsGoOfTheFile_data() {
    QTest::addColumn<int>("fileFrames");
    QTest::addColumn<int>("ringFrames");

    QTest::newRow("the whole file read") << 4410 << 8192;
    QTest::newRow("reading ahead, the ring full") << 44100 << 8192;
}

// Whoever stops the reader may delete the file or unmount its medium right
// away: the file is closed by the time the reader is gone, not a moment later
// on its thread. Which thread gets there first is a race, hence the rounds.
void TestWaveReader::stoppingLetsGoOfTheFile() {
    QFETCH(int, fileFrames);
    QFETCH(int, ringFrames);

    const QString path = files_.filePath(QString("%1.wav").arg(fileFrames));
    WavFixture::write(path, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, fileFrames});
    const OneProcessor pinned;
    for (int round = 0; round < 30; ++round) {
        std::optional<WaveReader> reader;
        reader.emplace(WaveFile::open(QFile::encodeName(path).toStdString()),
                       static_cast<std::size_t>(ringFrames), [](bool) {});
        QVERIFY(QTest::qWaitFor([&] {
            const WaveReader::Extent extent = reader->extent();
            return extent.complete || extent.end == ringFrames;
        }));
        QVERIFY(holdsOpen(path));
        reader.reset();
        QVERIFY2(!holdsOpen(path), qPrintable(QString("round %1").arg(round)));
    }
}

QTEST_GUILESS_MAIN(TestWaveReader)
#include "tst_wavereader.moc"
