// The command line: --help and --version from the real program without a
// display, and "--" ahead of a file whose name starts with a dash.
#include "CommandLine.h"
#include "PulseTestServer.h"
#include "ScriptedPrompter.h"
#include "SoundFiles.h"
#include "StripTestKit.h"
#include "TApplication.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

Q_DECLARE_METATYPE(CommandLine::Request)

namespace {

const QString openDialogLine = "open dialog [Windows PCM Waveform  (*.WAV *.wav)] \"\"";
const QString noFileLine = "information box \"Information\": You did not specify a file to play!";

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

public:
    TestCommandLine(PulseTestServer& server, ScriptedPrompter& prompter)
        : server_(server)
        , prompter_(prompter) {}

private slots:
    void initTestCase();
    void cleanup();

    void reading_data();
    void reading();
    void programTexts_data();
    void programTexts();
    void stripTakesTheFile_data();
    void stripTakesTheFile();

private:
    PulseTestServer& server_;
    ScriptedPrompter& prompter_;
    QTemporaryDir dir_;
    std::unique_ptr<TForm1> form_;
};

// Names are relative to the folder of the sounds, so that they may start with a dash.
void TestCommandLine::initTestCase() {
    QVERIFY2(server_.isRunning(), qPrintable(server_.error()));
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
    for (const char* name : {"--odd-name.wav", "-odd.wav", "-reverse", "long.wav"}) {
        const WavFixture sound = writeSound(dir_.filePath(name), 30);
        QVERIFY2(sound.ok(), qPrintable(sound.error));
    }
}

void TestCommandLine::cleanup() {
    form_.reset();
    prompter_.reset();
}

void TestCommandLine::reading_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CommandLine::Request>("request");
    QTest::addColumn<int>("toolkitCount");
    QTest::addColumn<QStringList>("player");

    using R = CommandLine::Request;
    QTest::newRow("nothing") << QStringList{"brimtone"} << R::Run << 1 << QStringList{"brimtone"};
    QTest::newRow("a file") << QStringList{"brimtone", "a.wav"} << R::Run << 2
                            << QStringList{"brimtone", "a.wav"};
    QTest::newRow("--help") << QStringList{"brimtone", "--help"} << R::Help << 2
                            << QStringList{"brimtone", "--help"};
    QTest::newRow("--version") << QStringList{"brimtone", "--version"} << R::Version << 2
                               << QStringList{"brimtone", "--version"};
    QTest::newRow("--help before a file") << QStringList{"brimtone", "--help", "a.wav"} << R::Help
                                          << 3 << QStringList{"brimtone", "--help", "a.wav"};
    // Only the first argument asks for a text; after a file it is no option.
    QTest::newRow("--help after a file") << QStringList{"brimtone", "a.wav", "--help"} << R::Run
                                         << 3 << QStringList{"brimtone", "a.wav", "--help"};
    QTest::newRow("-- then a dashed name")
        << QStringList{"brimtone", "--", "--odd-name.wav"} << R::Run << 1
        << QStringList{"brimtone", "--odd-name.wav"};
    QTest::newRow("-- then --help") << QStringList{"brimtone", "--", "--help"} << R::Run << 1
                                    << QStringList{"brimtone", "--help"};
    QTest::newRow("-- alone") << QStringList{"brimtone", "--"} << R::Run << 1
                              << QStringList{"brimtone"};
    QTest::newRow("the second --") << QStringList{"brimtone", "--", "--", "x"} << R::Run << 1
                                   << QStringList{"brimtone", "--", "x"};
    QTest::newRow("-- after a file") << QStringList{"brimtone", "a.wav", "--", "-b"} << R::Run << 2
                                     << QStringList{"brimtone", "a.wav", "-b"};
    QTest::newRow("a dashed name") << QStringList{"brimtone", "-odd.wav"} << R::Run << 2
                                   << QStringList{"brimtone", "-odd.wav"};
    QTest::newRow("an unknown long option") << QStringList{"brimtone", "--odd-name.wav"} << R::Run
                                            << 2 << QStringList{"brimtone", "--odd-name.wav"};
    QTest::newRow("--help=x is no option") << QStringList{"brimtone", "--help=x"} << R::Run << 2
                                           << QStringList{"brimtone", "--help=x"};
}

// The toolkit sees what comes before "--"; the player gets what the toolkit
// left of that (here all of it) and what follows "--".
void TestCommandLine::reading() {
    QFETCH(QStringList, arguments);
    QFETCH(int, toolkitCount);
    const CommandLine commandLine(arguments);
    QTEST(commandLine.request(), "request");
    QCOMPARE(commandLine.toolkitArgumentCount(), toolkitCount);
    QTEST(commandLine.playerArguments(arguments.mid(0, toolkitCount)), "player");
}

void TestCommandLine::programTexts_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output");

    const QString version = "Brimtone 1.0\n";
    QTest::newRow("--version") << QStringList{"--version"} << version;
    QTest::newRow("--version before a file") << QStringList{"--version", "a.wav"} << version;
    QTest::newRow("--help") << QStringList{"--help"} << CommandLine::helpText();
    QTest::newRow("--help before a file")
        << QStringList{"--help", "a.wav"} << CommandLine::helpText();
}

// Printed and done before any window or server is touched: with no display
// and no sound server to be found, the toolkit would end the program at once.
void TestCommandLine::programTexts() {
    QFETCH(QStringList, arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("PULSE_SERVER", "unix:/nonexistent/brimtone-pulse");
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brimtone-bus");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(BRIMTONE_BINARY, arguments);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), QString());
    QTEST(QString::fromLocal8Bit(program.readAllStandardOutput()), "output");
}

void TestCommandLine::stripTakesTheFile_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("-- then a dashed name") << QStringList{"--", "--odd-name.wav"} << QStringList()
                                           << "--odd-name.wav" << QStringList();
    QTest::newRow("-- then a name the toolkit would take")
        << QStringList{"--", "-reverse"} << QStringList() << "-reverse" << QStringList();
    QTest::newRow("-- then two files") << QStringList{"--", "--odd-name.wav", "long.wav"}
                                       << QStringList() << "--odd-name.wav" << QStringList();
    QTest::newRow("a file, --, another") << QStringList{"long.wav", "--", "--odd-name.wav"}
                                         << QStringList() << "long.wav" << QStringList();
    QTest::newRow("a dashed name without --")
        << QStringList{"-odd.wav"} << QStringList() << "-odd.wav" << QStringList();
    QTest::newRow("an unknown long option is the file")
        << QStringList{"--odd-name.wav"} << QStringList() << "--odd-name.wav" << QStringList();
    QTest::newRow("-- alone asks for a file")
        << QStringList{"--"} << QStringList() << "" << QStringList{openDialogLine, noFileLine};
}

void TestCommandLine::stripTakesTheFile() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, opened);
    const CommandLine commandLine(QStringList{"brimtone"} + arguments);
    const QStringList toolkitArguments =
        (QStringList{"brimtone"} + arguments).mid(0, commandLine.toolkitArgumentCount());
    form_ = std::make_unique<TForm1>(prompter_, commandLine.playerArguments(toolkitArguments));

    QTEST(prompter_.log(), "shown");
    QCOMPARE(FileOpened, !opened.isEmpty());
    if (opened.isEmpty()) {
        QCOMPARE(lookOf(*form_), "idle");
        return;
    }
    QCOMPARE(form_->MediaPlayer1->FileName(), opened);
    QCOMPARE(modeName(form_->MediaPlayer1->Mode()), "playing");
    QCOMPARE(lookOf(*form_), "playing");
}

int main(int argc, char* argv[]) {
    PulseTestServer server;
    ScriptedPrompter prompter;
    TApplication application(argc, argv);
    application.setTitle("Brimtone 1.0");
    TestCommandLine test(server, prompter);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commandline.moc"
