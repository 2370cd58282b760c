// The player's media controls as playerctl, the desktop's own command-line
// client, sees them on a private session bus: each command in each state of
// the player, with the status that follows and what reaches the sink.
#include "MprisService.h"
#include "PulseTestServer.h"
#include "ScriptedPrompter.h"
#include "SessionBus.h"
#include "StripFixture.h"
#include "StripSuite.h"
#include "StripTestKit.h"
#include "TApplication.h"
#include "TMediaPlayer.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <memory>

namespace {

constexpr int rate = 44100;
constexpr int frameBytes = 4;
constexpr int timeoutMs = 15000;

struct Result {
    int exitCode = -1;
    QString output;
};

} // namespace

class TestPlayerctl : public StripSuite {
    Q_OBJECT

public:
    TestPlayerctl(PulseTestServer& server, ScriptedPrompter& prompter, SessionBus& bus)
        : StripSuite(server, prompter)
        , bus_(bus) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commands_data();
    void commands();
    void followSeesEveryChange();
    void seekWhileStoppedShows();

private:
    // Puts the player into a state of the table: "nothing open", "playing",
    // "paused", "ended", "server lost" or "server back" (lost while playing,
    // then a new one started). Empty when it is there; what went wrong
    // otherwise.
    QString enter(const QString& state);
    Result playerctl(const QStringList& arguments);
    QString status() const;
    qsizetype heard();
    // "sounds" when the sink receives more of the sound, "silent" when
    // nothing more reaches it for most of a second.
    QString sound();

    SessionBus& bus_;
    QDBusConnection playerBus_ = bus_.connect("player");
    std::unique_ptr<SinkCapture> capture_;
    std::unique_ptr<MprisService> mpris_;
};

void TestPlayerctl::initTestCase() {
    QVERIFY2(bus_.isRunning(), qPrintable(bus_.error()));
    QVERIFY2(playerBus_.isConnected(), qPrintable(playerBus_.lastError().message()));
    const QString error = prepare();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const Result version = playerctl({"--version"});
    QVERIFY2(version.exitCode == 0, "playerctl does not run (Debian package playerctl)");
}

void TestPlayerctl::init() {
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    capture_ = std::make_unique<SinkCapture>(server_, "s16le", rate, 2);
    QVERIFY2(capture_->isReady(), qPrintable(capture_->error()));
}

void TestPlayerctl::cleanup() {
    mpris_.reset();
    fixture_.reset();
    capture_.reset();
}

QString TestPlayerctl::enter(const QString& state) {
    if (state == "nothing open")
        fixture_.script({"cancel", "close"});
    const QString file = state == "ended" ? "short.wav" : "long.wav";
    if (!fixture_.start(state == "nothing open" ? QStringList() : QStringList{file}))
        return "the strip did not show";
    mpris_ = std::make_unique<MprisService>(*fixture_.form(), *fixture_.form()->MediaPlayer1,
                                            playerBus_);
    if (mpris_->serviceName().isEmpty())
        return "the media controls are not on the bus";
    TMediaPlayer& player = *fixture_.form()->MediaPlayer1;
    if (state == "nothing open")
        return {};
    if (!QTest::qWaitFor([this] { return heard() > rate * frameBytes / 4; }, timeoutMs))
        return "the sound does not play";
    if (state == "paused")
        fixture_.click(fixture_.form()->StopBtn);
    const bool lost = state.startsWith("server");
    if (lost) {
        capture_.reset();
        server_.kill();
    }
    const auto reached = [&] {
        if (state == "paused")
            return player.Mode() == TMPModes::mpPaused;
        if (state == "ended")
            return fixture_.successfulEnds() == 1;
        if (lost)
            return player.Mode() == TMPModes::mpNotReady;
        return true;
    };
    // Paused at once; the end and the loss are waited for.
    if (!(state == "paused" ? reached() : QTest::qWaitFor(reached, timeoutMs)))
        return QString("not %1: the player is %2").arg(state, modeName(player.Mode()));
    if (state == "server back") {
        if (!server_.start())
            return server_.error();
        capture_ = std::make_unique<SinkCapture>(server_, "s16le", rate, 2);
        if (!capture_->isReady())
            return capture_->error();
    }
    return {};
}

// Runs with the event loop going, so that the player in this process answers.
Result TestPlayerctl::playerctl(const QStringList& arguments) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start("playerctl", QStringList{"--player=brimtone"} + arguments);
    if (!tool.waitForStarted(timeoutMs))
        return {-1, "playerctl did not start (Debian package playerctl): " + tool.errorString()};
    if (!QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, timeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        return {-1, "playerctl hung"};
    }
    return {tool.exitCode(), QString::fromLocal8Bit(tool.readAll()).trimmed()};
}

QString TestPlayerctl::status() const {
    return mpris_->playbackStatus();
}

// Nothing is heard while there is no sound server.
qsizetype TestPlayerctl::heard() {
    if (!capture_)
        return 0;
    return capture_->flush() ? capture_->soundBytes().size() : -1;
}

// What the sink still gets in the first moments after a command came before it.
QString TestPlayerctl::sound() {
    QTest::qWait(150);
    const qsizetype before = heard();
    return QTest::qWaitFor([&] { return heard() > before; }, 700) ? "sounds" : "silent";
}

void TestPlayerctl::commands_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("command");
    // A pattern for the whole output; the exit status is 0 exactly when the
    // output is no complaint of playerctl's.
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("sound");

    const QString none = "";
    const QString refused = "No player could handle this command";
    // playerctl shows the position of a stopped player as 0, wherever it is.
    const QString stopped = "0\\.000000";
    const auto track = [](const QString& title, const QString& length) {
        return QString("brimtone mpris:length +%1\\n"
                       "brimtone mpris:trackid +'/org/brimtone/Brimtone/track/\\d+'\\n"
                       "brimtone xesam:title +%2\\n"
                       "brimtone xesam:url +file:///\\S*/%2")
            .arg(length, QRegularExpression::escape(title));
    };
    const QString longTrack = track("long.wav", "30000000");
    const QString shortTrack = track("short.wav", "1000000");
    const QString noTrack = "brimtone mpris:trackid +'/org/mpris/MediaPlayer2/TrackList/NoTrack'";

    // What playerctl prints and the status after it, for each command in
    // each state of the player. The sound goes on exactly when the status is
    // Playing.
    struct Outcome {
        QString output;
        const char* status;
    };
    const char* const states[] = {"nothing open", "playing",     "paused",
                                  "ended",        "server lost", "server back"};
    const QString volume = "1\\.0+";
    const QString moved = "0\\.[2-9]\\d*|1\\.\\d+";
    const struct {
        const char* command;
        Outcome inState[std::size(states)];
    } rows[] = {
        // Play opens the file lost with the server again: where there is no
        // server yet, the error report says why.
        {"play",
         {{refused, "Stopped"},
          {none, "Playing"},
          {none, "Playing"},
          {none, "Playing"},
          {none, "Stopped"},
          {none, "Playing"}}},
        {"pause",
         {{refused, "Stopped"},
          {none, "Paused"},
          {none, "Paused"},
          {none, "Stopped"},
          {refused, "Stopped"},
          {refused, "Stopped"}}},
        {"play-pause",
         {{refused, "Stopped"},
          {none, "Paused"},
          {none, "Playing"},
          {none, "Playing"},
          {none, "Stopped"},
          {none, "Playing"}}},
        {"stop",
         {{refused, "Stopped"},
          {none, "Stopped"},
          {none, "Stopped"},
          {none, "Stopped"},
          {none, "Stopped"},
          {none, "Stopped"}}},
        {"position",
         {{stopped, "Stopped"},
          {moved, "Playing"},
          {moved, "Paused"},
          {stopped, "Stopped"},
          {stopped, "Stopped"},
          {stopped, "Stopped"}}},
        {"position 1.5",
         {{refused, "Stopped"},
          {none, "Playing"},
          {none, "Paused"},
          {none, "Stopped"},
          {refused, "Stopped"},
          {refused, "Stopped"}}},
        {"volume",
         {{volume, "Stopped"},
          {volume, "Playing"},
          {volume, "Paused"},
          {volume, "Stopped"},
          {volume, "Stopped"},
          {volume, "Stopped"}}},
        {"metadata",
         {{refused, "Stopped"},
          {longTrack, "Playing"},
          {longTrack, "Paused"},
          {shortTrack, "Stopped"},
          {longTrack, "Stopped"},
          {longTrack, "Stopped"}}},
        {"status",
         {{"Stopped", "Stopped"},
          {"Playing", "Playing"},
          {"Paused", "Paused"},
          {"Stopped", "Stopped"},
          {"Stopped", "Stopped"},
          {"Stopped", "Stopped"}}},
    };
    for (std::size_t state = 0; state < std::size(states); ++state)
        for (const auto& row : rows) {
            const Outcome& outcome = row.inState[state];
            QTest::addRow("%s: %s", states[state], row.command)
                << states[state] << row.command << outcome.output << outcome.status
                << (QByteArray(outcome.status) == "Playing" ? "sounds" : "silent");
        }
}

void TestPlayerctl::commands() {
    QFETCH(QString, state);
    QFETCH(QString, command);
    QFETCH(QString, output);
    QFETCH(QString, status);
    QFETCH(QString, sound);
    const QString& expectedStatus = status;
    const QString& expectedSound = sound;

    const QString entered = enter(state);
    QVERIFY2(entered.isEmpty(), qPrintable(entered));
    TMediaPlayer& player = *fixture_.form()->MediaPlayer1;
    const bool seeking = command == "position 1.5";
    const qint64 before = player.isOpen() ? player.PositionUs() : 0;
    const Result result = playerctl(command.split(' '));
    QCoreApplication::processEvents();
    const QString heard = this->sound();
    qInfo("| %s | %s | %s (exit %d) | %s | %s |", qPrintable(state), qPrintable(command),
          qPrintable(QString(result.output).replace('\n', "; ")), result.exitCode,
          qPrintable(this->status()), qPrintable(heard));

    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(output))
                 .match(result.output)
                 .hasMatch(),
             qPrintable(result.output));
    QCOMPARE(result.exitCode, output.startsWith("No player") ? 1 : 0);
    QCOMPARE(this->status(), expectedStatus);
    QCOMPARE(heard, expectedSound);
    // Stopped at the start: Play starts from the beginning.
    if (command == "stop" && player.isOpen())
        QCOMPARE(player.PositionUs(), 0);
    // The seek lands on its frame, whichever way the sound goes on from there.
    if (seeking && player.isOpen() && state != "ended") {
        const qint64 now = player.PositionUs();
        QVERIFY2(now >= 1'500'000 && now < 1'500'000 + 2'000'000,
                 qPrintable(QString("at %1 us, was at %2 us").arg(now).arg(before)));
    }
}

// Every change is seen as it happens, the loss of the sound server while
// paused among them, which no button and no notification tells of.
void TestPlayerctl::followSeesEveryChange() {
    const QString entered = enter("playing");
    QVERIFY2(entered.isEmpty(), qPrintable(entered));
    QProcess follow;
    follow.setProcessChannelMode(QProcess::SeparateChannels);
    follow.start("playerctl", {"--player=brimtone", "--follow", "status"});
    QVERIFY(follow.waitForStarted(timeoutMs));
    QStringList seen;
    const auto sees = [&](const QStringList& expected) {
        return QTest::qWaitFor(
            [&] {
                seen += QString::fromLocal8Bit(follow.readAllStandardOutput())
                            .split('\n', Qt::SkipEmptyParts);
                return seen == expected;
            },
            timeoutMs);
    };
    QStringList expected{"Playing"};
    QVERIFY2(sees(expected), qPrintable(seen.join(' ')));
    // Runs the action; true once it went and the status followed.
    const auto step = [&](const std::function<bool()>& action, const QString& status) {
        if (!action())
            return false;
        expected << status;
        return sees(expected);
    };
    TForm1& form = *fixture_.form();
    const auto click = [&](TBitBtn* button) {
        return [&fixture = fixture_, button] {
            fixture.click(button);
            return true;
        };
    };
    const auto command = [this](const QString& name) {
        return [this, name] { return playerctl({name}).exitCode == 0; };
    };
    QVERIFY2(step(click(form.StopBtn), "Paused"), qPrintable(seen.join(' ')));
    QVERIFY2(step(click(form.PlayBtn), "Playing"), qPrintable(seen.join(' ')));
    QVERIFY2(step(command("stop"), "Stopped"), qPrintable(seen.join(' ')));
    QVERIFY2(step(command("play"), "Playing"), qPrintable(seen.join(' ')));
    QVERIFY2(step(click(form.StopBtn), "Paused"), qPrintable(seen.join(' ')));
    QVERIFY2(step(
                 [&] {
                     capture_.reset();
                     server_.kill();
                     return true;
                 },
                 "Stopped"),
             qPrintable(seen.join(' ')));
    follow.kill();
    follow.waitForFinished();
}

// Stopped by the media controls, the player is at the start; a seek then
// moves where Play will start, and the position shows it before and after.
void TestPlayerctl::seekWhileStoppedShows() {
    const QString entered = enter("playing");
    QVERIFY2(entered.isEmpty(), qPrintable(entered));
    for (const char* command : {"stop", "position 1.5"}) {
        const Result result = playerctl(QString(command).split(' '));
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    }
    QCOMPARE(playerctl({"position"}).output, "1.500000");
    QCOMPARE(playerctl({"status"}).output, "Paused");
    QCOMPARE(sound(), "silent");

    QCOMPARE(playerctl({"play"}).exitCode, 0);
    QCOMPARE(sound(), "sounds");
    const qint64 now = fixture_.form()->MediaPlayer1->PositionUs();
    QVERIFY2(now >= 1'500'000 && now < 1'500'000 + 2'000'000,
             qPrintable(QString("at %1 us").arg(now)));
}

BRIMTONE_STRIP_TEST_MAIN(TestPlayerctl, SessionBus)

#include "tst_playerctl.moc"
