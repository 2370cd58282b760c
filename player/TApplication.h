#pragma once

#include <QApplication>

// The application object: it carries the program's title.
class TApplication : public QApplication {
    Q_OBJECT

public:
    // The program hands the toolkit its name alone (argc 1): every argument
    // is the player's, and none may turn into a toolkit option.
    TApplication(int& argc, char** argv);

    // The title names the program wherever no window caption does (error
    // reports, the window class the task bar groups by).
    void setTitle(const QString& title);
};
