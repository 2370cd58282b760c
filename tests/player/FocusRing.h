#pragma once

#include <QImage>
#include <QList>
#include <QPoint>

// The strip's buttons as a picture of its client area shows them, and the
// focus ring the focused one shows: black on the face just inside the bevel.
namespace FocusRing {

// The left edges of the six buttons that show, in the strip's design pixels.
constexpr int shownButtonLefts[] = {0, 17, 34, 54, 71, 88};
constexpr int buttonSide = 17;
// The ring's top and bottom rows and its left and right columns, within a
// button; no glyph reaches above row 4 or below row 13.
constexpr int ringNear = 2, ringFar = 14;

// The places (0 to 5) of the buttons whose ring shows along its top and
// bottom, corners included, in a picture at `scale` device pixels a design
// pixel.
inline QList<int> ringedButtons(const QImage& strip, int scale = 1) {
    QList<int> ringed;
    for (int place = 0; place < 6; ++place) {
        bool all = true;
        for (const int y : {ringNear, ringFar})
            for (const int x : {ringNear, buttonSide / 2, ringFar}) {
                const QPoint at = QPoint(shownButtonLefts[place] + x, y) * scale;
                all = all && strip.valid(at) && qGray(strip.pixel(at)) == 0;
            }
        if (all)
            ringed << place;
    }
    return ringed;
}

} // namespace FocusRing
