// The real program under a private X server, window manager and sound server:
// the launcher starts the sound without the toolkit, and the window part it
// loads afterwards takes the playing sound over.
#include "CommandLine.h"
#include "DesktopSuite.h"
#include "DeviceReasons.h"
#include "OpenCounter.h"
#include "ReadStallEnvironment.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <optional>

namespace {

constexpr int windowTimeoutMs = 15000;
constexpr int soundTimeoutMs = 30000;
// A read slower than usual, though quick enough for the launcher to wait for.
constexpr long slowReadMs = 150;

const QString stripName = "Brimtone";
const QString warningName = "Warning";
const QString openDialogName = "Open";
// A pixel of the Play triangle: black while enabled.
const QPoint playTriangle(7, 8);

// The symbols `file` defines, as nm lists them, the C++ names demangled or
// not; nothing when nm fails.
std::optional<QString> definedSymbols(const QString& file, bool demangled) {
    QStringList arguments{"--defined-only", file};
    if (demangled)
        arguments.prepend("--demangle");
    QProcess nm;
    nm.start("nm", arguments);
    if (!nm.waitForFinished() || nm.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(nm.readAllStandardOutput());
}

} // namespace

Q_DECLARE_METATYPE(DeviceReason)

class TestLauncherEndToEnd : public DesktopSuite {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void answersWithoutTheToolkit_data();
    void answersWithoutTheToolkit();
    void loadsTheWindowPartItself();
    void startUpCodeIsOnceInTheProcess();
    void oneCxxRuntime();
    void windowTakesThePlayingSoundOver();
    void failedEarlyOpenIsReportedByTheWindow_data();
    void failedEarlyOpenIsReportedByTheWindow();
    void windowPartWaitsForASlowEarlyOpen();
    void windowShowsThoughTheSinkDoesNotStart();
    void noFileNoEarlyOpen();
    void noDisplayNoSound_data();
    void noDisplayNoSound();

private:
    bool startPlayer(const QStringList& arguments);
    bool waitForWindow(const QString& name);
    QString mappedFiles() const;
    // The program's own files the player has mapped: the launcher, the media
    // core, the window part.
    QStringList programFiles() const;
    bool windowPartLoaded() const { return mappedFiles().contains("/libbrimtone-window.so"); }
    bool clientOfTheServer() const;
    QByteArray heard();
};

void TestLauncherEndToEnd::initTestCase() {
    const QString error = desktopError();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestLauncherEndToEnd::cleanup() {
    killProcess(player_);
}

bool TestLauncherEndToEnd::startPlayer(const QStringList& arguments) {
    return runPlayer(arguments, playerEnvironment());
}

bool TestLauncherEndToEnd::waitForWindow(const QString& name) {
    return !x_.waitForWindow(name, windowTimeoutMs).isEmpty();
}

QString TestLauncherEndToEnd::mappedFiles() const {
    QFile maps(QString("/proc/%1/maps").arg(player_.processId()));
    return maps.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(maps.readAll()) : QString();
}

QStringList TestLauncherEndToEnd::programFiles() const {
    QStringList files;
    for (const QString& line : mappedFiles().split('\n')) {
        const QString file = line.section(' ', -1);
        const QString name = file.section('/', -1);
        if ((name == "brimtone" || name.startsWith("libbrimtone-")) && !files.contains(file))
            files << file;
    }
    return files;
}

bool TestLauncherEndToEnd::clientOfTheServer() const {
    return desktop_.sound.pactl({"list", "clients"})
        .contains("application.process.id = \"" + QString::number(player_.processId()) + "\"");
}

QByteArray TestLauncherEndToEnd::heard() {
    return capture_.flush() ? capture_.soundBytes() : QByteArray("unreadable");
}

// The texts need neither a display nor the toolkit: the launcher answers them
// before it would load the window part.
void TestLauncherEndToEnd::answersWithoutTheToolkit_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("text");
    QTest::newRow("--help") << "--help" << QString::fromStdString(CommandLine::helpText());
    QTest::newRow("--version") << "--version" << QString::fromStdString(CommandLine::versionText());
}

void TestLauncherEndToEnd::answersWithoutTheToolkit() {
    QFETCH(QString, option);
    QFETCH(QString, text);
    QProcessEnvironment environment = playerEnvironment();
    environment.remove("DISPLAY");
    // The dynamic loader names every library it loads.
    environment.insert("LD_DEBUG", "files");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(BRIMTONE_BINARY, {option});
    QVERIFY(process.waitForFinished(windowTimeoutMs));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()), text);
    const QString loaded = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(loaded.contains("file=libbrimtone-media.so"), qPrintable(loaded.left(2000)));
    QVERIFY2(!loaded.contains("libQt6"), qPrintable(loaded.left(2000)));
    QVERIFY2(!loaded.contains("libbrimtone-window.so"), qPrintable(loaded.left(2000)));
}

// The program itself needs no toolkit library; the window part brings the
// toolkit once it is loaded.
void TestLauncherEndToEnd::loadsTheWindowPartItself() {
    QProcess readelf;
    readelf.start("readelf", {"--dynamic", BRIMTONE_BINARY});
    QVERIFY(readelf.waitForFinished());
    const QString needed = QString::fromLocal8Bit(readelf.readAllStandardOutput());
    QVERIFY2(needed.contains("(NEEDED)"), qPrintable(needed));
    QVERIFY2(!needed.contains("libQt6"), qPrintable(needed));
    QVERIFY2(!needed.contains("libbrimtone-window.so"), qPrintable(needed));

    const WavFixture sound = writeSound(path("long.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(startPlayer({path("long.wav")}));
    QVERIFY(waitForWindow(stripName));
    const QString maps = mappedFiles();
    QVERIFY2(windowPartLoaded(), qPrintable(maps));
    QVERIFY2(maps.contains("/libQt6Widgets.so"), qPrintable(maps));
}

// The launcher and the window part share the start-up code: the command line,
// the display check, the player lock and what the one hands the other are in
// one of the program's files only, not copied into each.
void TestLauncherEndToEnd::startUpCodeIsOnceInTheProcess() {
    const WavFixture sound = writeSound(path("long.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(startPlayer({path("long.wav")}));
    QVERIFY(waitForWindow(stripName));
    const QStringList files = programFiles();
    QCOMPARE(files.size(), 4);
    QMap<QString, QString> definitions;
    for (const QString& file : files) {
        const std::optional<QString> symbols = definedSymbols(file, true);
        QVERIFY2(symbols, qPrintable(file));
        definitions[file.section('/', -1)] = *symbols;
    }
    for (const char* function :
         {"CommandLine::CommandLine(", "CommandLine::answer(", "displayProblem[",
          "PlayerLock::take(", "PlayerLock::markRunning(", "displayAnswers("}) {
        const auto defines = [function](const QString& symbols) {
            return symbols.contains(QString(" T ") + function);
        };
        QVERIFY2(std::count_if(definitions.cbegin(), definitions.cend(), defines) == 1, function);
        QVERIFY2(defines(definitions.value("libbrimtone-startup.so")), function);
    }
}

// The C++ runtime is the system's shared one, once in the process: no part of
// the program carries a copy of its own, whose exceptions, threads and
// condition variables the other parts would not share.
void TestLauncherEndToEnd::oneCxxRuntime() {
    const WavFixture sound = writeSound(path("long.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(startPlayer({path("long.wav")}));
    QVERIFY(waitForWindow(stripName));
    const QString maps = mappedFiles();
    QVERIFY2(maps.contains("/libstdc++.so.6"), qPrintable(maps));
    for (const QString& file : programFiles()) {
        const std::optional<QString> symbols = definedSymbols(file, false);
        QVERIFY2(symbols, qPrintable(file));
        // The runtime's own entries for throwing and for waiting on a
        // condition variable.
        for (const char* runtimeSymbol :
             {" __cxa_throw\n", " _ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE\n"})
            QVERIFY2(!symbols->contains(runtimeSymbol),
                     qPrintable(file + " defines" + runtimeSymbol));
    }
}

// The sound the launcher started is the one the strip shows and steers: it
// reaches the sink once, byte for byte, from a single open of the file, and
// its end gives Play back.
void TestLauncherEndToEnd::windowTakesThePlayingSoundOver() {
    const WavFixture sound = writeSound(path("taken over.wav"), 2);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    const int opensOfOne = opensOfOnePlay(path("taken over.wav"));
    QVERIFY(opensOfOne > 0);
    QVERIFY(capture_.flush());
    capture_.clear();
    OpenCounter opens(path("taken over.wav"));
    QVERIFY(opens.isWatching());

    QVERIFY(startPlayer({path("taken over.wav")}));
    QVERIFY(waitForWindow(stripName));
    QVERIFY(clientOfTheServer());
    const QString strip = x_.findWindow(stripName);
    QTRY_COMPARE_WITH_TIMEOUT(x_.pixel(strip, playTriangle), std::optional(qRgb(0, 0, 0)),
                              soundTimeoutMs);
    const QByteArray played = heard();
    QCOMPARE(played.size(), sound.played.size());
    QVERIFY(played == sound.played);
    QCOMPARE(opens.count(), opensOfOne);
    QVERIFY(player_.state() == QProcess::Running);
}

// A file the launcher cannot play is opened again by the window, which tells
// the user as it always has, and the terminal in one line of the same reason;
// nothing reaches the sink.
void TestLauncherEndToEnd::failedEarlyOpenIsReportedByTheWindow_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<DeviceReason>("reason");
    QTest::newRow("missing file") << "missing.wav" << DeviceReason::DoesNotExist;
    QTest::newRow("not a wave file") << "text.wav" << DeviceReason::NotSound;
    QTest::newRow("a folder") << "folder.wav" << DeviceReason::NotRegularFile;
    QTest::newRow("a line break in the name") << "two\nlines.wav" << DeviceReason::DoesNotExist;
}

void TestLauncherEndToEnd::failedEarlyOpenIsReportedByTheWindow() {
    QFETCH(QString, name);
    QFETCH(DeviceReason, reason);
    QFile text(path("text.wav"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    QVERIFY(text.write("This is no wave file, whatever its name says.\n") > 0);
    text.close();
    QVERIFY(QDir(dir_.path()).mkpath("folder.wav"));
    QVERIFY(capture_.flush());
    capture_.clear();

    player_.setProcessEnvironment(playerEnvironment());
    player_.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    player_.setWorkingDirectory(dir_.path());
    player_.start(BRIMTONE_BINARY, {path(name)});
    QVERIFY(waitForWindow(warningName));
    QString line = QString::fromStdString(
        deviceReason(reason, DisplayName(QFile::encodeName(path(name)).toStdString())));
    line.replace('\n', '?');
    line = "brimtone: " + line + "\n";
    QString errors;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (errors += QString::fromLocal8Bit(player_.readAllStandardError())).contains(line),
        qPrintable(errors), windowTimeoutMs);
    // The warning comes while the window is being made, before it shows.
    QVERIFY(x_.findWindow(stripName).isEmpty());
    QVERIFY2(x_.pressKey("Return"), qPrintable(x_.lastError()));
    QVERIFY(waitForWindow(stripName));
    QTRY_COMPARE_WITH_TIMEOUT(x_.pixel(x_.findWindow(stripName), playTriangle),
                              std::optional(qRgb(0, 0, 0)), windowTimeoutMs);
    QCOMPARE(heard(), QByteArray());
    errors += QString::fromLocal8Bit(player_.readAllStandardError());
    QCOMPARE(errors.count(line), 1);
}

// The reads of the file are slow: the launcher loads the window part, and
// with it the toolkit, only once the first of them has gone on, so that the
// toolkit's loading does not hold up the start of the sound. The strip shows
// and takes the sound over as always.
void TestLauncherEndToEnd::windowPartWaitsForASlowEarlyOpen() {
    const WavFixture sound = writeSound(path("slow.wav"), 2);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(capture_.flush());
    capture_.clear();
    QProcessEnvironment environment = playerEnvironment();
    environment.insert(readStallEnvironment(READSTALL_LIBRARY, path("slow.wav"), "delay",
                                            slowReadMs, 0, path("reads.log")));
    QVERIFY(runPlayer({path("slow.wav")}, environment));
    QVERIFY(QTest::qWaitFor([this] { return windowPartLoaded(); }, windowTimeoutMs));
    QFile report(path("reads.log"));
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QByteArray reads = report.readAll();
    QVERIFY2(reads.contains("done\n"), reads.constData());
    QVERIFY(waitForWindow(stripName));
    QTRY_COMPARE_WITH_TIMEOUT(x_.pixel(x_.findWindow(stripName), playTriangle),
                              std::optional(qRgb(0, 0, 0)), soundTimeoutMs);
    QCOMPARE(heard(), sound.played);
}

// The sink takes the stream but does not start it (suspended by the user):
// the launcher loads the window part all the same, the strip shows the sound
// as playing, and once the sink runs the sound plays whole.
void TestLauncherEndToEnd::windowShowsThoughTheSinkDoesNotStart() {
    const WavFixture sound = writeSound(path("held.wav"), 1);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(capture_.flush());
    capture_.clear();
    QVERIFY(desktop_.sound.suspendDefaultSink(true));
    const auto resumeSink = qScopeGuard([this] { desktop_.sound.suspendDefaultSink(false); });
    QVERIFY(startPlayer({path("held.wav")}));
    QVERIFY(waitForWindow(stripName));
    const QString strip = x_.findWindow(stripName);
    QVERIFY(x_.pixel(strip, playTriangle) != std::optional(qRgb(0, 0, 0)));
    QCOMPARE(heard(), QByteArray());
    QVERIFY(desktop_.sound.suspendDefaultSink(false));
    QTRY_COMPARE_WITH_TIMEOUT(x_.pixel(strip, playTriangle), std::optional(qRgb(0, 0, 0)),
                              soundTimeoutMs);
    QCOMPARE(heard(), sound.played);
}

// Without a file the program asks for one before it plays anything; the
// launcher has not even connected to the sound server.
void TestLauncherEndToEnd::noFileNoEarlyOpen() {
    QVERIFY(startPlayer({}));
    QVERIFY(waitForWindow(openDialogName));
    QVERIFY(!clientOfTheServer());
}

// The launcher readies the sound while it asks the display; where the strip
// cannot show (a display that is not there, Wayland without XWayland, a
// platform the toolkit lacks) the program ends with one line of its own, and
// nothing sounds.
void TestLauncherEndToEnd::noDisplayNoSound_data() {
    QTest::addColumn<QString>("display");
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("line");
    const QString noX = "brimtone: cannot open the X display %1: the strip needs an X server, "
                        "or XWayland under Wayland\n";
    QTest::newRow("a display that is not there")
        << ":9999999" << false << "" << noX.arg("\":9999999\"");
    QTest::newRow("Wayland without XWayland")
        << "" << true << "" << noX.arg("(DISPLAY is not set)");
    QTest::newRow("a platform the toolkit lacks")
        << desktop_.xserver.display() << true << "wayland"
        << "brimtone: the toolkit has no platform \"wayland\": unset QT_QPA_PLATFORM, and the "
           "strip shows on X\n";
}

void TestLauncherEndToEnd::noDisplayNoSound() {
    QFETCH(QString, display);
    QFETCH(bool, wayland);
    QFETCH(QString, platform);
    if (platform == "wayland" && !QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms")
                                      .entryList({"libqwayland*.so"})
                                      .isEmpty())
        QSKIP("The toolkit has a Wayland platform here");
    const WavFixture sound = writeSound(path("unheard.wav"), 2);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(capture_.flush());
    capture_.clear();
    QProcessEnvironment environment = playerEnvironment();
    environment.remove("DISPLAY");
    if (!display.isEmpty())
        environment.insert("DISPLAY", display);
    if (!platform.isEmpty())
        environment.insert("QT_QPA_PLATFORM", platform);
    // A Wayland compositor of its own, without X.
    QTemporaryDir runtime;
    QProcess compositor;
    if (wayland) {
        QVERIFY(runtime.isValid());
        QProcessEnvironment compositorEnvironment = QProcessEnvironment::systemEnvironment();
        compositorEnvironment.insert("XDG_RUNTIME_DIR", runtime.path());
        compositorEnvironment.insert("HOME", runtime.path());
        compositorEnvironment.insert("XDG_CONFIG_HOME", runtime.path());
        compositorEnvironment.remove("DISPLAY");
        compositorEnvironment.remove("WAYLAND_DISPLAY");
        compositor.setProcessEnvironment(compositorEnvironment);
        compositor.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        compositor.setStandardErrorFile(QProcess::nullDevice());
        compositor.start(
            "weston", {"--backend=headless-backend.so", "--socket=wayland-test", "--idle-time=0"});
        QVERIFY2(compositor.waitForStarted(), qPrintable(compositor.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runtime.filePath("wayland-test")), windowTimeoutMs);
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.insert("WAYLAND_DISPLAY", "wayland-test");
    }
    player_.setProcessEnvironment(environment);
    player_.setProcessChannelMode(QProcess::SeparateChannels);
    player_.start(BRIMTONE_BINARY, {path("unheard.wav")});
    QVERIFY(player_.waitForFinished(windowTimeoutMs));
    stopProcess(compositor);
    QCOMPARE(player_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player_.exitCode(), CommandLine::failureStatus);
    QTEST(QString::fromLocal8Bit(player_.readAllStandardError()), "line");
    // Long enough for a sound the server had been given to reach the sink.
    QTest::qWait(500);
    QCOMPARE(heard(), QByteArray());
}

QTEST_GUILESS_MAIN(TestLauncherEndToEnd)

#include "tst_launcher_e2e.moc"
