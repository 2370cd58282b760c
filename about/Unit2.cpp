#include "Unit2.h"

#include "ProgramInfo.h"
#include "ScreenCentre.h"
#include "StripPicture.h"
#include "brimtone.h"
#include "ui_Unit2.h"

namespace {

// Designer forms store font sizes in points; the window is laid out for pixel sizes.
QFont sansSerif(int pixelSize, bool bold = false) {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace

TForm2::TForm2(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::TForm2) {
    ui->setupUi(this);
    ui->label1->setText(QString::fromUtf8(ProgramInfo::title));
    ui->Edit1->setText(QString::fromUtf8(ProgramInfo::homePage));
    // A dialog frame with a caption and no close box: OK is the way out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    applyFonts();
    fitLabelsToText();
    // The picture's place comes from the form, its size from the strip's layout.
    const QPixmap strip = drawPlayingStrip();
    ui->Image2->setPixmap(strip);
    ui->Image2->resize(strip.deviceIndependentSize().toSize());
    connect(ui->okbtn, &QPushButton::clicked, this, &TForm2::okbtnClick);
}

TForm2::~TForm2() {
    delete ui;
}

void TForm2::setPlayerWindow(QWidget* player) {
    playerWindow = player;
}

void TForm2::okbtnClick() {
    if (playerWindow)
        playerWindow->setEnabled(true);
    hide();
}

void TForm2::reject() {
    okbtnClick();
}

void TForm2::showEvent(QShowEvent* event) {
    // Centred on the screen at every showing; the frame is known after the first one.
    centreOnScreen(*this, *(playerWindow ? playerWindow->screen() : screen()));
    QDialog::showEvent(event);
}

void TForm2::applyFonts() {
    setFont(sansSerif(11));
    ui->label1->setFont(sansSerif(16));
    ui->Edit1->setFont(sansSerif(13, true));
    QPalette blackText = palette();
    blackText.setColor(QPalette::WindowText, Qt::black);
    blackText.setColor(QPalette::Text, Qt::black);
    setPalette(blackText);
}

// The labels were sized for a narrower face than this desktop may have: like self-sizing
// labels they grow to show their whole text, a left-aligned one from its left edge, a centred
// one about its centre.
void TForm2::fitLabelsToText() {
    for (QLabel* label : {ui->label1, ui->Label7, ui->Label9}) {
        const QSize needed = label->sizeHint();
        QRect place = label->geometry();
        const int growth = qMax(0, needed.width() - place.width());
        place.setWidth(place.width() + growth);
        if (label->alignment() & Qt::AlignHCenter)
            place.translate(-growth / 2, 0);
        place.setHeight(qMax(place.height(), needed.height()));
        label->setGeometry(place);
    }
}

void giveAboutWindow(TForm1& player) {
    player.setAboutWindow([&player] {
        auto about = std::make_unique<TForm2>();
        about->setPlayerWindow(&player);
        return about;
    });
}
