#include "StripPicture.h"

#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionButton>
#include <array>

namespace {

constexpr int buttonSide = 17;
constexpr int gapWidth = 3;
constexpr QSize glyphSize(14, 13);
const QColor gapColour(0x00, 0x00, 0x80);

struct StripButton {
    const char* glyph;
    bool enabled;
};

// Left to right; the gap follows the third button.
constexpr std::array<StripButton, 6> playingStrip{{
    {":/glyphs/PlayBtn.xpm", true},
    {":/glyphs/StopBtn.xpm", false},
    {":/glyphs/RewBtn.xpm", true},
    {":/glyphs/Mode1Btn.xpm", true},
    {":/glyphs/MinimBtn.xpm", true},
    {":/glyphs/ExitBtn.xpm", true},
}};
constexpr std::size_t buttonsBeforeGap = 3;

// A glyph picture holds the enabled image on the left and the greyed one on the right; the
// colour of its bottom-left pixel stands for transparent.
QImage glyphImage(const char* resource, bool enabled) {
    const QImage picture =
        QImage(QString::fromLatin1(resource)).convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull())
        return {};
    const QRgb transparentColour = picture.pixel(0, picture.height() - 1);
    QImage half = picture.copy(QRect(QPoint(enabled ? 0 : glyphSize.width(), 0), glyphSize));
    for (int y = 0; y < half.height(); ++y)
        for (int x = 0; x < half.width(); ++x)
            if (half.pixel(x, y) == transparentColour)
                half.setPixel(x, y, qRgba(0, 0, 0, 0));
    return half;
}

void drawButton(QPainter& painter, const QStyle& style, const QPalette& palette, QPoint topLeft,
                const StripButton& button) {
    QStyleOptionButton face;
    face.rect = QRect(topLeft, QSize(buttonSide, buttonSide));
    // The whole square is the button's, also where the style rounds its corners off.
    painter.fillRect(face.rect, palette.color(QPalette::Button));
    face.palette = palette;
    face.state = QStyle::State_Raised;
    if (button.enabled)
        face.state |= QStyle::State_Enabled;
    style.drawControl(QStyle::CE_PushButtonBevel, &face, &painter);
    const QPoint glyphOffset((buttonSide - glyphSize.width()) / 2,
                             (buttonSide - glyphSize.height()) / 2);
    painter.drawImage(topLeft + glyphOffset, glyphImage(button.glyph, button.enabled));
}

} // namespace

QPixmap drawPlayingStrip(const QStyle& style, const QPalette& palette) {
    QPixmap strip(int(playingStrip.size()) * buttonSide + gapWidth, buttonSide);
    strip.fill(gapColour);
    QPainter painter(&strip);
    int left = 0;
    for (std::size_t i = 0; i < playingStrip.size(); ++i) {
        if (i == buttonsBeforeGap)
            left += gapWidth;
        drawButton(painter, style, palette, QPoint(left, 0), playingStrip[i]);
        left += buttonSide;
    }
    return strip;
}
