#pragma once

#include <QPixmap>

class QPalette;
class QStyle;

// A picture of the player's button strip as it looks while a sound plays: Play enabled, Stop
// greyed, Rewind, the gap in dark blue, the framed-mode button, Minimize and Exit. Each button
// is a raised face with its glyph, the very glyphs the player's buttons carry.
QPixmap drawPlayingStrip(const QStyle& style, const QPalette& palette);
