#include "TApplication.h"

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv) {}

// The application name rather than the display name: Qt appends a display
// name to every window caption, and the strip's caption is its own.
void TApplication::setTitle(const QString& title) {
    setApplicationName(title);
}
