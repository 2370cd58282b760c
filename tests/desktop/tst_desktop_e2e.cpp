// The real program (offscreen) with its own sound server and session bus: a
// file named after "--" plays, and the desktop's media controls steer it.
#include "PlayerOnBus.h"
#include "ProgramEnvironment.h"
#include "PulseTestServer.h"
#include "RampedSound.h"
#include "SessionBus.h"
#include "SoundFiles.h"
#include "XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <csignal>

namespace {

const QString& serviceName = PlayerOnBus::serviceName;
const QString& objectPath = PlayerOnBus::objectPath;
const QString& playerInterface = PlayerOnBus::playerInterface;

constexpr int startTimeoutMs = 15000;
constexpr int soundTimeoutMs = 30000;

// An X server with a window manager, where the player shows its boxes and
// dialogs to other processes; elsewhere it runs offscreen.
struct OnX {
    QString error() const {
        return !xserver.isRunning()         ? xserver.error()
               : !windowManager.isRunning() ? windowManager.error()
                                            : QString();
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("DISPLAY", xserver.display());
        return environment;
    }

    XvfbServer xserver;
    WindowManager windowManager{xserver};
    XTools x{xserver};
};

} // namespace

class TestDesktopEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void playsTheFileAfterDoubleDash();
    void mediaControlsSteerThePlayer();
    void runsWithoutSessionBus();
    void startsNoSessionBusOfItsOwn_data();
    void startsNoSessionBusOfItsOwn();
    void openUriAnswersBeforeTheWarning();
    void quitWhileASeekWaits();
    void serverStopsAnsweringWhilePlaying();
    void burstOfRefusedRequestsWarnsOnce();
    void menuCommandAfterARequestThatWaits_data();
    void menuCommandAfterARequestThatWaits();

private:
    QString path(const QString& name) const { return dir_.filePath(name); }
    // False when the program did not start. Offscreen unless the
    // environment names a platform.
    [[nodiscard]] bool startPlayer(const QStringList& arguments,
                                   const QProcessEnvironment& environment);
    bool quitPlayer();
    // Starts the player on a sound of 30 s and waits until the media controls
    // say that it plays; what went wrong otherwise.
    QString startPlayingLongSound();
    QString playerProperty(const QString& name) const;
    QString send(const QString& method) const;
    // OpenUri of a local file; what went wrong, or an empty string.
    QString openUri(const QString& file) const;
    // Bytes that reached the sink so far.
    qsizetype heard();

    PulseTestServer sound_;
    SinkCapture capture_{sound_, "s16le", soundRate, 2};
    SessionBus bus_;
    QDBusConnection clientBus_ = bus_.connect("client");
    BusClient client_{clientBus_};
    QTemporaryDir dir_;
    QProcess player_;
};

void TestDesktopEndToEnd::initTestCase() {
    QVERIFY2(sound_.isRunning(), qPrintable(sound_.error()));
    QVERIFY2(capture_.isReady(), qPrintable(capture_.error()));
    QVERIFY2(bus_.isRunning(), qPrintable(bus_.error()));
    QVERIFY2(clientBus_.isConnected(), qPrintable(clientBus_.lastError().message()));
    QVERIFY(dir_.isValid());
}

void TestDesktopEndToEnd::cleanup() {
    killProcess(player_);
}

bool TestDesktopEndToEnd::startPlayer(const QStringList& arguments,
                                      const QProcessEnvironment& environment) {
    QProcessEnvironment platform = programEnvironment(environment);
    if (!platform.contains("QT_QPA_PLATFORM"))
        platform.insert("QT_QPA_PLATFORM", "offscreen");
    player_.setProcessEnvironment(platform);
    player_.setProcessChannelMode(QProcess::ForwardedChannels);
    // Where a relative name on the command line points.
    player_.setWorkingDirectory(dir_.path());
    player_.start(BRIMTONE_BINARY, arguments);
    return player_.waitForStarted();
}

bool TestDesktopEndToEnd::quitPlayer() {
    if (!send("Quit").isEmpty() ||
        !QTest::qWaitFor([this] { return player_.state() == QProcess::NotRunning; },
                         startTimeoutMs))
        return false;
    return player_.exitStatus() == QProcess::NormalExit && player_.exitCode() == 0;
}

QString TestDesktopEndToEnd::startPlayingLongSound() {
    const WavFixture sound = writeSound(path("long.wav"), 30);
    if (!sound.ok())
        return sound.error;
    if (!startPlayer({path("long.wav")}, QProcessEnvironment::systemEnvironment()))
        return "the player did not start";
    if (!QTest::qWaitFor([this] { return client_.hasService(serviceName); }, startTimeoutMs))
        return "the media controls are not on the bus";
    if (!QTest::qWaitFor([this] { return playerProperty("PlaybackStatus") == "Playing"; },
                         startTimeoutMs))
        return "the player is " + playerProperty("PlaybackStatus");
    return {};
}

QString TestDesktopEndToEnd::playerProperty(const QString& name) const {
    return PlayerOnBus(client_).property(name);
}

// Commands from another process, as a desktop's media keys send them.
QString TestDesktopEndToEnd::send(const QString& method) const {
    const QString interface = method == "Quit" ? "org.mpris.MediaPlayer2" : playerInterface;
    QString errors;
    const auto reply = BusClient::dbusSend(
        {"--dest=" + serviceName, objectPath, interface + "." + method}, &errors);
    return reply ? QString() : method + ": " + errors;
}

QString TestDesktopEndToEnd::openUri(const QString& file) const {
    QString errors;
    const auto reply =
        BusClient::dbusSend({"--dest=" + serviceName, objectPath, playerInterface + ".OpenUri",
                             "string:" + QUrl::fromLocalFile(file).toString()},
                            &errors);
    return reply ? QString() : "OpenUri: " + errors;
}

qsizetype TestDesktopEndToEnd::heard() {
    return capture_.flush() ? capture_.soundBytes().size() : -1;
}

// The toolkit never sees what follows "--", so a name that looks like an
// option is the file, and it plays to the sink byte for byte.
void TestDesktopEndToEnd::playsTheFileAfterDoubleDash() {
    const WavFixture sound = writeSound(path("--odd-name.wav"), 1.5);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(capture_.flush());
    capture_.clear();

    QVERIFY(startPlayer({"--", "--odd-name.wav"}, QProcessEnvironment::systemEnvironment()));
    QTRY_VERIFY_WITH_TIMEOUT(client_.hasService(serviceName), startTimeoutMs);
    QCOMPARE(playerProperty("Metadata"), "--odd-name.wav");
    QTRY_COMPARE_WITH_TIMEOUT(playerProperty("PlaybackStatus"), "Stopped", soundTimeoutMs);

    QVERIFY(capture_.flush());
    const QByteArray played = capture_.soundBytes();
    QCOMPARE(played.size(), sound.played.size());
    QVERIFY(played == sound.played);
    QVERIFY(quitPlayer());
}

// Pause stops the sound reaching the sink; PlayPause lets it go on.
void TestDesktopEndToEnd::mediaControlsSteerThePlayer() {
    const QString playing = startPlayingLongSound();
    QVERIFY2(playing.isEmpty(), qPrintable(playing));

    QCOMPARE(send("Pause"), QString());
    QCOMPARE(playerProperty("PlaybackStatus"), "Paused");
    QVERIFY(waitUntilStill(capture_));
    const qsizetype paused = heard();
    QVERIFY(paused > 0);
    QTest::qWait(500);
    QCOMPARE(heard(), paused);

    QCOMPARE(send("PlayPause"), QString());
    QCOMPARE(playerProperty("PlaybackStatus"), "Playing");
    QTRY_VERIFY_WITH_TIMEOUT(heard() > paused, soundTimeoutMs);
    QVERIFY(quitPlayer());
}

// A refused file shows a warning box that stays up until the user closes it;
// the caller has its answer long before, within the time it waits.
void TestDesktopEndToEnd::openUriAnswersBeforeTheWarning() {
    const QString playing = startPlayingLongSound();
    QVERIFY2(playing.isEmpty(), qPrintable(playing));

    const QString missing = QUrl::fromLocalFile(path("missing.wav")).toString();
    QString errors;
    const auto reply =
        BusClient::dbusSend({"--reply-timeout=3000", "--dest=" + serviceName, objectPath,
                             playerInterface + ".OpenUri", "string:" + missing},
                            &errors);
    QVERIFY2(reply, qPrintable(errors));
    // The open failed behind the answer: nothing is open while the box is up.
    QTRY_COMPARE_WITH_TIMEOUT(playerProperty("PlaybackStatus"), "Stopped", startTimeoutMs);
    QCOMPARE(playerProperty("Metadata"), QString());
}

// A seek from the media controls comes while the sound server has stopped
// answering (SIGSTOP), and Quit from another process follows. Whether the
// seek waits on the server or not, the program ends as Exit ends it: at once,
// and well.
void TestDesktopEndToEnd::quitWhileASeekWaits() {
    const QString playing = startPlayingLongSound();
    QVERIFY2(playing.isEmpty(), qPrintable(playing));

    const auto thaw = qScopeGuard([this] { sound_.thaw(); });
    sound_.freeze();
    QProcess seek;
    seek.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    seek.start("dbus-send",
               {"--session", "--print-reply", "--reply-timeout=20000", "--dest=" + serviceName,
                objectPath, playerInterface + ".Seek", "int64:5000000"});
    QVERIFY2(seek.waitForStarted(), "dbus-send did not start (Debian package dbus-bin)");
    // A seek that waits shows as Stopped meanwhile; one that does not is over.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return seek.state() == QProcess::NotRunning ||
                   playerProperty("PlaybackStatus") != "Playing";
        },
        startTimeoutMs));

    QCOMPARE(send("Quit"), QString());
    QVERIFY2(
        QTest::qWaitFor([this] { return player_.state() == QProcess::NotRunning; }, startTimeoutMs),
        "the player did not end");
    QCOMPARE(player_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player_.exitCode(), 0);
    seek.waitForFinished();
}

// The sound server stops answering (SIGSTOP) under a play. The program
// answers the media controls at once all the while, and the play ends as a
// failure shown in the error report, with the track kept for Play.
void TestDesktopEndToEnd::serverStopsAnsweringWhilePlaying() {
    const OnX onX;
    QVERIFY2(onX.error().isEmpty(), qPrintable(onX.error()));
    const auto stopPlayer = qScopeGuard([this] { killProcess(player_); });
    const WavFixture sound = writeSound(path("long.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(startPlayer({path("long.wav")}, onX.environment()));
    QTRY_VERIFY_WITH_TIMEOUT(client_.hasService(serviceName), startTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(playerProperty("PlaybackStatus"), "Playing", startTimeoutMs);

    const auto thaw = qScopeGuard([this] { sound_.thaw(); });
    sound_.freeze();
    QElapsedTimer asked;
    qint64 slowest = 0;
    QStringList statuses;
    const bool reported = QTest::qWaitFor(
        [&] {
            asked.start();
            const QString status = playerProperty("PlaybackStatus");
            slowest = std::max(slowest, asked.elapsed());
            if (statuses.isEmpty() || statuses.back() != status)
                statuses << status;
            return !onX.x.findWindow("Brimtone 1.0").isEmpty();
        },
        15000);
    QVERIFY2(reported, qPrintable("no error report; the status was " + statuses.join(", ")));
    QVERIFY2(slowest < 1000, qPrintable(QString("a status took %1 ms to come").arg(slowest)));
    QCOMPARE(statuses.front(), "Playing");
    QCOMPARE(playerProperty("PlaybackStatus"), "Stopped");
    QCOMPARE(playerProperty("Metadata"), "long.wav");
}

// A client sends a burst of requests for a file that is no sound, and as
// many for one on another computer. Every caller has its answer, the latter
// a D-Bus error, and the user has one warning to close: a request for a good
// file afterwards plays, which it would not do while another warning was up.
void TestDesktopEndToEnd::burstOfRefusedRequestsWarnsOnce() {
    const OnX onX;
    QVERIFY2(onX.error().isEmpty(), qPrintable(onX.error()));
    // The player goes before its X server.
    const auto stopPlayer = qScopeGuard([this] { killProcess(player_); });
    const XTools& x = onX.x;
    const WavFixture sound = writeSound(path("long.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    const WavFixture good = writeSound(path("good.wav"), 1);
    QVERIFY2(good.ok(), qPrintable(good.error));
    QFile notSound(path("notes.wav"));
    QVERIFY(notSound.open(QIODevice::WriteOnly) && notSound.write("not a sound") > 0);
    notSound.close();
    QVERIFY(startPlayer({path("long.wav")}, onX.environment()));
    QTRY_VERIFY_WITH_TIMEOUT(client_.hasService(serviceName), startTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(playerProperty("PlaybackStatus"), "Playing", startTimeoutMs);

    QProcess burst;
    burst.start("/usr/bin/python3",
                {BRIMTONE_OPENURI_BURST, "200", QUrl::fromLocalFile(path("notes.wav")).toString(),
                 "http://example.org/notes.wav"});
    QVERIFY(burst.waitForFinished(startTimeoutMs));
    QCOMPARE(QString::fromUtf8(burst.readAllStandardOutput()).trimmed(),
             "answered 400, refused 200");
    QVERIFY(!x.waitForWindow("Warning", startTimeoutMs).isEmpty());
    QVERIFY(x.pressKey("Return"));
    QTRY_VERIFY_WITH_TIMEOUT(x.findWindow("Warning").isEmpty(), startTimeoutMs);

    QCOMPARE(openUri(path("good.wav")), QString());
    QTRY_COMPARE_WITH_TIMEOUT(playerProperty("Metadata"), "good.wav", startTimeoutMs);
    QVERIFY(x.findWindow("Warning").isEmpty());
}

void TestDesktopEndToEnd::menuCommandAfterARequestThatWaits_data() {
    QTest::addColumn<bool>("fromTheStart");
    QTest::newRow("while the start-up open waits") << true;
    QTest::newRow("after the first sound") << false;
}

// The sound server does not answer (stopped with SIGSTOP) while requests of
// the media controls open a file, and the user picks Open... from the menu
// meanwhile: the dialog comes once the opens have given up and the warning
// is closed.
void TestDesktopEndToEnd::menuCommandAfterARequestThatWaits() {
    QFETCH(bool, fromTheStart);
    const OnX onX;
    QVERIFY2(onX.error().isEmpty(), qPrintable(onX.error()));
    const auto stopPlayer = qScopeGuard([this] { killProcess(player_); });
    const XTools& x = onX.x;
    const WavFixture sound = writeSound(path("short.wav"), 0.5);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    const auto thaw = qScopeGuard([this] { sound_.thaw(); });
    if (fromTheStart)
        sound_.freeze();
    QVERIFY(startPlayer({path("short.wav")}, onX.environment()));
    const QString strip = x.waitForWindow("Brimtone", startTimeoutMs);
    QVERIFY(!strip.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(client_.hasService(serviceName), startTimeoutMs);
    if (!fromTheStart) {
        QTRY_COMPARE_WITH_TIMEOUT(playerProperty("PlaybackStatus"), "Stopped", soundTimeoutMs);
        sound_.freeze();
    }
    for (int request = 0; request < 2; ++request)
        QCOMPARE(openUri(path("short.wav")), QString());
    QVERIFY(x.click(strip, QPoint(52, 8), 3));
    QTRY_VERIFY_WITH_TIMEOUT(!x.findUnmanagedWindow("Brimtone 1.0").isEmpty(), startTimeoutMs);
    QVERIFY(x.pressKey("Down") && x.pressKey("Return"));
    QTRY_VERIFY_WITH_TIMEOUT(x.findUnmanagedWindow("Brimtone 1.0").isEmpty(), startTimeoutMs);

    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     if (!x.findWindow("Warning").isEmpty())
                         x.pressKey("Return");
                     return !x.findWindow("Open").isEmpty();
                 },
                 startTimeoutMs * 2),
             "no Open dialog");
}

// Without an address the bus library would start a bus through dbus-launch
// (Debian package dbus-x11), which keeps running for as long as the X
// display does. On X the toolkit's accessibility bridge asks for the bus as
// the first window is built, and the portal's file dialog asks when no file
// was named, so the player runs on X here, as on a desktop.
void TestDesktopEndToEnd::startsNoSessionBusOfItsOwn_data() {
    QTest::addColumn<bool>("withFile");
    QTest::newRow("a file named") << true;
    QTest::newRow("no file: the Open dialog") << false;
}

void TestDesktopEndToEnd::startsNoSessionBusOfItsOwn() {
    QFETCH(bool, withFile);
    XvfbServer xserver;
    QVERIFY2(xserver.isRunning(), qPrintable(xserver.error()));
    // The player goes before its X server.
    const auto stopPlayer = qScopeGuard([this] { killProcess(player_); });
    XTools x(xserver);
    const WavFixture sound = writeSound(path("short.wav"), 1);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(capture_.flush());
    capture_.clear();
    const QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DISPLAY", xserver.display());
    environment.insert("HOME", home.path());
    environment.insert("XDG_RUNTIME_DIR", home.path());

    QVERIFY(startPlayer(withFile ? QStringList{path("short.wav")} : QStringList(), environment));
    if (withFile)
        QTRY_VERIFY_WITH_TIMEOUT(capture_.flush() && capture_.soundBytes() == sound.played,
                                 soundTimeoutMs);
    else
        QVERIFY(!x.waitForWindow("Open", startTimeoutMs).isEmpty());
    // dbus-launch notes the bus it started in the home folder.
    const QDir notes(home.filePath(".dbus/session-bus"));
    const QStringList started = notes.entryList(QDir::Files);
    for (const QString& note : started) {
        QFile file(notes.filePath(note));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QRegularExpressionMatch pid =
            QRegularExpression("DBUS_SESSION_BUS_PID=(\\d+)").match(file.readAll());
        if (pid.hasMatch())
            ::kill(pid.captured(1).toInt(), SIGTERM);
    }
    QVERIFY2(started.isEmpty(), "the player started a session bus of its own");
    QCOMPARE(player_.state(), QProcess::Running);
}

// With no bus to be found the player plays as ever.
void TestDesktopEndToEnd::runsWithoutSessionBus() {
    const WavFixture sound = writeSound(path("short.wav"), 1);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(capture_.flush());
    capture_.clear();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", absentSessionBus());

    QVERIFY(startPlayer({path("short.wav")}, environment));
    QTRY_VERIFY_WITH_TIMEOUT(capture_.flush() && capture_.soundBytes() == sound.played,
                             soundTimeoutMs);
    QCOMPARE(player_.state(), QProcess::Running);
    QVERIFY(!client_.hasService(serviceName));
}

QTEST_GUILESS_MAIN(TestDesktopEndToEnd)

#include "tst_desktop_e2e.moc"
