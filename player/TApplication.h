#pragma once

#include <QApplication>

// The application object: it carries the program's title and resources.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    // The title names the program wherever no window caption does (error
    // reports, the window class the task bar groups by).
    void setTitle(const QString& title);
};
