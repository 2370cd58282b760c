#include "brimtone.h"

#include "CopySoundFile.h"
#include "EMCIDeviceError.h"
#include "EarlyPlay.h"
#include "FileUrl.h"
#include "FocusFollower.h"
#include "MessageBoxes.h"
#include "OffThread.h"
#include "ProgramIcon.h"
#include "ProgramInfo.h"
#include "SoundFormats.h"
#include "StripLayout.h"
#include "SystemFileName.h"
#include "TBitBtn.h"
#include "TFileDialogs.h"
#include "TMediaPlayer.h"
#include "WindowManagerHints.h"
#include "ui_brimtone.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScopedValueRollback>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <utility>

TForm1* Form1 = nullptr;
const TFileOpened FileOpened{};

TFileOpened::operator bool() const {
    return Form1 && Form1->MediaPlayer1->lastOpenSucceeded();
}

namespace {

// How long a start-up open may take before the strip shows without waiting
// for it: a quick open keeps its usual order (a refused file's warning comes
// before the strip), a stalled one never keeps the strip from showing.
constexpr int startupOpenPatienceMs = 500;

// Always on top and without border icons, in both styles.
Qt::WindowFlags windowFlagsFor(TForm1::TFormBorderStyle style) {
    const Qt::WindowFlags onTop = Qt::Window | Qt::WindowStaysOnTopHint;
    if (style == TForm1::TFormBorderStyle::bsNone)
        return onTop | Qt::FramelessWindowHint;
    return onTop | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
}

// The first of the dragged URLs, if it names a local file. urls() builds a
// new list at each call: the URL is copied out of it.
QString droppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        return {};
    return localFilePath(urls.constFirst()).value_or(QString());
}

// Screen readers announce the strip as a window of its own, a frame; a plain
// top-level widget would be a mere filler to them.
QAccessibleInterface* stripAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("TForm1") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

std::unique_ptr<Ui::TForm1> setUpForm(TForm1* form) {
    auto ui = std::make_unique<Ui::TForm1>();
    ui->setupUi(form);
    return ui;
}

} // namespace

TForm1::TForm1(Prompter& prompter, const QStringList& arguments)
    : TForm1(prompter, arguments, nullptr) {}

TForm1::TForm1(Prompter& prompter, const QStringList& arguments, std::unique_ptr<EarlyPlay> early,
               const CreateHook& beforeCreate)
    : QWidget(nullptr)
    , ui_(setUpForm(this))
    , prompter_(prompter)
    , arguments_(arguments)
    , MediaPlayer1(new TMediaPlayer(this))
    , PlayBtn(ui_->PlayBtn)
    , StopBtn(ui_->StopBtn)
    , RewBtn(ui_->RewBtn)
    , Mode1Btn(ui_->Mode1Btn)
    , Mode2Btn(ui_->Mode2Btn)
    , MinimBtn(ui_->MinimBtn)
    , ExitBtn(ui_->ExitBtn)
    , valikko(new QMenu(this))
    , O1(ui_->O1)
    , SaveAs1(ui_->SaveAs1)
    , About1(ui_->About1)
    , OpenDialog1(new TOpenDialog(prompter, this))
    , SaveDialog1(new TSaveDialog(prompter, this))
    , windowHints_(new WindowManagerHints(
          *this, {WindowManagerHints::Frame::None, /*staysOnTop=*/true, /*staysRestored=*/false})) {
    new FocusFollower(*this);
    // The routines of this unit reach the window through Form1, FormCreate's among them.
    Form1 = this;
    static const bool accessibleAsAWindow = (QAccessible::installFactory(stripAccessible), true);
    Q_UNUSED(accessibleAsAWindow);

    setWindowFlags(windowFlagsFor(TFormBorderStyle::bsNone));
    setWindowIcon(programIcon());
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Active, QPalette::Highlight));
    setPalette(colours);
    setAutoFillBackground(true);

    // The extension in capitals ("WAV") completes a typed name; the filters
    // show it in both cases ("*.WAV *.wav").
    const QString extension = QString::fromLatin1(SoundFormats::extension);
    const QString patterns = QStringLiteral("*.%1 *.%2").arg(extension.toUpper(), extension);
    QStringList soundPatterns;
    for (const char* soundExtension : SoundFormats::extensions)
        soundPatterns << QStringLiteral("*.%1").arg(QLatin1String(soundExtension))
                      << QStringLiteral("*.%1").arg(
                             QLatin1String(soundExtension).toString().toUpper());
    OpenDialog1->setDefaultExt(extension.toUpper());
    // The Open filter's two blanks before the bracket are the program's own
    // text, unlike the Save filter's one: keep them. Wave files come first,
    // then every sound file the player reads, then all files.
    OpenDialog1->setFilter(
        QStringLiteral("Windows PCM Waveform  (%1);;Sound files (%2);;All files (*)")
            .arg(patterns, soundPatterns.join(' ')));
    SaveDialog1->setDefaultExt(extension.toUpper());
    SaveDialog1->setFilter(QStringLiteral("Windows PCM Waveform (%1)").arg(patterns));
    SaveDialog1->setFileName(QStringLiteral("sound1.") + extension);
    valikko->addActions({O1, SaveAs1, About1});
    for (const StripLayout::Button& button : StripLayout::buttons)
        findChild<TBitBtn*>(QLatin1String(button.name))
            ->setGlyph(QPixmap(StripLayout::glyphOf(button)));

    StopBtn->setFocus();
    connectHandlers();
    MediaPlayer1->adopt(std::move(early));
    // Start-up goes on with the window shown, whatever FormCreate ran into.
    // A start-up open that keeps waiting (on a stalled medium, a sound server
    // that does not answer) shows the strip, which answers meanwhile.
    QTimer showWhileWaiting;
    showWhileWaiting.setSingleShot(true);
    showWhileWaiting.setInterval(startupOpenPatienceMs);
    connect(&showWhileWaiting, &QTimer::timeout, this, [this] {
        // A wait that ended in time has no say in when the strip shows.
        if (MediaPlayer1->isBusy())
            show();
    });
    const QMetaObject::Connection waitBegins = connect(
        MediaPlayer1, &TMediaPlayer::WaitBegins, &showWhileWaiting, qOverload<>(&QTimer::start));
    if (beforeCreate)
        beforeCreate(*this);
    runHandler(&TForm1::FormCreate);
    disconnect(waitBegins);
}

TForm1::~TForm1() {
    if (Form1 == this)
        Form1 = nullptr;
}

// The error report lives here rather than around Qt's event dispatch: this
// platform's Qt GUI libraries are built without exception support, and an
// exception unwinding through them would skip their clean-up.
void TForm1::runHandler(Handler handler, WhileWaiting whileWaiting) {
    runCommand([this, handler] { (this->*handler)(); }, whileWaiting);
}

void TForm1::runCommand(std::function<void()> command, WhileWaiting whileWaiting) {
    if ((MediaPlayer1->isBusy() || copying_) && whileWaiting == WhileWaiting::Defer) {
        deferred_.push_back(std::move(command));
        return;
    }
    ++commandDepth_;
    try {
        command();
    } catch (const EWaitAbandoned&) {
        // The program is ending: neither what waited nor what came meanwhile
        // has anything left to do.
        deferred_.clear();
    } catch (const std::exception& error) {
        ShowException(prompter_, this, error);
    }
    --commandDepth_;
    emit handlerFinished();
    runDeferred();
}

// Once the outermost command is over, as a user's clicks would come.
void TForm1::runDeferred() {
    if (commandDepth_ > 0)
        return;
    for (std::function<void()>& command : std::exchange(deferred_, {}))
        QMetaObject::invokeMethod(
            this, [this, command = std::move(command)] { runCommand(command); },
            Qt::QueuedConnection);
}

template <typename Sender, typename Signal>
void TForm1::connectHandler(Sender* sender, Signal signal, Handler handler,
                            WhileWaiting whileWaiting) {
    connect(sender, signal, this,
            [this, handler, whileWaiting] { runHandler(handler, whileWaiting); });
}

void TForm1::connectHandlers() {
    // The window's own buttons act at once, even while the media player waits.
    constexpr WhileWaiting later = WhileWaiting::Defer;
    constexpr WhileWaiting now = WhileWaiting::RunNow;
    buttonHandlers_ = {
        {PlayBtn, {&TForm1::PlayBtnClick, later}}, {StopBtn, {&TForm1::StopBtnClick, later}},
        {RewBtn, {&TForm1::RewBtnClick, later}},   {Mode1Btn, {&TForm1::Mode1BtnClick, now}},
        {Mode2Btn, {&TForm1::Mode2BtnClick, now}}, {MinimBtn, {&TForm1::MinimBtnClick, now}},
        {ExitBtn, {&TForm1::ExitBtnClick, now}}};
    for (const auto& [button, run] : buttonHandlers_)
        connectHandler(button, &TBitBtn::clicked, run.handler, run.whileWaiting);
    connectHandler(MediaPlayer1, &TMediaPlayer::OnNotify, &TForm1::medianotify);
    connect(MediaPlayer1, &TMediaPlayer::StateChanged, this, &TForm1::followPlayer);
    // It only shows what is open, which the menu needs at once.
    connectHandler(valikko, &QMenu::aboutToShow, &TForm1::popproc, now);
    connectHandler(O1, &QAction::triggered, &TForm1::O1Click);
    connectHandler(SaveAs1, &QAction::triggered, &TForm1::SaveAs1Click);
    connectHandler(About1, &QAction::triggered, &TForm1::About1Click);
}

void TForm1::SetLook(ButtonLook look) {
    PlayBtn->setEnabled(look == ButtonLook::Ready);
    StopBtn->setEnabled(look == ButtonLook::Playing);
    // While the About window has the strip disabled, setEnabled changes no
    // button's effective state, so nothing would repaint them until OK.
    PlayBtn->update();
    StopBtn->update();
}

// The buttons are the look's one home: the About window disabling the strip
// leaves it as it was.
TForm1::ButtonLook TForm1::look() const {
    if (StopBtn->isEnabledTo(this))
        return ButtonLook::Playing;
    return PlayBtn->isEnabledTo(this) ? ButtonLook::Ready : ButtonLook::Idle;
}

// Nothing has been opened yet, so FileOpened is false.
void TForm1::FormCreate() {
    Mode2Btn->hide();
    layOutStrip();
    move(20, 1);
    if (arguments_.size() > 1) {
        SetLook(ButtonLook::Playing);
        const QScopedValueRollback fromCommandLine(refusalsToTerminal_, true);
        OpenAndPlay(arguments_.at(1));
    } else {
        SetLook(ButtonLook::Idle);
        const QScopedValueRollback firstFile(askingForFirstFile_, true);
        AskForFile();
    }
}

bool TForm1::answerStartUpDialog(const QString& fileName) {
    return askingForFirstFile_ && OpenDialog1->answer(fileName);
}

// Every button is a square of the strip's designed side in its place.
void TForm1::layOutStrip() {
    constexpr int side = StripLayout::buttonSide;
    const auto left = StripLayout::lefts(side);
    for (const StripLayout::Button& button : StripLayout::buttons)
        findChild<TBitBtn*>(QLatin1String(button.name))
            ->setGeometry(left[button.place], 0, side, side);
    setClientWidth(StripLayout::stripWidth(side));
    setClientHeight(side);
}

// One line, whatever the file's name holds: control characters show as '?',
// as ls shows them.
void TForm1::tellTerminalOfRefusal(const QString& reason) const {
    if (!refusalsToTerminal_)
        return;
    QString line = reason;
    for (QChar& character : line)
        if (character.category() == QChar::Other_Control)
            character = u'?';
    std::fprintf(stderr, "%s: %s\n", ProgramInfo::command, line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void TForm1::setAboutWindow(WindowMaker make) {
    makeAboutWindow_ = std::move(make);
}

// Qt hides a window whose flags change; it comes back where it was. Coming
// from the compact mode the window has no frame, whatever frame extents a
// window manager left from its last framed mapping (mutter leaves them). Going
// to it the strip takes the frame's place, as the server has the frame: Qt's
// own idea of the frame may be stale, and so may be where Qt puts the strip.
void TForm1::setBorderStyle(TFormBorderStyle style) {
    const bool wasVisible = isVisible();
    const bool framed = style != TFormBorderStyle::bsNone;
    const QPoint position =
        framed ? geometry().topLeft() : windowHints_->framePosition().value_or(pos());
    setWindowFlags(windowFlagsFor(style));
    windowHints_->setFrame(framed ? WindowManagerHints::Frame::Caption
                                  : WindowManagerHints::Frame::None);
    move(position);
    if (!framed)
        windowHints_->keepPlace(position);
    if (wasVisible)
        show();
}

void TForm1::PlayBtnClick() {
    MediaPlayer1->Play();
    MediaPlayer1->setNotify(true);
    SetLook(ButtonLook::Playing);
}

// Pauses while playing and resumes while paused, so a later Play goes on
// from where the sound stopped.
void TForm1::StopBtnClick() {
    MediaPlayer1->Pause();
    SetLook(ButtonLook::Ready);
}

void TForm1::RewBtnClick() {
    MediaPlayer1->Rewind();
    MediaPlayer1->Play();
    MediaPlayer1->setNotify(true);
    SetLook(ButtonLook::Playing);
}

// Whatever the notification reports: finished, cut short or failed. One that
// arrives while the sound plays was queued before the play now going on (the
// play that Rewind cut short), so the strip keeps showing that the sound plays
// and Stop can still pause it. A play that failed (the file could not be read,
// the sound server went) is no end: the device's reason goes to the general
// error report as it happens.
void TForm1::medianotify() {
    if (MediaPlayer1->Mode() != TMPModes::mpPlaying)
        SetLook(ButtonLook::Ready);
    if (MediaPlayer1->NotifyValue() == TMPNotifyValues::nvFailure &&
        !MediaPlayer1->ErrorMessage().isEmpty())
        throw EMCIDeviceError(MediaPlayer1->ErrorMessage().toStdString());
}

void TForm1::followPlayer() {
    if (commandDepth_ > 0 || look() == ButtonLook::Idle)
        return;
    SetLook(MediaPlayer1->Mode() == TMPModes::mpPlaying ? ButtonLook::Playing : ButtonLook::Ready);
}

bool TForm1::takesCommands() const {
    return isEnabled() && QApplication::activeModalWidget() == nullptr;
}

void TForm1::pressButton(TBitBtn* button) {
    if (takesCommands() && button->isEnabled()) {
        const ButtonHandler& run = buttonHandlers_.at(button);
        runHandler(run.handler, run.whileWaiting);
    }
}

void TForm1::play() {
    pressButton(PlayBtn);
}

void TForm1::pause() {
    pressButton(StopBtn);
}

void TForm1::quit() {
    pressButton(ExitBtn);
}

void TForm1::stopAtStart() {
    if (!takesCommands())
        return;
    runCommand([this] {
        if (!MediaPlayer1->isOpen())
            return;
        MediaPlayer1->Stop();
        MediaPlayer1->Rewind();
        SetLook(ButtonLook::Ready);
    });
}

// A seek takes its turn among the strip's commands, after an open that waits,
// and what it raises is shown as theirs is.
void TForm1::seekTo(std::int64_t microseconds) {
    if (!takesCommands())
        return;
    runCommand([this, microseconds] {
        if (MediaPlayer1->isOpen())
            MediaPlayer1->SeekUs(microseconds);
    });
}

// While it asks for its first file the strip is not up yet: only the dialog comes up.
void TForm1::bringToFront() {
    QWidget* strip = askingForFirstFile_ ? nullptr : this;
    for (QWidget* window : {strip, QApplication::activeModalWidget()}) {
        if (!window)
            continue;
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->activateWindow();
    }
}

void TForm1::Mode1BtnClick() {
    switchMode(Mode1Btn, Mode2Btn, TFormBorderStyle::bsSingle);
}

void TForm1::Mode2BtnClick() {
    switchMode(Mode2Btn, Mode1Btn, TFormBorderStyle::bsNone);
}

// The mode buttons take turns in one place. The client size is applied again
// after the change of border, so the strip keeps its size and the window
// grows or shrinks by the frame. The focus goes with the place: hidden with
// it, the leaving button would hand it on to the next one in the tab order,
// Minimize, which a Space would then press.
void TForm1::switchMode(TBitBtn* leaving, TBitBtn* coming, TFormBorderStyle style) {
    const int W = PlayBtn->width();
    const int H = PlayBtn->height();
    const bool focused = focusWidget() == leaving;
    coming->show();
    coming->setEnabled(true);
    if (focused)
        coming->setFocus();
    leaving->hide();
    setBorderStyle(style);
    setClientHeight(H);
    setClientWidth(StripLayout::stripWidth(W));
}

void TForm1::MinimBtnClick() {
    windowHints_->minimize();
}

void TForm1::ExitBtnClick() {
    stopOpenFile();
    exitAsked_ = true;
    QApplication::exit();
}

void TForm1::closeEvent(QCloseEvent* event) {
    runHandler(&TForm1::ExitBtnClick, WhileWaiting::RunNow);
    if (aboutWindow_)
        aboutWindow_->hide();
    event->accept();
}

// A lost sound server closes the device while FileOpened still holds: there
// is nothing to stop then, and Exit, Open... and Save As... must go on.
void TForm1::stopOpenFile() {
    if (MediaPlayer1->isOpen())
        MediaPlayer1->Stop();
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
    valikko->popup(event->globalPos());
    event->accept();
}

// Shift+F10 asks for the menu as the Menu key does: at the focused button,
// by the same event, so that both take one road.
void TForm1::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_F10 || event->modifiers() != Qt::ShiftModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    QWidget* target = focusWidget() ? focusWidget() : this;
    const QPoint at = target->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at),
                                event->modifiers());
    QCoreApplication::sendEvent(target, &menuEvent);
    event->accept();
}

void TForm1::popproc() {
    SaveAs1->setVisible(FileOpened);
}

void TForm1::O1Click() {
    stopForAnotherFile();
    // Cancelled: the file that was open stays open, stopped.
    if (!OpenDialog1->Execute())
        return;
    playAnotherFile(OpenDialog1->FileName());
}

void TForm1::openFile(const QString& fileName) {
    if (takesCommands())
        runOpenFile(fileName);
}

void TForm1::openRequestedFile(const QString& fileName) {
    if (!takesCommands())
        return;
    const bool alreadyWaiting = waitingRequest_.has_value();
    waitingRequest_ = OpenRequest{fileName, ++openRequests_};
    if (alreadyWaiting)
        return;
    runCommand([this] {
        const OpenRequest request = *std::exchange(waitingRequest_, std::nullopt);
        const QScopedValueRollback<std::optional<quint64>> running(runningRequest_, request.number);
        stopForAnotherFile();
        playAnotherFile(request.fileName);
    });
}

void TForm1::warnOfRefusal(const QString& text, const QString& detail) {
    if (runningRequest_ && *runningRequest_ <= requestsSeenInAWarning_)
        return;
    ShowWarning(prompter_, this, text, detail);
    if (runningRequest_)
        requestsSeenInAWarning_ = openRequests_;
}

void TForm1::runOpenFile(const QString& fileName) {
    runCommand([this, fileName] {
        stopForAnotherFile();
        playAnotherFile(fileName);
    });
}

void TForm1::stopForAnotherFile() {
    stopOpenFile();
    SetLook(FileOpened ? ButtonLook::Ready : ButtonLook::Idle);
}

// The media player closes the previous file as part of the open.
void TForm1::playAnotherFile(const QString& fileName) {
    SetLook(ButtonLook::Playing);
    OpenAndPlay(fileName);
}

// Refused while the About window has the strip disabled, as clicks are.
void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!isEnabled() || droppedFile(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

// The file plays once the drop is over, so that the program that dragged it
// is not kept waiting by a message box the open may show.
void TForm1::dropEvent(QDropEvent* event) {
    const QString fileName = droppedFile(event->mimeData());
    if (!isEnabled() || fileName.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    QMetaObject::invokeMethod(
        this, [this, fileName] { runOpenFile(fileName); }, Qt::QueuedConnection);
}

// The device lets go of the file while the copy reads it, and takes it back
// afterwards whatever became of the copy, so that FileOpened and the device
// agree again before a copy's error is reported.
void TForm1::SaveAs1Click() {
    stopOpenFile();
    const QString source = MediaPlayer1->openedFileName();
    MediaPlayer1->Close();
    SetLook(ButtonLook::Ready);
    // A copy keeps the kind of its source, so a name typed without an
    // extension gets the source's; a wave file's and a name without one, "WAV".
    const QString waveExtension = QString::fromLatin1(SoundFormats::extension).toUpper();
    const QString sourceExtension = QFileInfo(source).suffix();
    SaveDialog1->setDefaultExt(
        sourceExtension.isEmpty() ||
                sourceExtension.compare(waveExtension, Qt::CaseInsensitive) == 0
            ? waveExtension
            : sourceExtension);
    std::exception_ptr copyError;
    if (SaveDialog1->Execute()) {
        try {
            copyOffThread(source, SaveDialog1->FileName());
        } catch (const EWaitAbandoned&) {
            throw;
        } catch (...) {
            copyError = std::current_exception();
        }
    }
    reopenAfterSave();
    if (copyError)
        std::rethrow_exception(copyError);
}

// A slow or stalled disk keeps the copy waiting, not the window: the strip
// and the media controls answer meanwhile, and the commands they give run
// once the copy is over, as those that come while the media player waits.
// Exit calls the copy off: the program ends at once, and a new file not yet
// in the target's place goes with it. The copy's thread owns what it uses,
// as it may outlive the window.
void TForm1::copyOffThread(const QString& source, const QString& target) {
    auto cancellation = std::make_shared<CopyCancellation>();
    auto held = std::make_shared<const HeldSoundFile>(openedFile_.duplicate());
    const QScopedValueRollback copying(copying_, true);
    try {
        runOffThread([source, target, held, cancellation] {
            CopySoundFile(source, target, *held, *cancellation);
            return true;
        });
    } catch (const EWaitAbandoned&) {
        cancellation->cancel();
        throw;
    }
}

// Open again, at the start and without playing: the look stays ready.
void TForm1::reopenAfterSave() {
    try {
        MediaPlayer1->Open();
        holdOpenedFile();
    } catch (const EMCIDeviceError& error) {
        holdOpenedFile();
        ShowWarning(prompter_, this,
                    "Äänikortti on varattu! Sulje muut äänikorttia käyttävät ohjelmat, ja paina "
                    "PLAY-painiketta.",
                    QString::fromUtf8(error.what()));
        SetLook(ButtonLook::Ready);
    }
}

void TForm1::holdOpenedFile() {
    // The media layer's own descriptor: the file that plays, opened once.
    openedFile_ = HeldSoundFile(MediaPlayer1->DuplicateOpenFile());
}

void TForm1::About1Click() {
    setEnabled(false);
    if (!aboutWindow_) {
        aboutWindow_ = makeAboutWindow_();
        // A dialog frame with a caption and no buttons; minimized, it would
        // leave the strip disabled behind it.
        new WindowManagerHints(*aboutWindow_, {WindowManagerHints::Frame::Caption,
                                               /*staysOnTop=*/false, /*staysRestored=*/true});
    }
    aboutWindow_->setVisible(true);
}

void OpenAndPlay(const QString& fileName) {
    TMediaPlayer& player = *Form1->MediaPlayer1;
    player.setFileName(fileName);
    try {
        player.Open();
    } catch (const EMCIDeviceError& error) {
        Form1->holdOpenedFile();
        // One text for every cause; the device's own reason tells which it was.
        const QString reason = QString::fromUtf8(error.what());
        Form1->tellTerminalOfRefusal(reason);
        Form1->warnOfRefusal("Sound card busy!.", reason);
        Form1->SetLook(TForm1::ButtonLook::Ready);
        return;
    }
    Form1->holdOpenedFile();
    player.Play();
    player.setNotify(true);
    if (player.Mode() == TMPModes::mpPlaying) {
        Form1->SetLook(TForm1::ButtonLook::Playing);
    } else {
        // The file stays open, so a later Play tries again.
        Form1->warnOfRefusal("Sound Card Busy!");
        Form1->SetLook(TForm1::ButtonLook::Ready);
    }
}

void AskForFile() {
    for (;;) {
        Form1->SetLook(TForm1::ButtonLook::Idle);
        if (Form1->OpenDialog1->Execute()) {
            Form1->SetLook(TForm1::ButtonLook::Playing);
            OpenAndPlay(Form1->OpenDialog1->FileName());
            return;
        }
        // Answered with OK: ask again. Closed any other way: give up.
        if (ShowInformation(Form1->prompter(), Form1, "You did not specify a file to play!") !=
            MessageAnswer::Ok)
            return;
    }
}
