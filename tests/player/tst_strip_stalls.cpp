// The strip on a medium that stalls or fails, made by the preloaded
// ReadStall library: every button acts while a read of the playing file
// blocks, the window shows while the start-up open blocks, and a read error
// ends the play as a failure whose reason the error report shows at once.
#define QTEST_QPA_MOUSE_HANDLING

#include "EarlyPlay.h"
#include "ExpectedTexts.h"
#include "MediaTestKit.h"
#include "ReadStallControl.h"
#include "SoundFiles.h"
#include "StripSuite.h"
#include "StripTestKit.h"

#include <QFile>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <map>
#include <optional>

namespace {

constexpr int timeoutMs = 15000;
// Longer than any test runs: such a read returns only when released.
constexpr long blockedMs = 3600L * 1000;

// Made before anything starts: the servers this test starts need no stalls
// of their own.
struct ChildrenWithoutStalls {
    ChildrenWithoutStalls() { qunsetenv("LD_PRELOAD"); }
};

} // namespace

class TestStripStalls : public StripSuite {
    Q_OBJECT

public:
    TestStripStalls(PulseTestServer& server, ScriptedPrompter& prompter,
                    const ChildrenWithoutStalls&)
        : StripSuite(server, prompter) {}

private slots:
    void initTestCase();
    void cleanup();

    void buttonsActWhileAReadBlocks_data();
    void buttonsActWhileAReadBlocks();
    void exitEndsWhileAReadNeverReturns();
    void stripShowsWhileTheStartUpOpenBlocks_data();
    void stripShowsWhileTheStartUpOpenBlocks();
    void aReadErrorIsAFailureWithItsReason_data();
    void aReadErrorIsAFailureWithItsReason();

private:
    QByteArray systemPath() const { return QFile::encodeName(path("long.wav")); }
    // Plays the long sound until a read of it blocks and the sound runs dry.
    bool playUntilAReadBlocks();
    // Makes every read of the long sound wait until released.
    void blockReads();
    // The read that blocked first still waits: none has gone on since.
    bool stillBlocked() const { return stall_.waiting() > 0 && stall_.done() == doneBefore_; }

    ReadStallControl stall_;
    std::optional<SinkCapture> capture_;
    int doneBefore_ = 0;
};

void TestStripStalls::initTestCase() {
    QVERIFY2(stall_.loaded(), "run with LD_PRELOAD naming libreadstall.so");
    const QString error = prepare();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    capture_.emplace(server_, "s16le", soundRate, 2);
    QVERIFY2(capture_->isReady(), qPrintable(capture_->error()));
}

void TestStripStalls::cleanup() {
    // Lets a read still waiting end, so its thread does too, and counts it
    // as done before the next test counts.
    stall_.release();
    QTRY_COMPARE_WITH_TIMEOUT(stall_.waiting(), 0, timeoutMs);
    StripSuite::cleanup();
}

// Until what was read before has sounded, too: the sound server has asked
// for frames that are not there.
bool TestStripStalls::playUntilAReadBlocks() {
    if (!fixture_.start({"long.wav"}) || form()->MediaPlayer1->Mode() != TMPModes::mpPlaying)
        return false;
    blockReads();
    return QTest::qWaitFor([this] { return stall_.waiting() > 0; }, timeoutMs) &&
           waitUntilStill(*capture_, timeoutMs);
}

void TestStripStalls::blockReads() {
    doneBefore_ = stall_.done();
    stall_.delay(systemPath().constData(), blockedMs);
}

void TestStripStalls::buttonsActWhileAReadBlocks_data() {
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("look");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("framed");

    QTest::newRow("Stop") << QStringList{"stop"} << "ready"
                          << "paused" << false;
    QTest::newRow("Stop, Play") << QStringList{"stop", "play"} << "playing"
                                << "playing" << false;
    QTest::newRow("Rewind") << QStringList{"rew"} << "playing"
                            << "playing" << false;
    QTest::newRow("Stop, Rewind") << QStringList{"stop", "rew"} << "playing"
                                  << "playing" << false;
    QTest::newRow("framed") << QStringList{"mode1"} << "playing"
                            << "playing" << true;
    QTest::newRow("framed, compact") << QStringList{"mode1", "mode2"} << "playing"
                                     << "playing" << false;
    QTest::newRow("Minimize") << QStringList{"minimize"} << "playing"
                              << "playing" << false;
}

// Each button does what it always does, and it has done it while the read
// still waits.
void TestStripStalls::buttonsActWhileAReadBlocks() {
    QFETCH(QStringList, buttons);
    QVERIFY(playUntilAReadBlocks());
    const std::map<QString, TBitBtn*> byName{
        {"play", form()->PlayBtn},   {"stop", form()->StopBtn},   {"rew", form()->RewBtn},
        {"mode1", form()->Mode1Btn}, {"mode2", form()->Mode2Btn}, {"minimize", form()->MinimBtn}};
    for (const QString& button : buttons)
        fixture_.click(byName.at(button));
    QVERIFY(stillBlocked());

    QTEST(lookOf(*form()), "look");
    QTEST(modeName(form()->MediaPlayer1->Mode()), "mode");
    QTEST(form()->Mode2Btn->isVisible(), "framed");
    QCOMPARE(form()->isMinimized(), buttons.contains("minimize"));
    QCOMPARE(prompter_.log(), QStringList());
}

// Exit ends the message loop while the read waits for good.
void TestStripStalls::exitEndsWhileAReadNeverReturns() {
    QVERIFY(playUntilAReadBlocks());
    QTimer::singleShot(0, form(), [this] { fixture_.click(form()->ExitBtn); });
    QVERIFY2(runsToExit(timeoutMs), "Exit did not end the message loop");
    QVERIFY(stillBlocked());
    QVERIFY(form()->exitAsked());
}

void TestStripStalls::stripShowsWhileTheStartUpOpenBlocks_data() {
    QTest::addColumn<bool>("early");

    QTest::newRow("the window's own open") << false;
    QTest::newRow("a play started before the window") << true;
}

// The first read of the file given on the command line blocks: the strip
// shows and answers meanwhile, and Exit ends the program before the open is
// over, with nothing shown.
void TestStripStalls::stripShowsWhileTheStartUpOpenBlocks() {
    QFETCH(bool, early);
    blockReads();
    std::unique_ptr<EarlyPlay> play;
    if (early) {
        // As the launcher does: the sound is to start once the file is open.
        play = EarlyPlay::open(systemPath().toStdString());
        QVERIFY(play->play());
    }

    bool shownWhileBlocked = false;
    bool framedWhileBlocked = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, [&] {
        if (!Form1 || !Form1->isVisible() || stall_.waiting() == 0)
            return;
        watch.stop();
        shownWhileBlocked = QTest::qWaitForWindowExposed(Form1) && stillBlocked();
        QTest::mouseClick(Form1->Mode1Btn, Qt::LeftButton);
        framedWhileBlocked = Form1->Mode2Btn->isVisible() && stillBlocked();
        QTest::mouseClick(Form1->ExitBtn, Qt::LeftButton);
    });
    watch.start(10);
    bool started = false;
    QTimer::singleShot(0, [&] { started = fixture_.start({"long.wav"}, std::move(play)); });
    QVERIFY2(runsToExit(timeoutMs), "Exit did not end the message loop");

    QVERIFY(started);
    QVERIFY(shownWhileBlocked);
    QVERIFY(framedWhileBlocked);
    QVERIFY(stillBlocked());
    QVERIFY(form()->exitAsked());
    QVERIFY(!FileOpened);
    QCOMPARE(prompter_.log(), QStringList());
}

void TestStripStalls::aReadErrorIsAFailureWithItsReason_data() {
    QTest::addColumn<QString>("button");

    QTest::newRow("Play") << "play";
    QTest::newRow("Rewind") << "rew";
}

// Reads of the sound fail from its second second on. What was read sounds;
// then the play ends as a failure, the strip shows it ready, and the general
// error report gives the device's reason as it happens. Play or Rewind then
// opens the file again and plays what can be read, to the same failure.
void TestStripStalls::aReadErrorIsAFailureWithItsReason() {
    QFETCH(QString, button);
    QFile file(path("long.wav"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const qsizetype dataAt = bytes.indexOf("data") + 8;
    QVERIFY(dataAt > 8);
    const QByteArray samples = bytes.mid(dataAt);
    const qsizetype secondBytes = soundRate * 4;
    stall_.fail(systemPath().constData(), EIO, dataAt + secondBytes);

    QList<TMPNotifyValues> notified;
    const QString reason = errorLine(
        QString("The file \"%1\" could not be read: Input/output error").arg(path("long.wav")));
    // Once the sink is still: all that was read, and only that, from the start.
    const auto failsAfterWhatWasRead = [&](int plays) {
        QTRY_COMPARE_WITH_TIMEOUT(notified.size(), plays, timeoutMs);
        QCOMPARE(notified, QList<TMPNotifyValues>(plays, TMPNotifyValues::nvFailure));
        QCOMPARE(prompter_.log(), QStringList(plays, reason));
        QCOMPARE(lookOf(*form()), "ready");
        QCOMPARE(modeName(form()->MediaPlayer1->Mode()), "not ready");
        QVERIFY(waitUntilStill(*capture_, timeoutMs));
        const QByteArray heard = capture_->soundBytes();
        QVERIFY2(heard.size() > secondBytes / 2 && heard.size() <= secondBytes,
                 qPrintable(QString("%1 bytes heard").arg(heard.size())));
        QVERIFY2(samples.startsWith(heard), firstDifference(heard, samples).constData());
        capture_->clear();
    };
    // The sound of the case before fades out first.
    QVERIFY(waitUntilStill(*capture_, timeoutMs));
    capture_->clear();
    QVERIFY(fixture_.start({"long.wav"}));
    connect(form()->MediaPlayer1, &TMediaPlayer::OnNotify, this,
            [&] { notified << form()->MediaPlayer1->NotifyValue(); });
    failsAfterWhatWasRead(1);
    if (QTest::currentTestFailed())
        return;

    fixture_.click(button == "play" ? form()->PlayBtn : form()->RewBtn);
    QCOMPARE(prompter_.log(), QStringList{reason});
    QCOMPARE(lookOf(*form()), "playing");
    QCOMPARE(modeName(form()->MediaPlayer1->Mode()), "playing");
    failsAfterWhatWasRead(2);
}

BRIMTONE_STRIP_TEST_MAIN(TestStripStalls, ChildrenWithoutStalls)

#include "tst_strip_stalls.moc"
