#include "StripPicture.h"

#include "StripLayout.h"
#include "TBitBtn.h"

#include <QWidget>

namespace {

// The picture is of the compact strip, which shows the button to the framed
// mode, with Stop greyed and the rest enabled.
bool showsInPicture(const StripLayout::Button& button) {
    return QLatin1String(button.name) != QLatin1String("Mode2Btn");
}

bool enabledInPicture(const StripLayout::Button& button) {
    return QLatin1String(button.name) != QLatin1String("StopBtn");
}

} // namespace

QPixmap drawPlayingStrip() {
    constexpr int side = StripLayout::buttonSide;
    QWidget strip;
    strip.setFixedSize(StripLayout::stripWidth(side), side);
    QPalette colours = strip.palette();
    colours.setColor(QPalette::Window, StripLayout::pictureGapColour);
    strip.setPalette(colours);
    strip.setAutoFillBackground(true);
    const auto left = StripLayout::lefts(side);
    for (const StripLayout::Button& place : StripLayout::buttons) {
        if (!showsInPicture(place))
            continue;
        auto* button = new TBitBtn(&strip);
        button->setGlyph(QPixmap(StripLayout::glyphOf(place)));
        button->setGeometry(left[place.place], 0, side, side);
        button->setEnabled(enabledInPicture(place));
    }
    return strip.grab();
}
