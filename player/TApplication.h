#pragma once

#include <QApplication>

class Prompter;

// The application object. An exception that escapes an event handler ends
// that handler only: it is shown by the general error report and the program
// goes on.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv, Prompter& prompter);

    // The title names the program wherever no window caption does (error
    // reports, the window class the task bar groups by).
    void setTitle(const QString& title);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    Prompter& prompter_;
};
