#include "brimtone.h"

#include "EMCIDeviceError.h"
#include "MessageBoxes.h"
#include "TBitBtn.h"
#include "TFileDialogs.h"
#include "TMediaPlayer.h"
#include "ui_brimtone.h"

#include <QCoreApplication>
#include <QMenu>

TForm1* Form1 = nullptr;
bool FileOpened = false;

namespace {

// Between the three playback buttons and the three window buttons; the
// window's colour shows in it.
constexpr int gap = 3;

// Always on top and without border icons, in both styles.
Qt::WindowFlags windowFlagsFor(TForm1::TFormBorderStyle style) {
    const Qt::WindowFlags onTop = Qt::Window | Qt::WindowStaysOnTopHint;
    if (style == TForm1::TFormBorderStyle::bsNone)
        return onTop | Qt::FramelessWindowHint;
    return onTop | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
}

std::unique_ptr<Ui::TForm1> setUpForm(TForm1* form) {
    auto ui = std::make_unique<Ui::TForm1>();
    ui->setupUi(form);
    return ui;
}

} // namespace

TForm1::TForm1(Prompter& prompter, const QStringList& arguments, QWidget* parent)
    : QWidget(parent)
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
    , OpenDialog1(new TOpenDialog(prompter, this))
    , SaveDialog1(new TSaveDialog(prompter, this)) {
    // The routines of this unit reach the window through Form1, FormCreate's among them.
    Form1 = this;

    setWindowFlags(windowFlagsFor(TFormBorderStyle::bsNone));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Active, QPalette::Highlight));
    setPalette(colours);
    setAutoFillBackground(true);

    OpenDialog1->setDefaultExt("WAV");
    OpenDialog1->setFilter("Windows PCM Waveform  (*.WAV *.wav)");

    StopBtn->setFocus();
    connectHandlers();

    // Start-up goes on with the window shown, whatever FormCreate ran into.
    try {
        FormCreate();
    } catch (const std::exception& error) {
        ShowException(prompter_, this, error);
    }
}

TForm1::~TForm1() {
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::connectHandlers() {
    connect(PlayBtn, &TBitBtn::clicked, this, &TForm1::PlayBtnClick);
    connect(StopBtn, &TBitBtn::clicked, this, &TForm1::StopBtnClick);
    connect(RewBtn, &TBitBtn::clicked, this, &TForm1::RewBtnClick);
    connect(Mode1Btn, &TBitBtn::clicked, this, &TForm1::Mode1BtnClick);
    connect(Mode2Btn, &TBitBtn::clicked, this, &TForm1::Mode2BtnClick);
    connect(MinimBtn, &TBitBtn::clicked, this, &TForm1::MinimBtnClick);
    connect(ExitBtn, &TBitBtn::clicked, this, &TForm1::ExitBtnClick);
    connect(MediaPlayer1, &TMediaPlayer::OnNotify, this, &TForm1::medianotify);
}

void TForm1::SetLook(ButtonLook look) {
    PlayBtn->setEnabled(look == ButtonLook::Ready);
    StopBtn->setEnabled(look == ButtonLook::Playing);
}

void TForm1::FormCreate() {
    FileOpened = false;
    Mode2Btn->hide();
    layOutStrip();
    move(20, 1);
    if (arguments_.size() > 1) {
        SetLook(ButtonLook::Playing);
        OpenAndPlay(arguments_.at(1));
    } else {
        SetLook(ButtonLook::Idle);
        FileOpened = false;
        AskForFile();
    }
}

// The buttons keep their own size; the mode buttons share one place.
void TForm1::layOutStrip() {
    const int W = PlayBtn->width();
    const int H = PlayBtn->height();
    PlayBtn->move(0, 0);
    StopBtn->move(W, 0);
    RewBtn->move(2 * W, 0);
    Mode1Btn->move(3 * W + gap, 0);
    Mode2Btn->move(3 * W + gap, 0);
    MinimBtn->move(4 * W + gap, 0);
    ExitBtn->move(5 * W + gap, 0);
    setClientWidth(6 * W + gap);
    setClientHeight(H);
}

// Qt hides a window whose flags change; it comes back where it was.
void TForm1::setBorderStyle(TFormBorderStyle style) {
    const bool wasVisible = isVisible();
    const QPoint position = pos();
    setWindowFlags(windowFlagsFor(style));
    move(position);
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

// Whatever the notification reports: finished, cut short or failed.
void TForm1::medianotify() {
    SetLook(ButtonLook::Ready);
}

void TForm1::Mode1BtnClick() {
    const int W = PlayBtn->width();
    const int H = PlayBtn->height();
    Mode1Btn->hide();
    Mode2Btn->show();
    Mode2Btn->setEnabled(true);
    setBorderStyle(TFormBorderStyle::bsSingle);
    setClientHeight(H);
    setClientWidth(6 * W + gap);
}

void TForm1::Mode2BtnClick() {
    const int W = PlayBtn->width();
    const int H = PlayBtn->height();
    Mode2Btn->hide();
    Mode1Btn->show();
    Mode1Btn->setEnabled(true);
    setBorderStyle(TFormBorderStyle::bsNone);
    setClientHeight(H);
    setClientWidth(6 * W + gap);
}

void TForm1::MinimBtnClick() {
    showMinimized();
}

void TForm1::ExitBtnClick() {
    if (FileOpened)
        MediaPlayer1->Stop();
    QCoreApplication::exit();
}

void OpenAndPlay(const QString& fileName) {
    TMediaPlayer& player = *Form1->MediaPlayer1;
    player.setFileName(fileName);
    try {
        player.Open();
    } catch (const EMCIDeviceError& error) {
        FileOpened = false;
        // One text for every cause; the device's own reason tells which it was.
        ShowWarning(Form1->prompter(), Form1, "Sound card busy!.", QString::fromUtf8(error.what()));
        Form1->SetLook(TForm1::ButtonLook::Ready);
        return;
    }
    FileOpened = true;
    player.Play();
    player.setNotify(true);
    if (player.Mode() == TMPModes::mpPlaying) {
        Form1->SetLook(TForm1::ButtonLook::Playing);
    } else {
        // The file stays open, so a later Play tries again.
        ShowWarning(Form1->prompter(), Form1, "Sound Card Busy!");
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
