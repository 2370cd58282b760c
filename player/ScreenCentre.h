#pragma once

class QScreen;
class QWidget;

// Moves a top-level window, its frame as far as it is known, to the centre of
// the screen. Called from the window's showEvent, it is placed before the
// window manager first sees it, so that it does not place the window itself
// (over its parent, or wherever it likes).
void centreOnScreen(QWidget& window, const QScreen& screen);
