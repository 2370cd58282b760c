#pragma once

#include <QIcon>

// The program's icon in every size it is drawn in, so that a window manager,
// a task bar or a window switcher never scales up the 32 x 32 art.
QIcon programIcon();
