// Clicks reach the buttons through the window, as a user's do, so that an
// exception takes the same way to the general error report.
#define QTEST_QPA_MOUSE_HANDLING

#include "PulseTestServer.h"
#include "ScriptedPrompter.h"
#include "SoundFiles.h"
#include "StripTestKit.h"
#include "TApplication.h"
#include "TFileDialogs.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

const QString openDialogLine = "open dialog [Windows PCM Waveform  (*.WAV *.wav)] \"\"";
const QString noFileLine = "information box \"Information\": You did not specify a file to play!";
const QString busyLine = "warning box \"Warning\": Sound card busy!.";
const QString noDeviceLine = "error box \"Brimtone 1.0\": No MCI device open.";

constexpr int endTimeoutMs = 15000;

} // namespace

class TestStrip : public QObject {
    Q_OBJECT

public:
    TestStrip(PulseTestServer& server, ScriptedPrompter& prompter)
        : server_(server)
        , prompter_(prompter) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void looks_data();
    void looks();
    void commandLine_data();
    void commandLine();
    void startWithoutFile_data();
    void startWithoutFile();
    void failedOpenTellsTheReason_data();
    void failedOpenTellsTheReason();
    void commandWithoutDevice_data();
    void commandWithoutDevice();
    void layout_data();
    void layout();
    void designSettings();
    void minimize();
    void exit_data();
    void exit();

private:
    QString path(const QString& name) const { return dir_.filePath(name); }
    // Creates the window with the named files of the fixture folder on its
    // command line (FormCreate runs), then shows it.
    bool start(const QStringList& names);
    // Scripts the prompter: "cancel" and "file:NAME" answer the open dialog,
    // "ok" and "close" the message boxes.
    void script(const QStringList& answers);
    void click(TBitBtn* button);

    PulseTestServer& server_;
    ScriptedPrompter& prompter_;
    QTemporaryDir dir_;
    std::unique_ptr<TForm1> form_;
    int successfulEnds_ = 0;
    QStringList looksWhileAsked_;
};

void TestStrip::initTestCase() {
    QVERIFY2(server_.isRunning(), qPrintable(server_.error()));
    QVERIFY(dir_.isValid());
    const struct {
        const char* name;
        double seconds;
    } sounds[] = {
        {"long.wav", 30}, {"short.wav", 1}, {"a file with blanks.wav", 30}, {"upper.WAV", 30}};
    for (const auto& sound : sounds) {
        const WavFixture fixture = writeSound(path(sound.name), sound.seconds);
        QVERIFY2(fixture.ok(), qPrintable(fixture.error));
    }
    QFile text(path("text.wav"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("This is no wave file, whatever its name says.\n");
}

void TestStrip::init() {
    prompter_.reset();
    successfulEnds_ = 0;
    looksWhileAsked_.clear();
}

void TestStrip::cleanup() {
    form_.reset();
}

bool TestStrip::start(const QStringList& names) {
    QStringList arguments{"brimtone"};
    for (const QString& name : names)
        arguments << path(name);
    form_ = std::make_unique<TForm1>(prompter_, arguments);
    connect(form_->MediaPlayer1, &TMediaPlayer::OnNotify, this, [this] {
        if (form_->MediaPlayer1->NotifyValue() == TMPNotifyValues::nvSuccessful)
            ++successfulEnds_;
    });
    form_->show();
    return QTest::qWaitForWindowExposed(form_.get());
}

void TestStrip::script(const QStringList& answers) {
    const auto noteLook = [this] {
        looksWhileAsked_ << lookOf(*Form1) + (Form1->isVisible() ? ", shown" : ", not shown");
    };
    for (const QString& answer : answers) {
        if (answer == "cancel")
            prompter_.answerFile(std::nullopt, noteLook);
        else if (answer.startsWith("file:"))
            prompter_.answerFile(path(answer.mid(5)), noteLook);
        else
            prompter_.answerMessage(answer == "ok" ? MessageAnswer::Ok : MessageAnswer::Closed);
    }
}

// A user's next click comes only after the notifications posted so far.
void TestStrip::click(TBitBtn* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
}

void TestStrip::looks_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("look");
    QTest::addColumn<bool>("fileOpened");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("shown");

    const QStringList none;
    QTest::newRow("file given") << QStringList{"long.wav"} << none << "playing" << true << "playing"
                                << none;
    QTest::newRow("Stop pauses") << QStringList{"long.wav"} << QStringList{"stop"} << "ready"
                                 << true << "paused" << none;
    QTest::newRow("Play resumes") << QStringList{"long.wav"} << QStringList{"stop", "play"}
                                  << "playing" << true << "playing" << none;
    QTest::newRow("Stop again") << QStringList{"long.wav"} << QStringList{"stop", "play", "stop"}
                                << "ready" << true << "paused" << none;
    QTest::newRow("Rewind while paused") << QStringList{"long.wav"} << QStringList{"stop", "rew"}
                                         << "playing" << true << "playing" << none;
    // Every play leaves the notify setting on, so the command after it asks for a
    // notification of its own. Rewinding right after a play therefore brings
    // notifications after the click (the rewind's, and the cut-short play's),
    // and they give the ready look while the sound plays.
    QTest::newRow("Rewind while playing")
        << QStringList{"long.wav"} << QStringList{"rew"} << "ready" << true << "playing" << none;
    QTest::newRow("end of the sound")
        << QStringList{"short.wav"} << QStringList{"end"} << "ready" << true << "stopped" << none;
    QTest::newRow("Play after the end") << QStringList{"short.wav"} << QStringList{"end", "play"}
                                        << "playing" << true << "playing" << none;
    QTest::newRow("Rewind after the end") << QStringList{"short.wav"} << QStringList{"end", "rew"}
                                          << "ready" << true << "playing" << none;
    QTest::newRow("Rewind after Play after the end")
        << QStringList{"short.wav"} << QStringList{"end", "play", "rew"} << "ready" << true
        << "playing" << none;
    QTest::newRow("Rewind after Stop and Play")
        << QStringList{"long.wav"} << QStringList{"stop", "play", "stop", "rew"} << "playing"
        << true << "playing" << none;
    QTest::newRow("second end") << QStringList{"short.wav"} << QStringList{"end", "play", "end"}
                                << "ready" << true << "stopped" << none;
    QTest::newRow("play cut short elsewhere")
        << QStringList{"long.wav"} << QStringList{"abort"} << "ready" << true << "stopped" << none;
    QTest::newRow("missing file") << QStringList{"missing.wav"} << none << "ready" << false
                                  << "not ready" << QStringList{busyLine};
    QTest::newRow("not a wave file") << QStringList{"text.wav"} << none << "ready" << false
                                     << "not ready" << QStringList{busyLine};
}

void TestStrip::looks() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, steps);
    QVERIFY(start(files));
    QCoreApplication::processEvents();

    int ends = 0;
    for (const QString& step : steps) {
        if (step == "play") {
            click(form_->PlayBtn);
        } else if (step == "stop") {
            click(form_->StopBtn);
        } else if (step == "rew") {
            click(form_->RewBtn);
        } else if (step == "end") {
            ++ends;
            QTRY_VERIFY_WITH_TIMEOUT(successfulEnds_ >= ends, endTimeoutMs);
        } else if (step == "abort") {
            form_->MediaPlayer1->Stop();
            QCoreApplication::processEvents();
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }

    QTEST(lookOf(*form_), "look");
    QTEST(FileOpened, "fileOpened");
    QTEST(modeName(form_->MediaPlayer1->Mode()), "mode");
    QTEST(prompter_.log(), "shown");
    QVERIFY(form_->RewBtn->isEnabled());
}

void TestStrip::commandLine_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("opened");

    QTest::newRow("one file") << QStringList{"long.wav"} << "long.wav";
    QTest::newRow("a name with blanks")
        << QStringList{"a file with blanks.wav"} << "a file with blanks.wav";
    QTest::newRow("further arguments ignored")
        << QStringList{"a file with blanks.wav", "short.wav"} << "a file with blanks.wav";
}

void TestStrip::commandLine() {
    QFETCH(QStringList, files);
    QFETCH(QString, opened);
    QVERIFY(start(files));
    QCOMPARE(form_->MediaPlayer1->FileName(), path(opened));
    QVERIFY(FileOpened);
    QCOMPARE(modeName(form_->MediaPlayer1->Mode()), "playing");
    QCOMPARE(lookOf(*form_), "playing");
    QCOMPARE(prompter_.log(), QStringList());
}

void TestStrip::startWithoutFile_data() {
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("look");
    QTest::addColumn<QString>("opened");

    QTest::newRow("confirmed") << QStringList{"file:long.wav"} << QStringList{openDialogLine}
                               << "playing"
                               << "long.wav";
    QTest::newRow("cancelled, OK, confirmed")
        << QStringList{"cancel", "ok", "file:long.wav"}
        << QStringList{openDialogLine, noFileLine, openDialogLine} << "playing"
        << "long.wav";
    QTest::newRow("cancelled, closed")
        << QStringList{"cancel", "close"} << QStringList{openDialogLine, noFileLine} << "idle"
        << "";
    QTest::newRow("cancelled, OK, cancelled, closed")
        << QStringList{"cancel", "ok", "cancel", "close"}
        << QStringList{openDialogLine, noFileLine, openDialogLine, noFileLine} << "idle"
        << "";
    QTest::newRow("typed without extension")
        << QStringList{"file:upper"} << QStringList{openDialogLine} << "playing"
        << "upper.WAV";
    QTest::newRow("a name that does not exist")
        << QStringList{"file:missing.wav"} << QStringList{openDialogLine, busyLine} << "ready"
        << "";
}

void TestStrip::startWithoutFile() {
    QFETCH(QStringList, answers);
    script(answers);
    QVERIFY(start({}));

    QTEST(prompter_.log(), "shown");
    QCOMPARE(prompter_.unusedAnswers(), 0);
    // The prompt comes before the strip is first shown, with Play and Stop disabled.
    for (const QString& look : std::as_const(looksWhileAsked_))
        QCOMPARE(look, "idle, not shown");
    QTEST(lookOf(*form_), "look");
    QFETCH(QString, opened);
    QCOMPARE(FileOpened, !opened.isEmpty());
    if (!opened.isEmpty()) {
        QCOMPARE(form_->MediaPlayer1->FileName(), path(opened));
        QCOMPARE(modeName(form_->MediaPlayer1->Mode()), "playing");
    } else {
        QCOMPARE(form_->MediaPlayer1->isOpen(), false);
    }
}

void TestStrip::failedOpenTellsTheReason_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("missing") << "missing.wav";
    QTest::newRow("not a wave file") << "text.wav";
}

void TestStrip::failedOpenTellsTheReason() {
    QFETCH(QString, file);
    QVERIFY(start({file}));
    const std::vector<MessageRequest> messages = prompter_.messages();
    QCOMPARE(messages.size(), 1u);
    QCOMPARE(messages.front().text, "Sound card busy!.");
    QVERIFY2(messages.front().detail.contains(file), qPrintable(messages.front().detail));
}

void TestStrip::commandWithoutDevice_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("look");

    QTest::newRow("Play after a failed open")
        << QStringList{"missing.wav"} << QStringList() << "PlayBtn"
        << "ready";
    QTest::newRow("Rewind after a failed open")
        << QStringList{"missing.wav"} << QStringList() << "RewBtn"
        << "ready";
    QTest::newRow("Rewind before any file")
        << QStringList() << QStringList{"cancel", "close"} << "RewBtn"
        << "idle";
}

// The media player's error ends the handler, so the look stays as it was,
// and the general error report shows it; the program goes on.
void TestStrip::commandWithoutDevice() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, answers);
    QFETCH(QString, button);
    script(answers);
    QVERIFY(start(files));
    const qsizetype before = prompter_.log().size();

    click(form_->findChild<TBitBtn*>(button));
    QCOMPARE(prompter_.log().mid(before), QStringList{noDeviceLine});
    QTEST(lookOf(*form_), "look");
    QVERIFY(!FileOpened);

    // Still alive: the next command is handled the same way.
    click(form_->RewBtn);
    QCOMPARE(prompter_.log().mid(before), (QStringList{noDeviceLine, noDeviceLine}));
}

void TestStrip::layout_data() {
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<bool>("framed");

    QTest::newRow("compact at start") << QStringList() << false;
    QTest::newRow("framed") << QStringList{"Mode1Btn"} << true;
    QTest::newRow("compact again") << QStringList{"Mode1Btn", "Mode2Btn"} << false;
    QTest::newRow("framed again") << QStringList{"Mode1Btn", "Mode2Btn", "Mode1Btn"} << true;
}

void TestStrip::layout() {
    QFETCH(QStringList, clicks);
    QFETCH(bool, framed);
    QVERIFY(start({"long.wav"}));
    for (const QString& name : clicks) {
        click(form_->findChild<TBitBtn*>(name));
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }

    const struct {
        TBitBtn* button;
        int left;
    } places[] = {{form_->PlayBtn, 0},   {form_->StopBtn, 17},  {form_->RewBtn, 34},
                  {form_->Mode1Btn, 54}, {form_->Mode2Btn, 54}, {form_->MinimBtn, 71},
                  {form_->ExitBtn, 88}};
    for (const auto& place : places)
        QCOMPARE(place.button->geometry(), QRect(place.left, 0, 17, 17));
    QCOMPARE(form_->Mode1Btn->isVisible(), !framed);
    QCOMPARE(form_->Mode2Btn->isVisible(), framed);
    QVERIFY(form_->Mode1Btn->isEnabled() && form_->Mode2Btn->isEnabled());

    QVERIFY(form_->isVisible());
    QCOMPARE(form_->size(), QSize(105, 17));
    QCOMPARE(form_->pos(), QPoint(20, 1));

    const Qt::WindowFlags flags = form_->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(flags.testFlag(Qt::FramelessWindowHint), !framed);
    if (framed) {
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
        for (const Qt::WindowType icon : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                          Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
            QVERIFY(!flags.testFlag(icon));
    }
    // A change of mode leaves the sound alone.
    QCOMPARE(modeName(form_->MediaPlayer1->Mode()), "playing");
}

void TestStrip::designSettings() {
    QVERIFY(start({"long.wav"}));
    QCOMPARE(form_->windowTitle(), "Brimtone");
    QVERIFY(!form_->windowIcon().isNull());
    QVERIFY(form_->autoFillBackground());
    QCOMPARE(form_->palette().color(QPalette::Window),
             form_->palette().color(QPalette::Active, QPalette::Highlight));
    QCOMPARE(form_->focusWidget(), form_->StopBtn);

    const QList<TBitBtn*> tabOrder{form_->PlayBtn,  form_->StopBtn,  form_->RewBtn, form_->Mode1Btn,
                                   form_->Mode2Btn, form_->MinimBtn, form_->ExitBtn};
    for (qsizetype i = 0; i + 1 < tabOrder.size(); ++i)
        QCOMPARE(tabOrder[i]->nextInFocusChain(), tabOrder[i + 1]);
    for (TBitBtn* button : tabOrder) {
        QCOMPARE(button->Glyph().size(), QSize(28, 13));
        QVERIFY(button->text().isEmpty());
    }
}

void TestStrip::minimize() {
    QVERIFY(start({"long.wav"}));
    click(form_->MinimBtn);
    QVERIFY(form_->isMinimized());
    QCOMPARE(modeName(form_->MediaPlayer1->Mode()), "playing");
    form_->showNormal();
    QVERIFY(form_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

void TestStrip::exit_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("answers");

    QTest::newRow("while playing") << QStringList{"long.wav"} << QStringList();
    QTest::newRow("paused") << QStringList{"long.wav"} << QStringList();
    QTest::newRow("nothing opened") << QStringList() << QStringList{"cancel", "close"};
    QTest::newRow("after a failed open") << QStringList{"missing.wav"} << QStringList();
}

// Exit ends the message loop. With no file open it leaves the media player
// alone, which would otherwise answer with "No MCI device open".
void TestStrip::exit() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, answers);
    script(answers);
    QVERIFY(start(files));
    if (QByteArray(QTest::currentDataTag()) == "paused")
        click(form_->StopBtn);
    const qsizetype before = prompter_.log().size();
    const bool opened = FileOpened;

    QTimer::singleShot(0, form_.get(),
                       [this] { QTest::mouseClick(form_->ExitBtn, Qt::LeftButton); });
    QTimer hang;
    hang.setSingleShot(true);
    connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    hang.start(endTimeoutMs);
    QCOMPARE(QCoreApplication::exec(), 0);

    QCOMPARE(prompter_.log().mid(before), QStringList());
    if (opened)
        QCOMPARE(modeName(form_->MediaPlayer1->Mode()), "stopped");
}

int main(int argc, char* argv[]) {
    PulseTestServer server;
    ScriptedPrompter prompter;
    TApplication application(argc, argv, prompter);
    application.setTitle("Brimtone 1.0");
    TestStrip test(server, prompter);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_strip.moc"
