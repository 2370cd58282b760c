// Clicks reach the buttons through the window, as a user's do.
#define QTEST_QPA_MOUSE_HANDLING

#include "ExpectedTexts.h"
#include "StripSuite.h"
#include "StripTestKit.h"

#include <QTest>
#include <QTimer>
#include <algorithm>

namespace {

// Drives the strip in-process: a test starts it through fixture_ with file names, clicks its
// buttons or calls its media player, then compares the look, the player's mode, FileOpened and the
// prompter's log with the expected values. Dialog answers are scripted before start(), because
// start-up itself may ask for a file and has to find them waiting. The log also holds what
// start-up showed, so tests about a later command note its length first and compare what was
// added. Waits for the end of a sound, and for the message loop to end, are bounded by this limit.
constexpr int endTimeoutMs = 15000;

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name plus _data creates, so
// renaming one of a pair parts a test from its rows. The QTest::addColumn names must likewise
// match those in QFETCH and QTEST.
class TestStrip : public StripSuite {
    Q_OBJECT

public:
    using StripSuite::StripSuite;

private slots:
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
};

// A row's steps run in order after start-up, and the last four columns describe the state once the
// last step is done. A new step word needs a branch in looks().
void TestStrip::looks_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("look");
    QTest::addColumn<bool>("fileOpened");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("shown");

    const QStringList none;
    // With no steps, this row pins what start-up alone leaves behind: a file named on the command
    // line plays without a click.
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
    // Rewind cuts the play short; that notification arrives after the new play
    // began and must not take the playing look away from the sound.
    QTest::newRow("Rewind while playing")
        << QStringList{"long.wav"} << QStringList{"rew"} << "playing" << true << "playing" << none;
    // These rows use the short file because "end" waits for the sound to finish by itself. The
    // mode is then "stopped", while the Stop button leaves "paused"; both show the "ready" look.
    QTest::newRow("end of the sound")
        << QStringList{"short.wav"} << QStringList{"end"} << "ready" << true << "stopped" << none;
    QTest::newRow("Play after the end") << QStringList{"short.wav"} << QStringList{"end", "play"}
                                        << "playing" << true << "playing" << none;
    QTest::newRow("Rewind after the end") << QStringList{"short.wav"} << QStringList{"end", "rew"}
                                          << "playing" << true << "playing" << none;
    QTest::newRow("Rewind after Play after the end")
        << QStringList{"short.wav"} << QStringList{"end", "play", "rew"} << "playing" << true
        << "playing" << none;
    QTest::newRow("Rewind after Stop and Play")
        << QStringList{"long.wav"} << QStringList{"stop", "play", "stop", "rew"} << "playing"
        << true << "playing" << none;
    // Two ends must be counted here, so the first one cannot pass for the second.
    QTest::newRow("second end") << QStringList{"short.wav"} << QStringList{"end", "play", "end"}
                                << "ready" << true << "stopped" << none;
    QTest::newRow("play cut short elsewhere")
        << QStringList{"long.wav"} << QStringList{"abort"} << "ready" << true << "stopped" << none;
    // A failed open still gives the "ready" look, not "idle", though no file is open. FileOpened
    // and the mode tell it apart from a stopped sound.
    QTest::newRow("missing file") << QStringList{"missing.wav"} << none << "ready" << false
                                  << "not ready" << QStringList{busyLine};
    QTest::newRow("not a wave file") << QStringList{"text.wav"} << none << "ready" << false
                                     << "not ready" << QStringList{busyLine};
}

void TestStrip::looks() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, steps);
    QVERIFY(fixture_.start(files));
    // Handles what start-up left in the event queue, so that the first step, or the checks in a
    // row without steps, meets a settled strip.
    QCoreApplication::processEvents();

    // The number of natural ends expected since the start. For "end", "play", "end" it is 1 at the
    // first wait and 2 at the second.
    int ends = 0;
    for (const QString& step : steps) {
        if (step == "play") {
            fixture_.click(form()->PlayBtn);
        } else if (step == "stop") {
            fixture_.click(form()->StopBtn);
        } else if (step == "rew") {
            fixture_.click(form()->RewBtn);
        } else if (step == "end") {
            ++ends;
            // The wait keeps the event loop running, so the player's notification can arrive
            // meanwhile. On a timeout the macro fails the test and returns.
            QTRY_VERIFY_WITH_TIMEOUT(fixture_.successfulEnds() >= ends, endTimeoutMs);
        } else if (step == "abort") {
            // Stops the player behind the strip's back, without a button. Processing events
            // afterwards lets the strip hear of it before its look is read.
            form()->MediaPlayer1->Stop();
            QCoreApplication::processEvents();
        } else {
            // A misspelt step fails the row instead of being passed over, which could let the row
            // succeed without testing anything.
            QFAIL(qPrintable("unknown step " + step));
        }
    }

    QTEST(lookOf(*form()), "look");
    // The column was added as bool, and QTEST compares values of the column's own type, hence the
    // cast.
    QTEST(bool(FileOpened), "fileOpened");
    QTEST(modeName(form()->MediaPlayer1->Mode()), "mode");
    QTEST(prompter_.log(), "shown");
    // Rewind stays enabled in each of these rows, the failed opens included;
    // commandWithoutDevice() relies on that to click it with no file open.
    QVERIFY(form()->RewBtn->isEnabled());
}

void TestStrip::commandLine_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("opened");

    QTest::newRow("one file") << QStringList{"long.wav"} << "long.wav";
    QTest::newRow("a name with blanks")
        << QStringList{"a file with blanks.wav"} << "a file with blanks.wav";
    // The second name is an existing sound too, so opening the wrong argument would show as a
    // different file name and not as a failed open.
    QTest::newRow("further arguments ignored")
        << QStringList{"a file with blanks.wav", "short.wav"} << "a file with blanks.wav";
}

void TestStrip::commandLine() {
    QFETCH(QStringList, files);
    QFETCH(QString, opened);
    QVERIFY(fixture_.start(files));
    QCOMPARE(form()->MediaPlayer1->FileName(), path(opened));
    QVERIFY(FileOpened);
    QCOMPARE(modeName(form()->MediaPlayer1->Mode()), "playing");
    QCOMPARE(lookOf(*form()), "playing");
    QCOMPARE(prompter_.log(), QStringList());
}

// Answers are used up in order. "cancel" and "file:" reply to the open dialog, "ok" and "close" to
// the message that no file was chosen. An empty "opened" means that no file may be open at the
// end.
void TestStrip::startWithoutFile_data() {
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("look");
    QTest::addColumn<QString>("opened");

    QTest::newRow("confirmed") << QStringList{"file:long.wav"} << QStringList{openDialogLine()}
                               << "playing"
                               << "long.wav";
    // "cancel" answers the first dialog, "ok" the message, which brings the dialog back, and
    // "file:long.wav" the second dialog: three answers, three lines in the log.
    QTest::newRow("cancelled, OK, confirmed")
        << QStringList{"cancel", "ok", "file:long.wav"}
        << QStringList{openDialogLine(), noFileLine, openDialogLine()} << "playing"
        << "long.wav";
    QTest::newRow("cancelled, closed")
        << QStringList{"cancel", "close"} << QStringList{openDialogLine(), noFileLine} << "idle"
        << "";
    QTest::newRow("cancelled, OK, cancelled, closed")
        << QStringList{"cancel", "ok", "cancel", "close"}
        << QStringList{openDialogLine(), noFileLine, openDialogLine(), noFileLine} << "idle"
        << "";
    // The typed name has no extension, and the file opened is "upper.WAV": the extension is added
    // on the way.
    QTest::newRow("typed without extension")
        << QStringList{"file:upper"} << QStringList{openDialogLine()} << "playing"
        << "upper.WAV";
    // One answer but two lines in the log: the busy message takes no scripted answer. The failed
    // open also ends the asking, with no second dialog.
    QTest::newRow("a name that does not exist")
        << QStringList{"file:missing.wav"} << QStringList{openDialogLine(), busyLine} << "ready"
        << "";
}

void TestStrip::startWithoutFile() {
    QFETCH(QStringList, answers);
    fixture_.script(answers);
    QVERIFY(fixture_.start({}));

    QTEST(prompter_.log(), "shown");
    // An answer left over would mean that the strip asked fewer questions than the row expects.
    QCOMPARE(prompter_.unusedAnswers(), 0);
    // Every file question comes before the strip is first shown, with Play and
    // Stop disabled.
    const auto fileQuestions =
        std::count_if(answers.cbegin(), answers.cend(), [](const QString& answer) {
            return answer == "cancel" || answer.startsWith("file:");
        });
    // The list repeats the text once for each file question. "cancel", "ok", "file:long.wav"
    // counts two, as "ok" replies to a message, so two equal entries are expected.
    QCOMPARE(fixture_.looksWhileAsked(), QStringList(fileQuestions, "idle, not shown"));
    QTEST(lookOf(*form()), "look");
    QFETCH(QString, opened);
    QCOMPARE(FileOpened, !opened.isEmpty());
    if (!opened.isEmpty()) {
        QCOMPARE(form()->MediaPlayer1->FileName(), path(opened));
        QCOMPARE(modeName(form()->MediaPlayer1->Mode()), "playing");
    } else {
        QCOMPARE(form()->MediaPlayer1->isOpen(), false);
    }
}

void TestStrip::failedOpenTellsTheReason_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("missing") << "missing.wav";
    QTest::newRow("not a wave file") << "text.wav";
}

void TestStrip::failedOpenTellsTheReason() {
    QFETCH(QString, file);
    QVERIFY(fixture_.start({file}));
    const std::vector<MessageRequest> messages = prompter_.messages();
    // Has to come before front(), which is undefined on an empty vector; a failing QCOMPARE leaves
    // the test here.
    QCOMPARE(messages.size(), 1u);
    QCOMPARE(messages.front().text, "Sound card busy!.");
    QVERIFY2(messages.front().detail.contains(file), qPrintable(messages.front().detail));
}

// The buttons are given by object name and looked up in the form. Play and Stop are disabled
// before any file is chosen, so Rewind is the command tried in that state.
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
    fixture_.script(answers);
    QVERIFY(fixture_.start(files));
    // Start-up has already logged something: one line after a failed open, two after "cancel" and
    // "close". mid(before) leaves those out.
    const qsizetype before = prompter_.log().size();

    fixture_.click(form()->findChild<TBitBtn*>(button));
    QCOMPARE(prompter_.log().mid(before), QStringList{noDeviceLine});
    QTEST(lookOf(*form()), "look");
    QVERIFY(!FileOpened);

    // Still alive: the next command is handled the same way.
    fixture_.click(form()->RewBtn);
    // Still counted from the first mark, so both errors appear. The parentheses keep the macro
    // from splitting the list at its comma.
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
    QVERIFY(fixture_.start({"long.wav"}));
    for (const QString& name : clicks) {
        fixture_.click(form()->findChild<TBitBtn*>(name));
        // The two modes differ in their window flags, and Qt hides a window whose flags change
        // until it is shown again. The next click has to wait for that.
        QVERIFY(QTest::qWaitForWindowExposed(form()));
    }

    // Buttons are 17 wide: three from 0 to 51, a gap of 3, then from 54 on. The last ends at 88 +
    // 17 = 105, the strip's width. Both mode buttons share the place at 54, and the mode decides
    // which one shows.
    const struct {
        TBitBtn* button;
        int left;
    } places[] = {{form()->PlayBtn, 0},   {form()->StopBtn, 17},  {form()->RewBtn, 34},
                  {form()->Mode1Btn, 54}, {form()->Mode2Btn, 54}, {form()->MinimBtn, 71},
                  {form()->ExitBtn, 88}};
    for (const auto& place : places)
        QCOMPARE(place.button->geometry(), QRect(place.left, 0, 17, 17));
    QCOMPARE(form()->Mode1Btn->isVisible(), !framed);
    QCOMPARE(form()->Mode2Btn->isVisible(), framed);
    QVERIFY(form()->Mode1Btn->isEnabled() && form()->Mode2Btn->isEnabled());
    // The clicked mode button's focus stays in its place.
    if (!clicks.isEmpty())
        QCOMPARE(form()->focusWidget(), framed ? form()->Mode2Btn : form()->Mode1Btn);

    QVERIFY(form()->isVisible());
    QCOMPARE(form()->size(), QSize(105, 17));
    // pos() includes a window's frame, so the same point holds in both modes.
    QCOMPARE(form()->pos(), QPoint(20, 1));

    const Qt::WindowFlags flags = form()->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(flags.testFlag(Qt::FramelessWindowHint), !framed);
    if (framed) {
        // CustomizeWindowHint turns off the default title bar hints, so the caption has to be
        // asked for by itself and the icons stay away.
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
        for (const Qt::WindowType icon : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                          Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
            QVERIFY(!flags.testFlag(icon));
    }
    // A change of mode leaves the sound alone.
    QCOMPARE(modeName(form()->MediaPlayer1->Mode()), "playing");
}

void TestStrip::designSettings() {
    QVERIFY(fixture_.start({"long.wav"}));
    QCOMPARE(form()->windowTitle(), "Brimtone");
    // The sizes a window manager draws a window's icon in, each shown as
    // drawn, none scaled.
    const QIcon icon = form()->windowIcon();
    // Sorted before the comparison, so the test does not depend on the order in which the icon
    // lists its sizes.
    QList<QSize> sizes = icon.availableSizes();
    std::sort(sizes.begin(), sizes.end(),
              [](QSize one, QSize other) { return one.width() < other.width(); });
    QCOMPARE(sizes, (QList<QSize>{{16, 16}, {32, 32}, {48, 48}}));
    // Width 16 is compared with ":/icons/brimtone-16.png". Both pictures are converted to one
    // format because QImage counts images of different formats as unequal.
    for (const QSize size : sizes)
        QCOMPARE(icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32),
                 QImage(QString(":/icons/brimtone-%1.png").arg(size.width()))
                     .convertToFormat(QImage::Format_ARGB32));
    // Without this flag the window colour checked next would not be filled in by Qt.
    QVERIFY(form()->autoFillBackground());
    QCOMPARE(form()->palette().color(QPalette::Window),
             form()->palette().color(QPalette::Active, QPalette::Highlight));
    QCOMPARE(form()->focusWidget(), form()->StopBtn);

    const QList<TBitBtn*> tabOrder{form()->PlayBtn,  form()->StopBtn,  form()->RewBtn,
                                   form()->Mode1Btn, form()->Mode2Btn, form()->MinimBtn,
                                   form()->ExitBtn};
    // Compares neighbours, six pairs for seven buttons. Both mode buttons belong to the chain
    // though one is hidden; Tab passes over a hidden widget.
    for (qsizetype i = 0; i + 1 < tabOrder.size(); ++i)
        QCOMPARE(tabOrder[i]->nextInFocusChain(), tabOrder[i + 1]);
    for (TBitBtn* button : tabOrder) {
        QCOMPARE(button->Glyph().size(), QSize(28, 13));
        QVERIFY(button->text().isEmpty());
    }
}

void TestStrip::minimize() {
    QVERIFY(fixture_.start({"long.wav"}));
    fixture_.click(form()->MinimBtn);
    QVERIFY(form()->isMinimized());
    QCOMPARE(modeName(form()->MediaPlayer1->Mode()), "playing");
    // Restoring must not cost the strip its place above other windows, so the flag is checked once
    // more.
    form()->showNormal();
    QVERIFY(form()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

void TestStrip::exit_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("answers");
    // Stop is clicked before Exit.
    QTest::addColumn<bool>("paused");

    QTest::newRow("while playing") << QStringList{"long.wav"} << QStringList() << false;
    QTest::newRow("paused") << QStringList{"long.wav"} << QStringList() << true;
    // Without a file, start-up asks for one; these two answers decline it and let the strip come
    // up empty.
    QTest::newRow("nothing opened") << QStringList() << QStringList{"cancel", "close"} << false;
    QTest::newRow("after a failed open") << QStringList{"missing.wav"} << QStringList() << false;
}

// Exit ends the message loop. With no file open it leaves the media player
// alone, which would otherwise answer with "No MCI device open".
void TestStrip::exit() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, answers);
    QFETCH(bool, paused);
    fixture_.script(answers);
    QVERIFY(fixture_.start(files));
    if (paused)
        fixture_.click(form()->StopBtn);
    const qsizetype before = prompter_.log().size();
    // Noted before the click, so the check at the end depends on the state Exit found and not on
    // the one it left.
    const bool opened = FileOpened;

    // The click has to happen inside exec(), as a request to quit has no effect before the loop
    // runs. A timer of 0 ms fires once the loop has started.
    QTimer::singleShot(0, form(), [this] { QTest::mouseClick(form()->ExitBtn, Qt::LeftButton); });
    // Should Exit fail to end the loop, this ends it with code 1 after the time limit, and the
    // comparison with 0 fails instead of the test hanging. Being local, the timer is gone when the
    // test returns.
    QTimer hang;
    hang.setSingleShot(true);
    connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    hang.start(endTimeoutMs);
    QCOMPARE(QCoreApplication::exec(), 0);

    QCOMPARE(prompter_.log().mid(before), QStringList());
    // Holds for the paused row as well: Exit takes the player from "paused" to "stopped".
    if (opened)
        QCOMPARE(modeName(form()->MediaPlayer1->Mode()), "stopped");
}

BRIMTONE_STRIP_TEST_MAIN(TestStrip)

#include "tst_strip.moc"
