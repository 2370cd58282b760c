// The popup menu and its commands, chosen with the mouse as a user does.
#define QTEST_QPA_MOUSE_HANDLING

#include "ExpectedTexts.h"
#include "StripSuite.h"
#include "StripTestKit.h"
#include "Unit2.h"
#include "WavFixture.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>

namespace {

const QString finnishWarning = "Äänikortti on varattu! Sulje muut äänikorttia käyttävät "
                               "ohjelmat, ja paina PLAY-painiketta.";

// Between the playback buttons and the window buttons, where the window shows.
const QPoint gap(52, 8);

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the window system shows of the widget: the window's backing store, not
// a fresh rendering of the widget.
QImage onScreen(const QWidget* widget) {
    const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
    return widget->screen()
        ->grabWindow(widget->window()->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

class TestMenu : public StripSuite {
    Q_OBJECT

public:
    using StripSuite::StripSuite;

private slots:
    void init();
    void cleanup();

    void menuItems_data();
    void menuItems();
    void openCancelled_data();
    void openCancelled();
    void openAnother_data();
    void openAnother();
    void openDialogSuggestsLastName();
    void saveAs_data();
    void saveAs();
    void saveDialogSuggestsLastName();
    void saveAsReopenFails_data();
    void saveAsReopenFails();
    void saveAsCopyFails_data();
    void saveAsCopyFails();
    void saveAsAfterTheNameWentAway_data();
    void saveAsAfterTheNameWentAway();
    void aboutWhilePlaying();
    void soundEndsBehindAbout();
    void closedWhileAboutShows();

private:
    // Right-clicks `at` on `widget` and picks `item` from the menu; false
    // when the menu did not show, or did not go once the item was picked.
    [[nodiscard]] bool choose(QAction* item, QWidget* widget = nullptr, QPoint at = gap);
    // Save As, answering the dialog with `target` (cancelling it when
    // empty); `whileShown` runs while the dialog is up. False as choose().
    [[nodiscard]] bool saveAs(const QString& target, std::function<void()> whileShown = {});

    std::unique_ptr<QTemporaryDir> targets_;
};

void TestMenu::init() {
    targets_ = std::make_unique<QTemporaryDir>();
    QVERIFY(targets_->isValid());
}

void TestMenu::cleanup() {
    StripSuite::cleanup();
    targets_.reset();
}

bool TestMenu::choose(QAction* item, QWidget* widget, QPoint at) {
    if (!widget)
        widget = form();
    QTest::mouseClick(widget, Qt::RightButton, {}, at);
    if (!QTest::qWaitFor([this] { return form()->valikko->isVisible(); }))
        return false;
    QTest::mouseClick(form()->valikko, Qt::LeftButton, {},
                      form()->valikko->actionGeometry(item).center());
    QCoreApplication::processEvents();
    return !form()->valikko->isVisible();
}

bool TestMenu::saveAs(const QString& target, std::function<void()> whileShown) {
    prompter_.answerFile(target.isEmpty() ? std::nullopt : std::optional<QString>(target),
                         std::move(whileShown));
    return choose(form()->SaveAs1);
}

void TestMenu::menuItems_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QStringList>("items");

    const QStringList all{"Open...", "Save As...", "About..."};
    const QStringList withoutSaveAs{"Open...", "About..."};
    QTest::newRow("nothing open, on the gap")
        << QStringList() << QStringList{"cancel", "close"} << "" << withoutSaveAs;
    QTest::newRow("nothing open, on Rewind")
        << QStringList() << QStringList{"cancel", "close"} << "RewBtn" << withoutSaveAs;
    QTest::newRow("file open, on the disabled Play")
        << QStringList{"long.wav"} << QStringList() << "PlayBtn" << all;
    QTest::newRow("file open, on Exit")
        << QStringList{"long.wav"} << QStringList() << "ExitBtn" << all;
    QTest::newRow("after a failed open, on the gap")
        << QStringList{"missing.wav"} << QStringList() << "" << withoutSaveAs;
}

// Anywhere on the strip, at the mouse, Save As only while a file is open.
void TestMenu::menuItems() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, answers);
    QFETCH(QString, widget);
    fixture_.script(answers);
    QVERIFY(fixture_.start(files));
    QWidget* target = widget.isEmpty() ? form() : form()->findChild<QWidget*>(widget);
    QVERIFY(target);
    const QPoint at = widget.isEmpty() ? gap : target->rect().center();

    QTest::mouseClick(target, Qt::RightButton, {}, at);
    QTRY_VERIFY(form()->valikko->isVisible());
    QCOMPARE(form()->valikko->pos(), target->mapToGlobal(at));
    QStringList items;
    for (const QAction* item : form()->valikko->actions()) {
        QVERIFY(item->shortcut().isEmpty());
        if (item->isVisible())
            items << item->text();
    }
    QTEST(items, "items");
    QCOMPARE(form()->valikko->actions(),
             (QList<QAction*>{form()->O1, form()->SaveAs1, form()->About1}));
    form()->valikko->hide();
}

void TestMenu::openCancelled_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("look");
    QTest::addColumn<QString>("mode");
    // Stop is clicked before Open...
    QTest::addColumn<bool>("paused");

    QTest::newRow("while playing") << QStringList{"long.wav"} << QStringList() << "ready"
                                   << "stopped" << false;
    QTest::newRow("while paused") << QStringList{"long.wav"} << QStringList() << "ready"
                                  << "stopped" << true;
    QTest::newRow("nothing open") << QStringList() << QStringList{"cancel", "close"} << "idle"
                                  << "not ready" << false;
    QTest::newRow("after a failed open") << QStringList{"missing.wav"} << QStringList() << "idle"
                                         << "not ready" << false;
}

// The sound stops, the file stays open; Play is enabled exactly when one is.
void TestMenu::openCancelled() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, answers);
    QFETCH(QString, look);
    QFETCH(bool, paused);
    fixture_.script(answers + QStringList{"cancel"});
    QVERIFY(fixture_.start(files));
    if (paused)
        fixture_.click(form()->StopBtn);
    const bool opened = FileOpened;
    const QString name = form()->MediaPlayer1->FileName();
    const qsizetype before = prompter_.log().size();

    QVERIFY(choose(form()->O1));
    QCOMPARE(shownSince(before), QStringList{openDialogLine()});
    QCOMPARE(fixture_.looksWhileAsked().constLast(), look + ", shown");
    QTEST(lookOf(*form()), "look");
    QTEST(modeName(form()->MediaPlayer1->Mode()), "mode");
    QCOMPARE(FileOpened, opened);
    QCOMPARE(form()->MediaPlayer1->FileName(), name);
}

void TestMenu::openAnother_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("look");
    QTest::addColumn<QString>("opened");

    const QString dialog = openDialogLine();
    QTest::newRow("another file") << "second.wav" << QStringList{dialog} << "playing"
                                  << "second.wav";
    QTest::newRow("typed without extension") << "upper" << QStringList{dialog} << "playing"
                                             << "upper.WAV";
    QTest::newRow("a name that does not exist")
        << "missing.wav" << QStringList{dialog, busyLine} << "ready"
        << "";
    QTest::newRow("not a wave file") << "text.wav" << QStringList{dialog, busyLine} << "ready"
                                     << "";
}

void TestMenu::openAnother() {
    QFETCH(QString, chosen);
    QFETCH(QString, opened);
    QVERIFY(fixture_.start({"long.wav"}));
    fixture_.script({"file:" + chosen});
    const qsizetype before = prompter_.log().size();

    QVERIFY(choose(form()->O1));
    QTEST(shownSince(before), "shown");
    QTEST(lookOf(*form()), "look");
    QCOMPARE(FileOpened, !opened.isEmpty());
    if (!opened.isEmpty()) {
        QCOMPARE(form()->MediaPlayer1->FileName(), path(opened));
        QCOMPARE(modeName(form()->MediaPlayer1->Mode()), "playing");
    } else {
        QVERIFY(!form()->MediaPlayer1->isOpen());
    }
}

// The start-up prompt and Open... share the dialog, which suggests the name
// chosen last.
void TestMenu::openDialogSuggestsLastName() {
    fixture_.script({"file:short.wav", "file:second.wav", "cancel"});
    QVERIFY(fixture_.start({}));
    QVERIFY(choose(form()->O1));
    QVERIFY(choose(form()->O1));
    QCOMPARE(prompter_.log(), (QStringList{openDialogLine(), openDialogLine(path("short.wav")),
                                           openDialogLine(path("second.wav"))}));
    QCOMPARE(form()->MediaPlayer1->FileName(), path("second.wav"));
}

void TestMenu::saveAs_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QString>("playing");

    QTest::newRow("a copy") << "copy.wav" << false << QStringList{"copy.wav"} << "long.wav";
    QTest::newRow("name without extension")
        << "copy" << false << QStringList{"copy.WAV"} << "long.wav";
    QTest::newRow("existing file replaced")
        << "old.wav" << true << QStringList{"old.wav"} << "long.wav";
    QTest::newRow("cancelled") << "" << false << QStringList() << "long.wav";
    // A copy of another kind of sound file keeps its kind.
    QTest::newRow("FLAC file, name without extension")
        << "copy" << false << QStringList{"copy.flac"} << "long.flac";
    QTest::newRow("FLAC file, another extension typed")
        << "copy.wav" << false << QStringList{"copy.wav"} << "long.flac";
}

// Save As stops the sound, lets the device go while the dialog and the copy
// run, and opens the same file again at its start, ready to play.
void TestMenu::saveAs() {
    QFETCH(QString, typed);
    QFETCH(bool, existing);
    QFETCH(QString, playing);
    if (existing) {
        QFile old(targets_->filePath(typed));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older file, longer than nothing");
    }
    if (!QFile::exists(path(playing)))
        QVERIFY(
            WavFixture::write(path(playing), {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 88200})
                .ok());
    QVERIFY(fixture_.start({playing}));
    const qsizetype before = prompter_.log().size();

    QString meanwhile;
    QVERIFY(saveAs(typed.isEmpty() ? QString() : targets_->filePath(typed), [&] {
        meanwhile = QString("%1, %2, %3")
                        .arg(form()->MediaPlayer1->isOpen() ? "device open" : "device closed",
                             FileOpened ? "FileOpened" : "not FileOpened", lookOf(*form()));
    }));
    QCOMPARE(meanwhile, "device closed, FileOpened, ready");
    QCOMPARE(shownSince(before), QStringList{saveDialogLine("sound1.wav")});

    QTEST(entries(targets_->path()), "written");
    const QByteArray source = contents(path(playing));
    QVERIFY(!source.isEmpty());
    for (const QString& name : entries(targets_->path()))
        QVERIFY2(contents(targets_->filePath(name)) == source, qPrintable(name));

    QVERIFY(FileOpened);
    QVERIFY(form()->MediaPlayer1->isOpen());
    QCOMPARE(form()->MediaPlayer1->FileName(), path(playing));
    QCOMPARE(modeName(form()->MediaPlayer1->Mode()), "stopped");
    QCOMPARE(lookOf(*form()), "ready");

    fixture_.click(form()->PlayBtn);
    QCOMPARE(modeName(form()->MediaPlayer1->Mode()), "playing");
    QCOMPARE(lookOf(*form()), "playing");
}

void TestMenu::saveDialogSuggestsLastName() {
    QVERIFY(fixture_.start({"long.wav"}));
    QVERIFY(saveAs(targets_->filePath("first")));
    QVERIFY(saveAs({}));
    QCOMPARE(prompter_.log(), (QStringList{saveDialogLine("sound1.wav"),
                                           saveDialogLine(targets_->filePath("first.WAV"))}));
}

void TestMenu::saveAsReopenFails_data() {
    QTest::addColumn<bool>("copy");
    QTest::newRow("cancelled") << false;
    QTest::newRow("copied") << true;
}

// The open file goes away while the dialog shows: a copy is still made of it,
// from the handle the player keeps, but the device cannot take it back, which
// the Finnish warning says, and no file is open afterwards.
void TestMenu::saveAsReopenFails() {
    QFETCH(bool, copy);
    const QString doomed = path("doomed.wav");
    QFile::remove(doomed);
    QVERIFY(QFile::copy(path("long.wav"), doomed));
    QVERIFY(fixture_.start({"doomed.wav"}));
    const qsizetype before = prompter_.log().size();

    QVERIFY(
        saveAs(copy ? targets_->filePath("copy.wav") : QString(), [&] { QFile::remove(doomed); }));
    QCOMPARE(shownSince(before), (QStringList{saveDialogLine("sound1.wav"),
                                              "warning box \"Warning\": " + finnishWarning}));
    const std::vector<MessageRequest> messages = prompter_.messages();
    const auto warning =
        std::find_if(messages.begin(), messages.end(),
                     [](const MessageRequest& m) { return m.text == finnishWarning; });
    QVERIFY(warning != messages.end());
    QVERIFY2(warning->detail.contains("doomed.wav"), qPrintable(warning->detail));
    QCOMPARE(entries(targets_->path()), copy ? QStringList{"copy.wav"} : QStringList());
    if (copy)
        QVERIFY(contents(targets_->filePath("copy.wav")) == contents(path("long.wav")));

    QVERIFY(!FileOpened);
    QVERIFY(!form()->MediaPlayer1->isOpen());
    QCOMPARE(lookOf(*form()), "ready");
    fixture_.click(form()->PlayBtn);
    QCOMPARE(prompter_.log().constLast(), errorLine("No MCI device open"));
}

void TestMenu::saveAsCopyFails_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder missing") << "no such folder/copy.wav"
                                    << "";
    QTest::newRow("the open file itself") << ""
                                          << "\"%1\" is the file being played";
}

// The copy's error is reported, with its reason where it has one, once the
// device has the file again, so Play, Open... and Exit go on working.
void TestMenu::saveAsCopyFails() {
    QFETCH(QString, target);
    QFETCH(QString, reason);
    target = target.isEmpty() ? path("long.wav") : targets_->filePath(target);
    const QByteArray source = contents(path("long.wav"));
    QVERIFY(fixture_.start({"long.wav"}));
    const qsizetype before = prompter_.log().size();

    QVERIFY(saveAs(target));
    QCOMPARE(shownSince(before), (QStringList{saveDialogLine("sound1.wav"),
                                              errorLine("Cannot create file " + target)}));
    QCOMPARE(prompter_.messages().back().detail, reason.isEmpty() ? reason : reason.arg(target));
    QVERIFY(contents(path("long.wav")) == source);
    QVERIFY(FileOpened);
    QVERIFY(form()->MediaPlayer1->isOpen());
    QCOMPARE(lookOf(*form()), "ready");

    fixture_.click(form()->PlayBtn);
    QCOMPARE(modeName(form()->MediaPlayer1->Mode()), "playing");
    // The menu has come through the error unharmed.
    prompter_.answerFile(std::nullopt);
    QVERIFY(choose(form()->O1));
    QCOMPARE(prompter_.log().constLast(), openDialogLine());
    QCOMPARE(lookOf(*form()), "ready");
}

void TestMenu::saveAsAfterTheNameWentAway_data() {
    QTest::addColumn<QString>("happening");
    QTest::addColumn<bool>("reopened");

    QTest::newRow("the file deleted") << "deleted" << false;
    QTest::newRow("its folder renamed") << "folder renamed" << false;
    QTest::newRow("its name given to another file") << "replaced" << true;
}

// While the sound plays its name stops leading to it: Save As still copies
// the file that was playing, which the player holds; the reopen afterwards
// finds what the name leads to now, or warns that it cannot.
void TestMenu::saveAsAfterTheNameWentAway() {
    QFETCH(QString, happening);
    QFETCH(bool, reopened);
    const QString folder = path("media");
    QDir(folder).removeRecursively();
    QDir(path("moved")).removeRecursively();
    QVERIFY(QDir().mkdir(folder));
    const QString playing = folder + "/playing.wav";
    QVERIFY(QFile::copy(path("long.wav"), playing));
    QVERIFY(fixture_.start({"media/playing.wav"}));
    QCOMPARE(modeName(form()->MediaPlayer1->Mode()), "playing");

    if (happening == "folder renamed") {
        QVERIFY(QDir().rename(folder, path("moved")));
    } else {
        QVERIFY(QFile::remove(playing));
        if (happening == "replaced")
            QVERIFY(QFile::copy(path("short.wav"), playing));
    }
    const qsizetype before = prompter_.log().size();
    QVERIFY(saveAs(targets_->filePath("copy.wav")));

    QVERIFY(contents(targets_->filePath("copy.wav")) == contents(path("long.wav")));
    QStringList expected{saveDialogLine("sound1.wav")};
    if (!reopened)
        expected << "warning box \"Warning\": " + finnishWarning;
    QCOMPARE(shownSince(before), expected);
    QCOMPARE(FileOpened, reopened);
    QCOMPARE(form()->MediaPlayer1->isOpen(), reopened);
}

// The About window shows while the strip, disabled, takes no clicks and the
// sound plays on. It is made when first chosen, and the same window shows
// again at the next choice.
void TestMenu::aboutWhilePlaying() {
    QVERIFY(fixture_.start({"long.wav"}));
    QVERIFY(!fixture_.about());
    QVERIFY(choose(form()->About1));
    const QPointer<TForm2> about = fixture_.about();
    QVERIFY(about && about->isVisible());
    QVERIFY(!form()->isEnabled());
    QCOMPARE(modeName(form()->MediaPlayer1->Mode()), "playing");

    fixture_.click(form()->StopBtn);
    QTest::mouseClick(form(), Qt::RightButton, {}, gap);
    QCoreApplication::processEvents();
    QCOMPARE(modeName(form()->MediaPlayer1->Mode()), "playing");
    QVERIFY(!form()->valikko->isVisible());

    about->okbtnClick();
    QVERIFY(form()->isEnabled());
    QVERIFY(!about->isVisible());

    QVERIFY(choose(form()->About1));
    QCOMPARE(fixture_.about(), about.data());
    QVERIFY(about->isVisible());
    QVERIFY(!form()->isEnabled());
    about->okbtnClick();
    QVERIFY(form()->isEnabled());
    QCOMPARE(prompter_.log(), QStringList());
}

// The end of the sound still gives the strip its ready look while the About
// window is up, and the disabled strip shows it on the screen at once, not
// only when asked to paint itself afresh.
void TestMenu::soundEndsBehindAbout() {
    QVERIFY(fixture_.start({"short.wav"}));
    QVERIFY(QTest::qWaitForWindowExposed(form()));
    const QImage playingPlay = onScreen(form()->PlayBtn);
    const QImage playingStop = onScreen(form()->StopBtn);
    QVERIFY(choose(form()->About1));
    QVERIFY(!form()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(fixture_.successfulEnds() >= 1, 15000);
    QVERIFY(form()->PlayBtn->isEnabledTo(form()));
    QVERIFY(!form()->StopBtn->isEnabledTo(form()));
    QTRY_VERIFY(onScreen(form()->PlayBtn) != playingPlay);
    QTRY_VERIFY(onScreen(form()->StopBtn) != playingStop);
    QCOMPARE(onScreen(form()->PlayBtn),
             form()->PlayBtn->grab().toImage().convertToFormat(QImage::Format_RGB32));
    QCOMPARE(onScreen(form()->StopBtn),
             form()->StopBtn->grab().toImage().convertToFormat(QImage::Format_RGB32));

    fixture_.about()->okbtnClick();
    QCOMPARE(lookOf(*form()), "ready");
}

// The window manager closes the strip while the About window is up: the sound
// stops and the program ends as Exit ends it, About gone with it.
void TestMenu::closedWhileAboutShows() {
    QVERIFY(fixture_.start({"long.wav"}));
    QVERIFY(choose(form()->About1));
    QVERIFY(!form()->isEnabled());

    QEventLoop messageLoop;
    QTimer::singleShot(0, form(), [this] { form()->windowHandle()->close(); });
    QTimer::singleShot(10000, &messageLoop, [&] { messageLoop.exit(-1); });
    QCOMPARE(messageLoop.exec(), 0);
    QVERIFY(!form()->isVisible());
    QVERIFY(!fixture_.about()->isVisible());
    QCOMPARE(modeName(form()->MediaPlayer1->Mode()), "stopped");
    QCOMPARE(prompter_.log(), QStringList());
}

BRIMTONE_STRIP_TEST_MAIN(TestMenu)

#include "tst_menu.moc"
