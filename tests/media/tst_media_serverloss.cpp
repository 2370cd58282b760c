#include "EMCIDeviceError.h"
#include "MediaTestKit.h"
#include "PulseTestServer.h"
#include "TMediaPlayer.h"
#include "WavFixture.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <functional>
#include <memory>

// The player survives the loss of the sound server and its own destruction
// in any state, and leaves nothing behind at the server.
class TestMediaServerLoss : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void survivesTheLossOfTheServer_data();
    void survivesTheLossOfTheServer();
    void survivesAServerThatStopsAnswering_data();
    void survivesAServerThatStopsAnswering();
    void destroysCleanly_data();
    void destroysCleanly();
    void destroysAfterLosingTheServer();

private:
    int brimtoneClients() const;

    std::unique_ptr<PulseTestServer> server_;
    std::unique_ptr<SinkCapture> capture_;
    QTemporaryDir files_;
    QString longPath_;
    QString shortPath_;
    WavFixture shortFixture_;
};

namespace {

constexpr int rate = 44100;
constexpr int channels = 2;

using Command = std::function<void(TMediaPlayer&)>;

} // namespace

void TestMediaServerLoss::initTestCase() {
    QVERIFY(files_.isValid());
    server_ = std::make_unique<PulseTestServer>();
    QVERIFY2(server_->isRunning(), qPrintable(server_->error()));
    longPath_ = files_.filePath("long.wav");
    QVERIFY(
        WavFixture::write(longPath_, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, 3 * rate})
            .ok());
    shortPath_ = files_.filePath("short.wav");
    shortFixture_ =
        WavFixture::write(shortPath_, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, 8820});
    QVERIFY(shortFixture_.ok());
}

void TestMediaServerLoss::init() {
    QVERIFY2(server_->start(), qPrintable(server_->error()));
    capture_ = std::make_unique<SinkCapture>(*server_, "s16le", rate, channels);
    QVERIFY2(capture_->isReady(), qPrintable(capture_->error()));
}

void TestMediaServerLoss::cleanup() {
    capture_.reset();
}

void TestMediaServerLoss::cleanupTestCase() {
    server_.reset();
}

int TestMediaServerLoss::brimtoneClients() const {
    return static_cast<int>(
        server_->pactl({"list", "clients"}).count("application.name = \"Brimtone\""));
}

void TestMediaServerLoss::survivesTheLossOfTheServer_data() {
    QTest::addColumn<Command>("before");
    QTest::addColumn<QStringList>("notifications");

    QTest::newRow("playing") << Command([](TMediaPlayer&) {}) << QStringList{"failure"};
    QTest::newRow("paused") << Command([](TMediaPlayer& p) { p.Pause(); })
                            << QStringList{"aborted"};
    QTest::newRow("stopped") << Command([](TMediaPlayer& p) { p.Stop(); })
                             << QStringList{"aborted"};
    QTest::newRow("rewound") << Command([](TMediaPlayer& p) { p.Rewind(); })
                             << QStringList{"aborted"};
    QTest::newRow("unnotified play") << Command([](TMediaPlayer& p) {
        p.Stop();
        p.setNotify(false);
        p.Play();
    }) << QStringList{"aborted"};
}

void TestMediaServerLoss::survivesTheLossOfTheServer() {
    QFETCH(Command, before);
    QFETCH(QStringList, notifications);

    TMediaPlayer player;
    NotifyLog log(player);
    player.setFileName(longPath_);
    player.Open();
    player.Play();
    QVERIFY(QTest::qWaitFor([&] { return capture_->soundBytes().size() > 0; }, 10000));
    before(player);

    server_->kill();
    QTRY_COMPARE_WITH_TIMEOUT(player.Mode(), TMPModes::mpNotReady, 10000);
    QVERIFY(!player.isOpen());
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), notifications.size(), 10000);
    QTest::qWait(100);
    QCOMPARE(log.names(), notifications);

    // The device counts as closed.
    const Command commands[] = {
        [](TMediaPlayer& p) { p.Play(); }, [](TMediaPlayer& p) { p.Pause(); },
        [](TMediaPlayer& p) { p.Stop(); }, [](TMediaPlayer& p) { p.Rewind(); }};
    for (const Command& command : commands) {
        try {
            command(player);
            QFAIL("a command on the lost device did not throw");
        } catch (const EMCIDeviceError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QString("No MCI device open"));
        }
    }
    player.Close();
    QCOMPARE(player.Mode(), TMPModes::mpNotReady);

    // Without a server the open fails with its own cause.
    try {
        player.Open();
        QFAIL("Open without a server did not throw");
    } catch (const EMCIDeviceError& error) {
        QVERIFY2(QString::fromUtf8(error.what()).startsWith("The sound server cannot be reached"),
                 error.what());
    }
    QCOMPARE(player.Mode(), TMPModes::mpNotReady);

    // A new server plays again, through the same player.
    capture_.reset();
    QVERIFY2(server_->start(), qPrintable(server_->error()));
    capture_ = std::make_unique<SinkCapture>(*server_, "s16le", rate, channels);
    QVERIFY2(capture_->isReady(), qPrintable(capture_->error()));
    player.setFileName(shortPath_);
    player.Open();
    player.Play();
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), notifications.size() + 1, 10000);
    QCOMPARE(log.names().last(), QString("successful"));
    QVERIFY(capture_->flush());
    QCOMPARE(capture_->soundBytes(), shortFixture_.played);
}

void TestMediaServerLoss::survivesAServerThatStopsAnswering_data() {
    QTest::addColumn<bool>("atTheEnd");
    QTest::addColumn<Command>("command");
    QTest::addColumn<QStringList>("notifications");

    // Both need a new stream from the server.
    QTest::newRow("rewind") << false << Command([](TMediaPlayer& p) { p.Rewind(); })
                            << QStringList{"aborted"};
    QTest::newRow("play after the end") << true << Command([](TMediaPlayer& p) { p.Play(); })
                                        << QStringList{"successful", "failure"};
}

// The device waits a bounded time for the server, then counts as closed.
void TestMediaServerLoss::survivesAServerThatStopsAnswering() {
    QFETCH(bool, atTheEnd);
    QFETCH(Command, command);
    QFETCH(QStringList, notifications);

    TMediaPlayer player;
    NotifyLog log(player);
    player.setFileName(atTheEnd ? shortPath_ : longPath_);
    player.Open();
    player.Play();
    if (atTheEnd)
        QTRY_COMPARE_WITH_TIMEOUT(log.size(), 1, 10000);
    else
        QVERIFY(QTest::qWaitFor([&] { return capture_->soundBytes().size() > 0; }, 10000));

    server_->freeze();
    command(player);
    server_->thaw();
    QCOMPARE(player.Mode(), TMPModes::mpNotReady);
    QVERIFY_THROWS_EXCEPTION(EMCIDeviceError, player.Play());
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), notifications.size(), 5000);
    QTest::qWait(100);
    QCOMPARE(log.names(), notifications);

    // The server, answering again, serves a new open.
    player.setFileName(shortPath_);
    player.Open();
    player.Play();
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), notifications.size() + 1, 10000);
    QCOMPARE(log.names().last(), QString("successful"));
}

void TestMediaServerLoss::destroysCleanly_data() {
    QTest::addColumn<Command>("before");

    QTest::newRow("opened") << Command([](TMediaPlayer&) {});
    QTest::newRow("playing") << Command([](TMediaPlayer& p) { p.Play(); });
    QTest::newRow("paused") << Command([](TMediaPlayer& p) {
        p.Play();
        QThread::msleep(100);
        p.Pause();
    });
    QTest::newRow("ended, notification queued") << Command([](TMediaPlayer& p) {
        p.setFileName(p.FileName().replace("long", "short"));
        p.Open();
        p.Play();
        for (int waited = 0; p.Mode() == TMPModes::mpPlaying && waited < 10000; waited += 2)
            QThread::msleep(2);
    });
    QTest::newRow("playing, notification of a stop queued") << Command([](TMediaPlayer& p) {
        p.Play();
        p.setNotify(true);
        p.Stop();
        p.Play();
    });
}

void TestMediaServerLoss::destroysCleanly() {
    QFETCH(Command, before);

    int delivered = 0;
    {
        TMediaPlayer player;
        QObject::connect(&player, &TMediaPlayer::OnNotify, [&] { ++delivered; });
        player.setFileName(longPath_);
        player.Open();
        before(player);
        QCOMPARE(brimtoneClients(), 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(brimtoneClients(), 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(server_->pactl({"list", "short", "sink-inputs"}), QString(), 5000);
    // Whatever was queued for the player went with it.
    QTest::qWait(100);
    QCOMPARE(delivered, 0);
    // The server still plays for a new player.
    TMediaPlayer player;
    NotifyLog log(player);
    player.setFileName(shortPath_);
    player.Open();
    player.Play();
    QTRY_COMPARE_WITH_TIMEOUT(log.names(), QStringList{"successful"}, 10000);
}

void TestMediaServerLoss::destroysAfterLosingTheServer() {
    int delivered = 0;
    {
        TMediaPlayer player;
        QObject::connect(&player, &TMediaPlayer::OnNotify, [&] { ++delivered; });
        player.setFileName(longPath_);
        player.Open();
        player.Play();
        QVERIFY(QTest::qWaitFor([&] { return capture_->soundBytes().size() > 0; }, 10000));
        server_->kill();
        // The failure is known, its notification still queued.
        for (int waited = 0; player.Mode() != TMPModes::mpNotReady && waited < 10000; waited += 2)
            QThread::msleep(2);
        QCOMPARE(player.Mode(), TMPModes::mpNotReady);
    }
    QTest::qWait(100);
    QCOMPARE(delivered, 0);
}

QTEST_GUILESS_MAIN(TestMediaServerLoss)
#include "tst_media_serverloss.moc"
