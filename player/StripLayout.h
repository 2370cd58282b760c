#pragma once

#include <QColor>
#include <QString>
#include <array>

// Where the six buttons of the strip go: three playback buttons, a gap in
// which the window's colour shows, then the mode, Minimize and Exit buttons.
// The player window and the About window's picture of it both lay out by this.
namespace StripLayout {

// The designed size of each button, square.
constexpr int buttonSide = 17;
constexpr int gap = 3;
constexpr int buttonCount = 6;

// The left edges of the six places, for buttons `width` wide.
constexpr std::array<int, buttonCount> lefts(int width) {
    return {0, width, 2 * width, 3 * width + gap, 4 * width + gap, 5 * width + gap};
}

constexpr int stripWidth(int buttonWidth) {
    return buttonCount * buttonWidth + gap;
}

// The seven buttons by their names, each with its place; the two mode
// buttons take turns in one.
struct Button {
    const char* name;
    int place;
};
constexpr std::array<Button, 7> buttons{{{"PlayBtn", 0},
                                         {"StopBtn", 1},
                                         {"RewBtn", 2},
                                         {"Mode1Btn", 3},
                                         {"Mode2Btn", 3},
                                         {"MinimBtn", 4},
                                         {"ExitBtn", 5}}};

// A button's picture in the program's resources.
inline QString glyphOf(const Button& button) {
    return QStringLiteral(":/glyphs/%1.xpm").arg(QLatin1String(button.name));
}

// The gap as the About window's picture of the strip shows it: the dark blue
// of a classic active title bar, whose colour the strip's own gap shows.
inline const QColor pictureGapColour{0x00, 0x00, 0x80};

} // namespace StripLayout
