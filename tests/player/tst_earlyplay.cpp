// A play started before the window, as the launcher starts it, is taken over
// by FormCreate's OpenAndPlay: the sound goes on once, byte for byte, from a
// single open of the file, and the strip shows what it always shows, whatever
// became of the early play before the window was there.
#include "ExpectedTexts.h"
#include "OpenCounter.h"
#include "SoundFiles.h"
#include "StripSuite.h"
#include "StripTestKit.h"

#include <QScopeGuard>
#include <QTest>
#include <chrono>
#include <optional>

namespace {

constexpr int endTimeoutMs = 15000;

} // namespace

class TestEarlyPlay : public StripSuite {
    Q_OBJECT

public:
    using StripSuite::StripSuite;

private slots:
    void initTestCase();

    void takesThePlayOver_data();
    void takesThePlayOver();
    void earlyOpenThatFails_data();
    void earlyOpenThatFails();
    void keepsTheVolumeHeardBeforeTheWindow();
    void waitsUntilTheSoundStarts_data();
    void waitsUntilTheSoundStarts();

private:
    QByteArray heard();
    // What the sink played from the first sound to the last, silence within
    // included: a stream that ran dry leaves silence inside the sound.
    QByteArray heardWhole();
    // The sound server ends and starts again, as after a crash; the sink that
    // records goes with it and comes back.
    bool restartServer();

    std::optional<SinkCapture> capture_;
};

void TestEarlyPlay::initTestCase() {
    const QString error = prepare();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    capture_.emplace(server_, "s16le", soundRate, 2);
    QVERIFY2(capture_->isReady(), qPrintable(capture_->error()));
}

QByteArray TestEarlyPlay::heard() {
    return capture_->flush() ? capture_->soundBytes() : QByteArray("unreadable");
}

QByteArray TestEarlyPlay::heardWhole() {
    if (!capture_->flush())
        return "unreadable";
    const QByteArray all = capture_->bytes();
    const qsizetype frame = capture_->frameBytes();
    const QByteArray silence(frame, '\0');
    const auto silentAt = [&](qsizetype at) {
        return QByteArrayView(all.constData() + at, frame) == silence;
    };
    qsizetype first = 0;
    qsizetype end = all.size() / frame * frame;
    while (first < end && silentAt(first))
        first += frame;
    while (end > first && silentAt(end - frame))
        end -= frame;
    return all.mid(first, end - first);
}

bool TestEarlyPlay::restartServer() {
    capture_.reset();
    server_.kill();
    if (!server_.start())
        return false;
    capture_.emplace(server_, "s16le", soundRate, 2);
    return capture_->isReady();
}

void TestEarlyPlay::takesThePlayOver_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("opens");

    // The window comes while the sound plays, as it nearly always does.
    QTest::newRow("still playing") << 1.5 << "" << 1;
    // A sound shorter than the toolkit's start ends before the window: it is
    // not played again, and OpenAndPlay finds it playing (no "Sound Card
    // Busy!") until its end is told.
    QTest::newRow("ended before the window") << 0.1 << "end" << 1;
    // A device that lost its server is no use: the window opens the file anew.
    QTest::newRow("server lost before the window") << 1.0 << "restart server" << 2;
}

void TestEarlyPlay::takesThePlayOver() {
    QFETCH(double, seconds);
    QFETCH(QString, before);
    QFETCH(int, opens);
    const WavFixture sound = writeSound(path("early.wav"), seconds);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    const int opensOfOne = opensOfOnePlay(path("early.wav"));
    QVERIFY(opensOfOne > 0);
    QVERIFY(capture_->flush());
    capture_->clear();
    OpenCounter counter(path("early.wav"));
    QVERIFY(counter.isWatching());

    std::unique_ptr<EarlyPlay> early = EarlyPlay::open(path("early.wav").toStdString());
    QVERIFY(early);
    // Its open runs on a thread of its own, which starts the sound once the
    // file is open; the server goes only after it.
    QVERIFY(early->play());
    QTRY_VERIFY_WITH_TIMEOUT(early->isSettled(), endTimeoutMs);
    if (before == "end") {
        QTRY_COMPARE_WITH_TIMEOUT(heard().size(), sound.played.size(), endTimeoutMs);
        // Past the drain of the server's buffer.
        QTest::qWait(300);
    } else if (before == "restart server") {
        QVERIFY2(restartServer(), qPrintable(server_.error()));
    }
    QVERIFY(fixture_.start({"early.wav"}, std::move(early)));
    QVERIFY(FileOpened);
    QCOMPARE(prompter_.log(), QStringList());

    QTRY_COMPARE_WITH_TIMEOUT(fixture_.successfulEnds(), 1, endTimeoutMs);
    QCOMPARE(lookOf(*fixture_.form()), "ready");
    QCOMPARE(modeName(fixture_.form()->MediaPlayer1->Mode()), "stopped");
    // Nothing more comes after the end.
    QTest::qWait(300);
    const QByteArray played = heard();
    QCOMPARE(played.size(), sound.played.size());
    QVERIFY(played == sound.played);
    // It ran without a break, from its start before the window on.
    QVERIFY(heardWhole() == sound.played);
    QCOMPARE(counter.count(), opens * opensOfOne);
    QCOMPARE(prompter_.log(), QStringList());
}

// A file that cannot be played gives an early play that was refused; the
// window's open fails with its reason and tells the user so.
void TestEarlyPlay::earlyOpenThatFails_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("missing file") << "missing.wav";
    QTest::newRow("not a wave file") << "text.wav";
}

void TestEarlyPlay::earlyOpenThatFails() {
    QFETCH(QString, name);
    std::unique_ptr<EarlyPlay> early = EarlyPlay::open(path(name).toStdString());
    QVERIFY(early);
    QTRY_VERIFY_WITH_TIMEOUT(early->isSettled(), endTimeoutMs);
    QVERIFY(fixture_.start({name}, std::move(early)));
    QCOMPARE(lookOf(*fixture_.form()), "ready");
    QVERIFY(!FileOpened);
    QCOMPARE(prompter_.log(), QStringList{busyLine});
}

BRIMTONE_STRIP_TEST_MAIN(TestEarlyPlay)

// The desktop's sound settings turned the early play down before the window
// took it over: that is the player's volume, which the next file plays at.
void TestEarlyPlay::keepsTheVolumeHeardBeforeTheWindow() {
    const WavFixture sound = writeSound(path("early.wav"), 3.0);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    std::unique_ptr<EarlyPlay> early = EarlyPlay::open(path("early.wav").toStdString());
    QVERIFY(early);
    QVERIFY(early->play());
    QTRY_VERIFY_WITH_TIMEOUT(early->isSettled(), endTimeoutMs);
    const QString turnedDown = server_.setStreamVolume("0.5");
    QVERIFY2(!turnedDown.isEmpty() && !turnedDown.contains("100%"), qPrintable(turnedDown));

    QVERIFY(fixture_.start({"early.wav"}, std::move(early)));
    TMediaPlayer& player = *fixture_.form()->MediaPlayer1;
    QTRY_VERIFY2_WITH_TIMEOUT(qAbs(player.Volume() - 0.5) < 0.001,
                              qPrintable(QString::number(player.Volume())), endTimeoutMs);
    player.Close();
    QVERIFY2(qAbs(player.Volume() - 0.5) < 0.001, qPrintable(QString::number(player.Volume())));
    player.Open();
    QTRY_VERIFY_WITH_TIMEOUT(!server_.sinkInputField("Volume").isEmpty(), endTimeoutMs);
    QCOMPARE(server_.sinkInputField("Volume"), turnedDown);
}

// The launcher waits until the sink has begun to play the early play, or it is
// clear that nothing will play. A sink that takes the stream but does not
// start it (suspended by the user) keeps it waiting no longer than it is
// willing to; once the sink runs, the whole sound plays.
void TestEarlyPlay::waitsUntilTheSoundStarts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("sinkSuspended");
    QTest::addColumn<bool>("sounds");

    QTest::newRow("the sink plays it") << "early.wav" << false << true;
    QTest::newRow("the sink does not start") << "early.wav" << true << true;
    QTest::newRow("missing file") << "missing.wav" << false << false;
    QTest::newRow("not a wave file") << "text.wav" << false << false;
}

void TestEarlyPlay::waitsUntilTheSoundStarts() {
    QFETCH(QString, name);
    QFETCH(bool, sinkSuspended);
    QFETCH(bool, sounds);
    const WavFixture sound = writeSound(path("early.wav"), 1.0);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(capture_->flush());
    capture_->clear();
    if (sinkSuspended)
        QVERIFY(server_.suspendDefaultSink(true));
    const auto resumeSink = qScopeGuard([&] {
        if (sinkSuspended)
            server_.suspendDefaultSink(false);
    });

    std::unique_ptr<EarlyPlay> early = EarlyPlay::open(path(name).toStdString());
    QVERIFY(early);
    QVERIFY(early->play());
    const std::chrono::milliseconds patience(sinkSuspended ? 500 : endTimeoutMs);
    QCOMPARE(early->waitUntilStarted(patience), !sinkSuspended);
    if (sinkSuspended) {
        QVERIFY(early->isSettled());
        QCOMPARE(heard(), QByteArray());
        QVERIFY(server_.suspendDefaultSink(false));
        QVERIFY(early->waitUntilStarted(std::chrono::milliseconds(endTimeoutMs)));
    }
    if (sounds) {
        // It came to that as the sound started, not at its end.
        const std::unique_ptr<WaveAudioDevice> playing =
            early->adopt([](std::uint64_t, DeviceEvent) {});
        QVERIFY(playing);
        QCOMPARE(playing->state(), WaveAudioDevice::State::Playing);
        QTRY_COMPARE_WITH_TIMEOUT(heard().size(), sound.played.size(), endTimeoutMs);
    }
    QCOMPARE(heard(), sounds ? sound.played : QByteArray());
}

#include "tst_earlyplay.moc"
