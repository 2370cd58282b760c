#pragma once

#include <QProcessEnvironment>
#include <QString>

// The environment for a run of the real program: the given one, with a
// sanitizer build told that leaks of system libraries are not the program's.
QProcessEnvironment programEnvironment(QProcessEnvironment environment);

// A session bus address where no bus is, for programs to be kept off any
// bus. It is this test process's own: the player takes one lock per bus
// address, so a fixed address would make the players of suites running side
// by side on the machine find each other's lock and start as a second player.
QString absentSessionBus();
