#pragma once

#include <QIcon>

// The program's icon in the sizes a window manager draws a window's icon in,
// so that it never scales up the 32 x 32 art. Larger sizes come from the
// installed icon theme: each size given here is held as a pixmap and sent
// with every window's _NET_WM_ICON, which costs memory for as long as the
// player runs.
QIcon programIcon();
