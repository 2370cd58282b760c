// Save As from a medium that stops answering, made by the preloaded ReadStall
// library: while the copy's reads wait, the strip and the media controls
// (asked by another process on the session bus) answer, what they are told
// runs once the copy is over, and Exit ends the program at once, leaving the
// target as it was.
#define QTEST_QPA_MOUSE_HANDLING

#include "ExpectedTexts.h"
#include "MprisService.h"
#include "PulseTestServer.h"
#include "ReadStallControl.h"
#include "ScriptedPrompter.h"
#include "SessionBus.h"
#include "StripFixture.h"
#include "StripSuite.h"
#include "StripTestKit.h"
#include "TMediaPlayer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

constexpr int timeoutMs = 15000;
// Each read of the copy waits this long, unless released: long enough for
// every check, and short enough that a copy which held up the window thread
// ends and lets the test tell what it missed.
constexpr long copyStallMs = 30000;

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

// Made before anything starts: the servers this test starts need no stalls
// of their own.
struct ChildrenWithoutStalls {
    ChildrenWithoutStalls() { qunsetenv("LD_PRELOAD"); }
};

struct BusWithoutStalls : ChildrenWithoutStalls {
    SessionBus bus;
};

} // namespace

class TestSaveAsStalls : public StripSuite {
    Q_OBJECT

public:
    TestSaveAsStalls(PulseTestServer& server, ScriptedPrompter& prompter,
                     BusWithoutStalls& environment)
        : StripSuite(server, prompter)
        , bus_(environment.bus) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answersWhileTheCopyWaits();
    void exitEndsWhileTheCopyWaits_data();
    void exitEndsWhileTheCopyWaits();

private:
    QByteArray systemPath() const { return QFile::encodeName(path("long.wav")); }
    // Plays the long sound with the media controls on the bus, and answers
    // Save As with `target`, making every read of the sound wait from then on.
    bool playAndAnswerSaveAs(const QString& target);
    // The read that blocked first still waits: none has gone on since.
    bool stillBlocked() const { return stall_.waiting() > 0 && stall_.done() == doneBefore_; }
    // A call of the player's media controls from dbus-send: "answered: "
    // and what the reply holds, or "no answer".
    QString askMediaControls(const QStringList& call) const;

    SessionBus& bus_;
    QDBusConnection playerBus_ = bus_.connect("player");
    ReadStallControl stall_;
    std::unique_ptr<MprisService> mpris_;
    std::unique_ptr<QTemporaryDir> targets_;
    int doneBefore_ = 0;
};

void TestSaveAsStalls::initTestCase() {
    QVERIFY2(stall_.loaded(), "run with LD_PRELOAD naming libreadstall.so");
    QVERIFY2(bus_.isRunning(), qPrintable(bus_.error()));
    QVERIFY2(playerBus_.isConnected(), qPrintable(playerBus_.lastError().message()));
    const QString error = prepare();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestSaveAsStalls::init() {
    targets_ = std::make_unique<QTemporaryDir>();
    QVERIFY(targets_->isValid());
}

void TestSaveAsStalls::cleanup() {
    // Lets a read still waiting end, so its thread does too.
    stall_.release();
    QTRY_COMPARE_WITH_TIMEOUT(stall_.waiting(), 0, timeoutMs);
    mpris_.reset();
    StripSuite::cleanup();
    targets_.reset();
}

bool TestSaveAsStalls::playAndAnswerSaveAs(const QString& target) {
    if (!fixture_.start({"long.wav"}) || form()->MediaPlayer1->Mode() != TMPModes::mpPlaying)
        return false;
    mpris_ = std::make_unique<MprisService>(*form(), *form()->MediaPlayer1, playerBus_);
    // Once the device has let go of the file: only the copy reads it then.
    prompter_.answerFile(target, [this] {
        doneBefore_ = stall_.done();
        stall_.delay(systemPath().constData(), copyStallMs);
    });
    return !mpris_->serviceName().isEmpty();
}

QString TestSaveAsStalls::askMediaControls(const QStringList& call) const {
    const std::optional<QString> reply = BusClient::dbusSend(
        QStringList{"--dest=" + mpris_->serviceName(), "/org/mpris/MediaPlayer2"} + call);
    // The first line tells who answered, and when.
    return reply ? "answered: " + reply->section('\n', 1).simplified() : QString("no answer");
}

// While the copy waits for the disk, the media controls answer a read and
// take Play, and the strip's own buttons act. Once the reads go on the copy
// is whole, the device has the file back, and the Play given meanwhile plays.
void TestSaveAsStalls::answersWhileTheCopyWaits() {
    const QString target = targets_->filePath("copy.wav");
    QVERIFY(playAndAnswerSaveAs(target));

    QString status;
    QString play;
    bool framedWhileBlocked = false;
    // The dialog's own event loop runs it too: it waits for the copy's read.
    QTimer watch;
    connect(&watch, &QTimer::timeout, [&] {
        if (stall_.waiting() == 0)
            return;
        watch.stop();
        status =
            askMediaControls({"org.freedesktop.DBus.Properties.Get",
                              "string:org.mpris.MediaPlayer2.Player", "string:PlaybackStatus"});
        play = askMediaControls({"org.mpris.MediaPlayer2.Player.Play"});
        fixture_.click(form()->Mode1Btn);
        framedWhileBlocked = form()->Mode2Btn->isVisible() && stillBlocked();
        stall_.release();
    });
    watch.start(10);
    QTimer::singleShot(timeoutMs, [this] { stall_.release(); });
    form()->SaveAs1->trigger();

    QCOMPARE(status, "answered: variant string \"Stopped\"");
    QCOMPARE(play, "answered: ");
    QVERIFY(framedWhileBlocked);
    QCOMPARE(contents(target), contents(path("long.wav")));
    QCOMPARE(prompter_.log(), QStringList{saveDialogLine("sound1.wav")});
    QVERIFY(FileOpened);
    QTRY_COMPARE_WITH_TIMEOUT(modeName(form()->MediaPlayer1->Mode()), "playing", timeoutMs);
    QCOMPARE(lookOf(*form()), "playing");
}

void TestSaveAsStalls::exitEndsWhileTheCopyWaits_data() {
    QTest::addColumn<bool>("olderCopy");

    QTest::newRow("to a new name") << false;
    QTest::newRow("over an older copy") << true;
}

// Exit while the copy waits ends the message loop at once; the target folder
// is as it was, and stays so once the copy's read goes on.
void TestSaveAsStalls::exitEndsWhileTheCopyWaits() {
    QFETCH(bool, olderCopy);
    const QString target = targets_->filePath("copy.wav");
    const QByteArray older = "an older copy";
    if (olderCopy) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(older) == older.size());
    }
    const QStringList before = entries(targets_->path());
    QVERIFY(playAndAnswerSaveAs(target));

    QTimer::singleShot(0, form(), [this] { form()->SaveAs1->trigger(); });
    QTimer watch;
    connect(&watch, &QTimer::timeout, [&] {
        if (stall_.waiting() == 0)
            return;
        watch.stop();
        fixture_.click(form()->ExitBtn);
    });
    watch.start(10);
    QVERIFY2(runsToExit(timeoutMs), "Exit did not end the message loop");
    QVERIFY(form()->exitAsked());
    QVERIFY(stillBlocked());
    QCOMPARE(entries(targets_->path()), before);
    if (olderCopy)
        QCOMPARE(contents(target), older);

    stall_.release();
    QTRY_COMPARE_WITH_TIMEOUT(stall_.waiting(), 0, timeoutMs);
    QCOMPARE(entries(targets_->path()), before);
    if (olderCopy)
        QCOMPARE(contents(target), older);
}

BRIMTONE_STRIP_TEST_MAIN(TestSaveAsStalls, BusWithoutStalls)

#include "tst_saveasstalls.moc"
