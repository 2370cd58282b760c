#include "TApplication.h"

#include "MessageBoxes.h"

TApplication::TApplication(int& argc, char** argv, Prompter& prompter)
    : QApplication(argc, argv)
    , prompter_(prompter) {
    Q_INIT_RESOURCE(brimtone);
}

// The application name rather than the display name: Qt appends a display
// name to every window caption, and the strip's caption is its own.
void TApplication::setTitle(const QString& title) {
    setApplicationName(title);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(prompter_, activeWindow(), error);
        return false;
    }
}
