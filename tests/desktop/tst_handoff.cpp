// One player per desktop session. The lock that marks the session's player;
// then real players on a private session bus, X server (with a window
// manager) and sound server: a second start hands its file to the running
// player, which plays it bit for bit; one that finds no answer runs alone.
#include "PlayerLock.h"
#include "PlayerOnBus.h"
#include "ProgramEnvironment.h"
#include "PulseTestServer.h"
#include "RampedSound.h"
#include "ScratchFolder.h"
#include "SessionBus.h"
#include "SoundFiles.h"
#include "XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

Q_DECLARE_METATYPE(PlayerLock::State)

namespace {

const QString handOffName = "org.brimtone.Brimtone";
const QString stripName = "Brimtone";
// A name in Latin-1, as an older system or a camera's card may give it.
const QByteArray latin1Name = "caf\xe9.wav";
const QByteArray latin1Decoy = "caf\xe8.wav";

// A frame of the sound files and of the sink: two 16-bit samples.
constexpr int frameBytes = 4;
constexpr int startTimeoutMs = 20000;
constexpr int soundTimeoutMs = 30000;
// A start gives a player that is still starting 10 s to reach the bus; one
// that finds no player runs alone well before that.
constexpr int aloneWithinMs = 9000;

// Sets an environment variable for the life of a scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : name_(name)
        , old_(qgetenv(name))
        , wasSet_(qEnvironmentVariableIsSet(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedVariable() {
        if (wasSet_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    QByteArray old_;
    bool wasSet_;
};

bool makeSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), name.size());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// The calls to the hand-off on a bus, and the questions for its owner, as
// dbus-monitor, another process, sees them.
class HandOffCalls {
public:
    explicit HandOffCalls(const QString& address) {
        monitor_.start("dbus-monitor",
                       {"--address", address,
                        "type='method_call',interface='org.brimtone.Brimtone.HandOff'",
                        "type='method_call',member='GetNameOwner',arg0='org.brimtone.Brimtone'"});
    }
    ~HandOffCalls() {
        monitor_.kill();
        monitor_.waitForFinished();
    }
    HandOffCalls(const HandOffCalls&) = delete;
    HandOffCalls& operator=(const HandOffCalls&) = delete;

    // The monitor has given up its own name, as it does once it watches.
    bool isWatching(int timeoutMs) { return saw("member=NameLost", timeoutMs); }
    bool saw(const QString& text, int timeoutMs) {
        return QTest::qWaitFor(
            [&] {
                seen_ += monitor_.readAllStandardOutput();
                return seen_.contains(text.toUtf8());
            },
            timeoutMs);
    }

private:
    QProcess monitor_;
    QByteArray seen_;
};

} // namespace

class TestHandOff : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lockIsHeldOncePerSession();
    void lockNeedsABusAndAPrivateFolder_data();
    void lockNeedsABusAndAPrivateFolder();

    void secondStartPlaysInTheRunningPlayer_data();
    void secondStartPlaysInTheRunningPlayer();
    void secondStartIsSilentWhileItWaits();
    void secondStartShowsTheStrip_data();
    void secondStartShowsTheStrip();
    void refusedFileWarnsInTheRunningPlayer();
    void stoppedPlayerIsLeftAlone();
    void busyPlayerIsLeftAlone();
    void fileAnswersTheStartUpDialog();
    void mediaControlsWhileTheStartUpOpenWaits();
    void twoStartsAtOnce();
    void manyStartsAtOnce_data();
    void manyStartsAtOnce();
    void startRunsAloneBesideNoPlayer_data();
    void startRunsAloneBesideNoPlayer();
    void startWhileThePlayerIsStillStarting();
    void laterFileWinsTheRace();
    void withoutSessionBusEachRunsAlone_data();
    void withoutSessionBusEachRunsAlone();
    void optionsAnswerOnTheirOwn_data();
    void optionsAnswerOnTheirOwn();

private:
    QString path(const QString& name) const { return sounds_.filePath(name); }
    QProcessEnvironment playerEnvironment() const;
    QProcess* launch(const QString& program, const QStringList& arguments, const QString& folder,
                     const QProcessEnvironment& environment);
    QProcess* start(const QStringList& arguments, const QString& folder,
                    const QProcessEnvironment& environment) {
        return launch(BRIMTONE_BINARY, arguments, folder, environment);
    }
    // The program with one argument of exactly these bytes, which a list of
    // strings cannot carry when they are not UTF-8: the shell's printf writes them.
    QProcess* startWithName(const QByteArray& name, const QString& folder);
    QProcess* start(const QStringList& arguments) {
        return start(arguments, sounds_.path(), playerEnvironment());
    }
    // The first player, up and idle once its short sound has played; empty
    // when it came to that, what did not happen otherwise.
    QString startFirstPlayer(QProcess*& player);
    bool endsWithSuccess(QProcess* process);
    QStringList windows(const QString& name, qint64 pid = 0) const;
    QStringList strips(qint64 pid = 0) const { return windows(stripName, pid); }
    QByteArray heard();
    // What the sink heard was the start of `cut` (none, some or all of it), then
    // `whole`: nothing of a start that handed its file over. Empty when so.
    QString heardStartThenWhole(const WavFixture& cut, const WavFixture& whole);
    // The process holds the session's player lock in the private runtime folder.
    bool holdsPlayerLock(qint64 pid) const;
    // The session's lock file, as the players of this test name it.
    QString lockPath() const;
    // A peer of handoff-peer.py: it holds the lock with that mark, unless
    // `mark` is null, and answers on the bus as told. Null when it did not
    // come to hold them.
    QProcess* startPeer(const QByteArray& mark, const QString& answer);
    static bool isStopped(qint64 pid);
    // Has the window manager minimize the strip, and waits until it has left
    // the screen: xdotool's --sync may return before the manager unmapped it.
    bool minimize(const QString& strip) const;

    PulseTestServer sound_;
    SinkCapture capture_{sound_, "s16le", soundRate, 2};
    SessionBus bus_;
    QDBusConnection clientBus_ = bus_.connect("client");
    BusClient client_{clientBus_};
    PlayerOnBus onBus_{client_};
    XvfbServer xserver_;
    WindowManager windowManager_{xserver_};
    XTools x_{xserver_};
    ScratchFolder sounds_;
    QTemporaryDir runtime_;
    QTemporaryDir elsewhere_;
    std::vector<std::unique_ptr<QProcess>> players_;
    WavFixture first_;
    WavFixture second_;
};

void TestHandOff::initTestCase() {
    QVERIFY2(sound_.isRunning(), qPrintable(sound_.error()));
    QVERIFY2(capture_.isReady(), qPrintable(capture_.error()));
    QVERIFY2(bus_.isRunning(), qPrintable(bus_.error()));
    QVERIFY2(clientBus_.isConnected(), qPrintable(clientBus_.lastError().message()));
    QVERIFY2(xserver_.isRunning(), qPrintable(xserver_.error()));
    QVERIFY2(windowManager_.isRunning(), qPrintable(windowManager_.error()));
    QVERIFY(sounds_.isValid() && runtime_.isValid() && elsewhere_.isValid());
    QVERIFY(::chmod(QFile::encodeName(runtime_.path()).constData(), 0700) == 0);
    first_ = writeSound(path("first.wav"), 0.3);
    QVERIFY2(first_.ok(), qPrintable(first_.error));
    second_ = writeSound(path("second.wav"), 1.2);
    QVERIFY2(second_.ok(), qPrintable(second_.error));
    // The fixture writes names as UTF-8; the Latin-1 name is a second link,
    // beside one that a reader who lost the bytes could not tell from it.
    QVERIFY(::link(QFile::encodeName(path("second.wav")).constData(),
                   (QFile::encodeName(sounds_.path()) + "/" + latin1Name).constData()) == 0);
    QVERIFY(::link(QFile::encodeName(path("first.wav")).constData(),
                   (QFile::encodeName(sounds_.path()) + "/" + latin1Decoy).constData()) == 0);
    for (const QString& name : {path("long.wav"), path("b\u00e4 c.wav")}) {
        const WavFixture sound = writeSound(name, name.endsWith("long.wav") ? 30 : 0.8);
        QVERIFY2(sound.ok(), qPrintable(sound.error));
    }
}

void TestHandOff::init() {
    QVERIFY(capture_.flush());
    capture_.clear();
}

// Stopped players and the X server go on first, so that they can end.
void TestHandOff::cleanup() {
    ::kill(static_cast<pid_t>(xserver_.processId()), SIGCONT);
    sound_.thaw();
    for (const auto& player : players_) {
        if (player->state() == QProcess::NotRunning)
            continue;
        ::kill(static_cast<pid_t>(player->processId()), SIGCONT);
        player->kill();
        player->waitForFinished();
    }
    players_.clear();
    // The X server lets go of a killed client's windows after the client has
    // ended; the next case counts the strips on the screen.
    QVERIFY(QTest::qWaitFor([this] { return strips().isEmpty(); }, startTimeoutMs));
}

QProcessEnvironment TestHandOff::playerEnvironment() const {
    QProcessEnvironment environment = xserver_.environment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    environment.insert("XDG_RUNTIME_DIR", runtime_.path());
    return programEnvironment(environment);
}

QProcess* TestHandOff::launch(const QString& program, const QStringList& arguments,
                              const QString& folder, const QProcessEnvironment& environment) {
    auto player = std::make_unique<QProcess>();
    startProgram(*player, program, arguments, environment, folder);
    players_.push_back(std::move(player));
    return players_.back().get();
}

QProcess* TestHandOff::startWithName(const QByteArray& name, const QString& folder) {
    QString octal;
    for (const char byte : name)
        octal += QString("\\%1").arg(static_cast<unsigned char>(byte), 3, 8, QChar('0'));
    return launch("sh", {"-c", "exec \"$0\" \"$(printf \"$1\")\"", BRIMTONE_BINARY, octal}, folder,
                  playerEnvironment());
}

// Fails the test when the player does not come up.
QString TestHandOff::startFirstPlayer(QProcess*& player) {
    player = start({"first.wav"});
    if (!player->waitForStarted())
        return "the first player did not start: " + player->errorString();
    if (!QTest::qWaitFor([&] { return strips(player->processId()).size() == 1; }, startTimeoutMs))
        return QString("the first player shows %1 strips").arg(strips(player->processId()).size());
    if (!QTest::qWaitFor([this] { return client_.hasService(handOffName); }, startTimeoutMs))
        return "the first player does not serve " + handOffName;
    if (!QTest::qWaitFor([this] { return heard() == first_.played; }, soundTimeoutMs))
        return "the first sound did not play whole";
    if (!QTest::qWaitFor([this] { return onBus_.property("PlaybackStatus") == "Stopped"; },
                         soundTimeoutMs))
        return "the first player is " + onBus_.property("PlaybackStatus") + " after its sound";
    capture_.clear();
    return {};
}

bool TestHandOff::endsWithSuccess(QProcess* process) {
    return (process->state() == QProcess::NotRunning || process->waitForFinished(startTimeoutMs)) &&
           process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

// The visible windows of that name on the screen, of one process or of all.
QStringList TestHandOff::windows(const QString& name, qint64 pid) const {
    const QStringList found =
        x_.run("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"})
            .value_or(QString())
            .split('\n', Qt::SkipEmptyParts);
    if (!pid)
        return found;
    QStringList own;
    for (const QString& window : found)
        if (x_.run("xdotool", {"getwindowpid", window})
                .value_or(QString())
                .trimmed()
                .toLongLong() == pid)
            own << window;
    return own;
}

bool TestHandOff::minimize(const QString& strip) const {
    return x_.run("xdotool", {"windowminimize", strip}).has_value() &&
           QTest::qWaitFor([&] { return !strips().contains(strip); }, startTimeoutMs);
}

QByteArray TestHandOff::heard() {
    return capture_.flush() ? capture_.soundBytes() : QByteArray();
}

QString TestHandOff::heardStartThenWhole(const WavFixture& cut, const WavFixture& whole) {
    const QByteArray sound = heard();
    if (!sound.endsWith(whole.played))
        return QString("the %1 bytes heard do not end with the %2 of the last file")
            .arg(sound.size())
            .arg(whole.played.size());
    qsizetype reached = 0;
    const QString before = rampedDifference(sound.chopped(whole.played.size()), cut.played,
                                            frameBytes, rampFrames(soundRate), nullptr, &reached);
    return before.isEmpty() ? before : "before the last file: " + before;
}

// /proc/locks names each lock's owner and file: "1: FLOCK ADVISORY WRITE pid
// major:minor:inode ...".
bool TestHandOff::holdsPlayerLock(qint64 pid) const {
    QFile locks("/proc/locks");
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    QStringList lockFiles;
    const QDir folder(runtime_.filePath("brimtone"));
    for (const QString& name : folder.entryList({"player-*.lock"}, QDir::Files)) {
        struct stat status {};
        if (::stat(QFile::encodeName(folder.filePath(name)).constData(), &status) == 0)
            lockFiles << QString(":%1").arg(status.st_ino);
    }
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 5 && fields[1] == "FLOCK" && fields[4].toLongLong() == pid &&
            std::any_of(lockFiles.cbegin(), lockFiles.cend(), [&](const QString& inode) {
                return QString::fromLatin1(fields[5]).endsWith(inode);
            }))
            return true;
    }
    return false;
}

QString TestHandOff::lockPath() const {
    const ScopedVariable runtime("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    const ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8());
    return QFile::decodeName(PlayerLock::take().path().c_str());
}

QProcess* TestHandOff::startPeer(const QByteArray& mark, const QString& answer) {
    const bool locks = !mark.isNull();
    QProcess* peer =
        launch("/usr/bin/python3",
               {BRIMTONE_HANDOFF_PEER, locks ? lockPath() : "-", QString::fromLatin1(mark), answer},
               sounds_.path(), playerEnvironment());
    const bool holds = QTest::qWaitFor(
        [&] {
            return (!locks || holdsPlayerLock(peer->processId())) &&
                   (answer == "none" || client_.hasService(handOffName));
        },
        startTimeoutMs);
    return holds ? peer : nullptr;
}

// The state in /proc/PID/stat follows the name in parentheses: T when stopped.
bool TestHandOff::isStopped(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "T";
}

void TestHandOff::lockIsHeldOncePerSession() {
    const ScopedVariable runtime("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    const ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lock-test");

    PlayerLock player = PlayerLock::take();
    QCOMPARE(player.state(), PlayerLock::State::Held);
    QVERIFY(QFile::exists(QFile::decodeName(player.path().c_str())));
    PlayerLock later = PlayerLock::take();
    QCOMPARE(later.state(), PlayerLock::State::HeldByAnother);
    QCOMPARE(later.path(), player.path());
    QVERIFY(later.holderIsStarting());
    player.markRunning();
    QVERIFY(!later.holderIsStarting());
    {
        const ScopedVariable other("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/other");
        PlayerLock elsewhere = PlayerLock::take();
        QCOMPARE(elsewhere.state(), PlayerLock::State::Held);
        QVERIFY(elsewhere.path() != player.path());
    }

    // The player's end frees the lock and takes its file along.
    player = PlayerLock();
    QVERIFY(!QFile::exists(QFile::decodeName(later.path().c_str())));
    later.retake();
    QCOMPARE(later.state(), PlayerLock::State::Held);
    QVERIFY(later.holderIsStarting());
}

void TestHandOff::lockNeedsABusAndAPrivateFolder_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("userBus");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<PlayerLock::State>("state");

    using S = PlayerLock::State;
    QTest::newRow("a bus address")
        << QByteArray("unix:path=/nonexistent/a") << false << 0700 << S::Held;
    QTest::newRow("the user's bus in the runtime folder")
        << QByteArray() << true << 0700 << S::Held;
    QTest::newRow("no bus at all") << QByteArray() << false << 0700 << S::NoSession;
    QTest::newRow("a folder others may write")
        << QByteArray("unix:path=/nonexistent/b") << false << 0777 << S::NoSession;
}

void TestHandOff::lockNeedsABusAndAPrivateFolder() {
    QFETCH(QByteArray, address);
    QFETCH(bool, userBus);
    QFETCH(int, folderMode);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0700) == 0);
    const QByteArray lockFolder = QFile::encodeName(folder.filePath("brimtone"));
    QVERIFY(::mkdir(lockFolder.constData(), 0700) == 0 &&
            ::chmod(lockFolder.constData(), folderMode) == 0);
    // The bus socket only needs to be there; nobody connects to it.
    if (userBus)
        QVERIFY(makeSocket(folder.filePath("bus")));
    const ScopedVariable runtime("XDG_RUNTIME_DIR", QFile::encodeName(folder.path()));
    const ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", address);
    QTEST(PlayerLock::take().state(), "state");
}

void TestHandOff::secondStartPlaysInTheRunningPlayer_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("title");

    QTest::newRow("a name relative to the second start's folder")
        << QByteArray("second.wav") << sounds_.path() << "second.wav";
    QTest::newRow("an absolute name")
        << QFile::encodeName(path("second.wav")) << elsewhere_.path() << "second.wav";
    QTest::newRow("a name through .. from elsewhere")
        << QFile::encodeName("../" + QDir(sounds_.path()).dirName() + "/second.wav")
        << elsewhere_.path() << "second.wav";
    // The player shows the name as a user reads it and plays the file of its bytes.
    QTest::newRow("a name that is no UTF-8")
        << latin1Name << sounds_.path() << QFile::decodeName(latin1Name);
}

// The second start ends at once with success; the running player plays the
// file as Open... would, and it is the one strip on the screen.
void TestHandOff::secondStartPlaysInTheRunningPlayer() {
    QFETCH(QByteArray, name);
    QFETCH(QString, folder);
    QFETCH(QString, title);
    QProcess* first = nullptr;
    const QString started = startFirstPlayer(first);
    QVERIFY2(started.isEmpty(), qPrintable(started));

    QProcess* second = startWithName(name, folder);
    QVERIFY(endsWithSuccess(second));
    QTRY_COMPARE_WITH_TIMEOUT(onBus_.property("Metadata"), title, startTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(onBus_.property("PlaybackStatus"), "Stopped", soundTimeoutMs);
    const QByteArray played = heard();
    QCOMPARE(played.size(), second_.played.size());
    QVERIFY(played == second_.played);
    QCOMPARE(strips().size(), 1);
    QCOMPARE(first->state(), QProcess::Running);
}

// A second start never sounds its file itself, even while the running player
// is slow to answer (stopped for a moment shorter than the bound, as on a
// loaded machine): the sink hears the file once, bit for bit, from the
// running player.
void TestHandOff::secondStartIsSilentWhileItWaits() {
    QProcess* first = nullptr;
    const QString started = startFirstPlayer(first);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    HandOffCalls calls(bus_.address());
    QVERIFY2(calls.isWatching(startTimeoutMs),
             "dbus-monitor (Debian package dbus-bin) does not watch");
    QVERIFY(::kill(static_cast<pid_t>(first->processId()), SIGSTOP) == 0);

    QProcess* second = start({"second.wav"});
    QVERIFY(calls.saw("member=OpenFile", startTimeoutMs));
    // Time enough for a sound of the second start's own to reach the sink.
    QTest::qWait(300);
    QVERIFY(::kill(static_cast<pid_t>(first->processId()), SIGCONT) == 0);
    QVERIFY(endsWithSuccess(second));
    QTRY_COMPARE_WITH_TIMEOUT(onBus_.property("Metadata"), "second.wav", startTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(onBus_.property("PlaybackStatus"), "Stopped", soundTimeoutMs);
    const QByteArray played = heard();
    QCOMPARE(played.size(), second_.played.size());
    QVERIFY(played == second_.played);
    QCOMPARE(strips().size(), 1);
}

void TestHandOff::secondStartShowsTheStrip_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("title");

    // Without a file the second start brings the strip back from the task bar
    // rather than asking for a file of its own.
    QTest::newRow("without a file") << QStringList{} << "first.wav";
    QTest::newRow("with a file") << QStringList{"second.wav"} << "second.wav";
}

// The strip, minimized, comes back for the second start.
void TestHandOff::secondStartShowsTheStrip() {
    QFETCH(QStringList, arguments);
    QProcess* first = nullptr;
    const QString started = startFirstPlayer(first);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString strip = strips(first->processId()).value(0);
    QVERIFY(minimize(strip));
    QVERIFY(strips().isEmpty());

    QVERIFY(endsWithSuccess(start(arguments)));
    QTRY_COMPARE_WITH_TIMEOUT(strips(), QStringList{strip}, startTimeoutMs);
    QTEST(onBus_.property("Metadata"), "title");
}

// The warning is the running player's; the second start ends as ever.
void TestHandOff::refusedFileWarnsInTheRunningPlayer() {
    QProcess* first = nullptr;
    const QString started = startFirstPlayer(first);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QFile notSound(path("notes.wav"));
    QVERIFY(notSound.open(QIODevice::WriteOnly) && notSound.write("not a sound") > 0);
    notSound.close();

    QVERIFY(endsWithSuccess(start({"notes.wav"})));
    QTRY_COMPARE_WITH_TIMEOUT(windows("Warning", first->processId()).size(), 1, startTimeoutMs);
    QCOMPARE(onBus_.property("PlaybackStatus"), "Stopped");
    QVERIFY(x_.pressKey("Return"));
    QTRY_VERIFY_WITH_TIMEOUT(windows("Warning").isEmpty(), startTimeoutMs);
    QCOMPARE(strips().size(), 1);
}

// A player that cannot answer (stopped, as a hung one would be) is left
// alone: the new start plays on its own, and the stopped one, going on
// later, does not play the file as well.
void TestHandOff::stoppedPlayerIsLeftAlone() {
    QProcess* first = start({"long.wav"});
    QVERIFY(first->waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(onBus_.playingTitle(), "long.wav", startTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(client_.hasService(handOffName), startTimeoutMs);
    // Paused first, so that none of its sound reaches the sink meanwhile; its
    // sound fades out before it is silent.
    QVERIFY(BusClient::dbusSend({"--dest=" + PlayerOnBus::serviceName, PlayerOnBus::objectPath,
                                 PlayerOnBus::playerInterface + ".Pause"}));
    QCOMPARE(onBus_.property("PlaybackStatus"), "Paused");
    QVERIFY(waitUntilStill(capture_));
    QVERIFY(capture_.flush());
    capture_.clear();
    QVERIFY(::kill(static_cast<pid_t>(first->processId()), SIGSTOP) == 0);

    QProcess* second = start({"second.wav"});
    QTRY_VERIFY_WITH_TIMEOUT(heard() == second_.played, soundTimeoutMs);
    QCOMPARE(second->state(), QProcess::Running);
    QCOMPARE(strips(second->processId()).size(), 1);

    QVERIFY(::kill(static_cast<pid_t>(first->processId()), SIGCONT) == 0);
    // Two calls: the second is answered after whatever the first let loose.
    QCOMPARE(onBus_.property("PlaybackStatus"), "Paused");
    QCOMPARE(onBus_.property("PlaybackStatus"), "Paused");
    QCOMPARE(onBus_.property("Metadata"), "long.wav");
}

// A player waiting on its user (here in the box that tells it gave no file
// at the start) says so at once, and the new start plays on its own.
void TestHandOff::busyPlayerIsLeftAlone() {
    QProcess* first = start({});
    QVERIFY(first->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(client_.hasService(handOffName), startTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!windows("Open", first->processId()).isEmpty(), startTimeoutMs);
    QVERIFY(x_.pressKey("Escape"));
    QTRY_VERIFY_WITH_TIMEOUT(!windows("Information", first->processId()).isEmpty(), startTimeoutMs);

    QProcess* second = start({"second.wav"});
    QTRY_VERIFY_WITH_TIMEOUT(heard() == second_.played, soundTimeoutMs);
    QCOMPARE(second->state(), QProcess::Running);
    QCOMPARE(strips(second->processId()).size(), 1);
    QCOMPARE(windows("Information", first->processId()).size(), 1);
}

// A file handed over while the player asks for its first file answers the
// dialog: it closes, and the file plays as if chosen in it, without the box
// that says no file was given.
void TestHandOff::fileAnswersTheStartUpDialog() {
    QProcess* first = start({});
    QVERIFY(first->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(client_.hasService(handOffName), startTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!windows("Open", first->processId()).isEmpty(), startTimeoutMs);

    QVERIFY(endsWithSuccess(start({"second.wav"})));
    QTRY_VERIFY_WITH_TIMEOUT(windows("Open").isEmpty(), startTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(onBus_.property("Metadata"), "second.wav", startTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(onBus_.property("PlaybackStatus"), "Stopped", soundTimeoutMs);
    QVERIFY(heard() == second_.played);
    QVERIFY(windows("Information").isEmpty());
    QCOMPARE(strips(first->processId()).size(), 1);
    QCOMPARE(strips().size(), 1);
}

// The sound server takes the connection and never answers (stopped, as a
// hung one would be): the start-up open waits until it gives up, while the
// strip and the media controls are up. Until a file is open they tell of
// no track.
void TestHandOff::mediaControlsWhileTheStartUpOpenWaits() {
    sound_.freeze();
    QProcess* first = start({"first.wav"});
    QVERIFY(first->waitForStarted());
    QVERIFY(QTest::qWaitFor(
        [&] {
            return client_.hasService(PlayerOnBus::serviceName) ||
                   !windows("Warning", first->processId()).isEmpty();
        },
        startTimeoutMs));
    QVERIFY2(windows("Warning", first->processId()).isEmpty(),
             "the media controls came only once the open had failed");
    QCOMPARE(onBus_.property("PlaybackStatus"), "Stopped");
    QCOMPARE(onBus_.property("Metadata"), QString());
    QCOMPARE(onBus_.property("CanPlay"), "false");
    QTRY_COMPARE_WITH_TIMEOUT(strips(first->processId()).size(), 1, startTimeoutMs);
    QVERIFY(windows("Warning", first->processId()).isEmpty());
    sound_.thaw();
}

// Two files dropped on the launcher: one start hands its file to the other,
// whichever came to the session first; one strip is left, and it plays the
// later start's file.
void TestHandOff::twoStartsAtOnce() {
    QProcess* one = start({"first.wav"});
    QProcess* other = start({"second.wav"});
    QTRY_VERIFY_WITH_TIMEOUT(one->state() == QProcess::NotRunning ||
                                 other->state() == QProcess::NotRunning,
                             startTimeoutMs);
    const bool oneHandedOver = one->state() == QProcess::NotRunning;
    QVERIFY(endsWithSuccess(oneHandedOver ? one : other));

    QTRY_COMPARE_WITH_TIMEOUT(onBus_.property("Metadata"), "second.wav", startTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(onBus_.property("PlaybackStatus"), "Stopped", soundTimeoutMs);
    const QString sound = heardStartThenWhole(first_, second_);
    QVERIFY2(sound.isEmpty(), qPrintable(sound));
    QCOMPARE((oneHandedOver ? other : one)->state(), QProcess::Running);
    QCOMPARE(strips().size(), 1);
}

void TestHandOff::manyStartsAtOnce_data() {
    QTest::addColumn<int>("starts");

    QTest::newRow("5 starts") << 5;
    QTest::newRow("20 starts") << 20;
}

// Files dropped on the launcher together reach the player in any order: here
// the one started first becomes the player, and the others come to it in the
// reverse of their order, as a busy machine may hold each of them (stopped
// before they run the program). The file of the start that came last plays
// to its end, and one strip is left.
void TestHandOff::manyStartsAtOnce() {
    QFETCH(int, starts);
    std::vector<QProcess*> started;
    QString last;
    for (int start = 1; start <= starts; ++start) {
        last = QString("start-%1.wav").arg(start, 2, 10, QChar('0'));
        QFile::remove(path(last));
        QVERIFY(QFile::link(path("first.wav"), path(last)));
        started.push_back(launch("sh",
                                 {"-c", "kill -STOP $$; exec \"$0\" \"$1\"", BRIMTONE_BINARY, last},
                                 sounds_.path(), playerEnvironment()));
    }
    for (QProcess* start : started)
        QVERIFY(QTest::qWaitFor([&] { return isStopped(start->processId()); }, startTimeoutMs));
    QProcess* player = started.front();
    QVERIFY(::kill(static_cast<pid_t>(player->processId()), SIGCONT) == 0);
    QVERIFY(QTest::qWaitFor([&] { return holdsPlayerLock(player->processId()); }, startTimeoutMs));
    for (auto start = started.rbegin(); *start != player; ++start) {
        QVERIFY(::kill(static_cast<pid_t>((*start)->processId()), SIGCONT) == 0);
        QVERIFY(endsWithSuccess(*start));
    }

    QTRY_COMPARE_WITH_TIMEOUT(onBus_.property("Metadata"), last, startTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(onBus_.property("PlaybackStatus"), "Stopped", soundTimeoutMs);
    QCOMPARE(onBus_.property("Metadata"), last);
    QVERIFY(heard().endsWith(first_.played));
    QCOMPARE(player->state(), QProcess::Running);
    QCOMPARE(strips().size(), 1);
}

void TestHandOff::startRunsAloneBesideNoPlayer_data() {
    QTest::addColumn<bool>("playerHoldsTheLock");
    QTest::addColumn<QByteArray>("mark");
    QTest::addColumn<QString>("answer");

    // The peer holds the lock, and maybe the name, with its own mark.
    QTest::newRow("the lock, marked starting") << false << QByteArray("S") << "none";
    QTest::newRow("the lock, marked running") << false << QByteArray("R") << "none";
    QTest::newRow("the lock, unmarked") << false << QByteArray("") << "none";
    QTest::newRow("the lock and the name, answering with a string")
        << false << QByteArray("R") << "string";
    QTest::newRow("the lock and the name, answering with an error")
        << false << QByteArray("R") << "error";
    QTest::newRow("the lock and the name, marked starting, never answering")
        << false << QByteArray("S") << "silent";
    QTest::newRow("the lock and the name, answering as a player does")
        << false << QByteArray("R") << "empty";
    // A player holds the lock; the peer took the name before it came.
    QTest::newRow("the name, answering with a string") << true << QByteArray() << "string";
    QTest::newRow("the name, answering as a player does") << true << QByteArray() << "empty";
    QTest::newRow("the name, never answering") << true << QByteArray() << "silent";
}

// A process that is no player holds what a player would: the lock of the
// session, or its hand-off's name on the bus. A new start does not give it
// its file, nor wait for it as for a player still starting: it runs alone
// and plays its file, its strip beside whatever else runs.
void TestHandOff::startRunsAloneBesideNoPlayer() {
    QFETCH(bool, playerHoldsTheLock);
    QFETCH(QByteArray, mark);
    QFETCH(QString, answer);
    QVERIFY2(startPeer(mark, answer), "the peer does not hold what it was told to");
    if (playerHoldsTheLock) {
        QProcess* player = start({"first.wav"});
        QVERIFY(
            QTest::qWaitFor([&] { return holdsPlayerLock(player->processId()); }, startTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(heard() == first_.played, soundTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(strips(player->processId()).size(), 1, startTimeoutMs);
        capture_.clear();
    }

    QElapsedTimer sinceStart;
    sinceStart.start();
    QProcess* second = start({"second.wav"});
    QVERIFY(second->waitForStarted());
    QVERIFY2(
        QTest::qWaitFor([&] { return strips(second->processId()).size() == 1; }, aloneWithinMs),
        qPrintable(QString("the new start shows no strip of its own after %1 ms; it %2")
                       .arg(sinceStart.elapsed())
                       .arg(second->state() == QProcess::Running ? "runs" : "has ended")));
    QTRY_VERIFY_WITH_TIMEOUT(heard() == second_.played, soundTimeoutMs);
    QCOMPARE(second->state(), QProcess::Running);
}

// A start that finds the session's player still starting waits for it and
// hands its file over rather than becoming a second player. Here the X
// server is slow to answer, so the first start holds the lock but is not on
// the bus yet.
void TestHandOff::startWhileThePlayerIsStillStarting() {
    HandOffCalls calls(bus_.address());
    QVERIFY2(calls.isWatching(startTimeoutMs),
             "dbus-monitor (Debian package dbus-bin) does not watch");
    const auto display = static_cast<pid_t>(xserver_.processId());
    QVERIFY(::kill(display, SIGSTOP) == 0);
    QProcess* first = start({"first.wav"});
    QVERIFY(QTest::qWaitFor([&] { return holdsPlayerLock(first->processId()); }, startTimeoutMs));
    QProcess* second = start({"second.wav"});
    // It looks for the player on the bus, where it is not yet.
    QVERIFY(calls.saw("member=GetNameOwner", startTimeoutMs));
    QVERIFY(::kill(display, SIGCONT) == 0);

    QVERIFY(endsWithSuccess(second));
    QTRY_COMPARE_WITH_TIMEOUT(onBus_.property("Metadata"), "second.wav", startTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(onBus_.property("PlaybackStatus"), "Stopped", soundTimeoutMs);
    const QString sound = heardStartThenWhole(first_, second_);
    QVERIFY2(sound.isEmpty(), qPrintable(sound));
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(strips().size(), 1);
}

// Two files dropped on the launcher at once: the later start's file plays,
// also when the earlier start comes to the session second (here it is
// stopped before it runs the program, as a busy machine may hold it).
void TestHandOff::laterFileWinsTheRace() {
    QProcess* earlier =
        launch("sh", {"-c", "kill -STOP $$; exec \"$0\" first.wav", BRIMTONE_BINARY},
               sounds_.path(), playerEnvironment());
    QVERIFY(QTest::qWaitFor([&] { return isStopped(earlier->processId()); }, startTimeoutMs));
    QProcess* later = start({"second.wav"});
    QTRY_VERIFY_WITH_TIMEOUT(client_.hasService(handOffName), startTimeoutMs);
    QVERIFY(::kill(static_cast<pid_t>(earlier->processId()), SIGCONT) == 0);

    QVERIFY(endsWithSuccess(earlier));
    QTRY_COMPARE_WITH_TIMEOUT(onBus_.property("PlaybackStatus"), "Stopped", soundTimeoutMs);
    QCOMPARE(onBus_.property("Metadata"), "second.wav");
    QVERIFY(heard() == second_.played);
    QCOMPARE(later->state(), QProcess::Running);
    QCOMPARE(strips().size(), 1);
}

void TestHandOff::withoutSessionBusEachRunsAlone_data() {
    QTest::addColumn<QByteArray>("address");

    QTest::newRow("a bus that is not there") << QByteArray("unix:path=/nonexistent/brimtone-bus");
    QTest::newRow("no bus named") << QByteArray();
}

// With no session bus there is no way to the running player: each start is
// a player of its own, as it always was.
void TestHandOff::withoutSessionBusEachRunsAlone() {
    QFETCH(QByteArray, address);
    QProcessEnvironment environment = playerEnvironment();
    if (address.isNull())
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
    else
        environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(address));
    QProcess* first = start({"long.wav"}, sounds_.path(), environment);
    QTRY_COMPARE_WITH_TIMEOUT(strips(first->processId()).size(), 1, startTimeoutMs);
    QProcess* second = start({"long.wav"}, sounds_.path(), environment);
    QTRY_COMPARE_WITH_TIMEOUT(strips(second->processId()).size(), 1, startTimeoutMs);
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(strips().size(), 2);
}

void TestHandOff::optionsAnswerOnTheirOwn_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("--help") << QStringList{"--help"} << 0;
    QTest::newRow("--version") << QStringList{"--version", "second.wav"} << 0;
    QTest::newRow("--bogus") << QStringList{"--bogus"} << 2;
}

// The running player plays on as before, its strip stays minimized, and no
// strip is added.
void TestHandOff::optionsAnswerOnTheirOwn() {
    QFETCH(QStringList, arguments);
    QProcess* first = start({"long.wav"});
    QVERIFY(first->waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(onBus_.playingTitle(), "long.wav", startTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(client_.hasService(handOffName), startTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(strips(first->processId()).size(), 1, startTimeoutMs);
    QVERIFY(minimize(strips().value(0)));

    QProcess* option = start(arguments);
    QVERIFY(option->waitForFinished(startTimeoutMs));
    QTEST(option->exitCode(), "exitCode");
    // Two calls: the second is answered after whatever the first let loose.
    QCOMPARE(onBus_.playingTitle(), "long.wav");
    QCOMPARE(onBus_.playingTitle(), "long.wav");
    QVERIFY(strips().isEmpty());
}

QTEST_GUILESS_MAIN(TestHandOff)

#include "tst_handoff.moc"
