#pragma once

#include "ProgramEnvironment.h"
#include "PulseTestServer.h"
#include "SoundFiles.h"
#include "XSession.h"

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// What every test of the real program on a desktop of its own starts from: an
// X server with a window manager and a sound server, the X tools against it,
// a sink that records what plays, a folder for the test's files and the
// program's process with its strip's window. A suite derives from it (with
// Q_OBJECT of its own), checks desktopError() in its initTestCase and kills
// player_ in its cleanup. Needs BRIMTONE_BINARY, the program's path.
class DesktopSuite : public QObject {
protected:
    // Empty when all of it is ready; what is not otherwise.
    QString desktopError() const {
        if (const QString desktop = desktop_.error(); !desktop.isEmpty())
            return desktop;
        if (!capture_.isReady())
            return capture_.error();
        return dir_.isValid() ? QString() : "no folder for the test's files";
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    // The program's environment on this desktop, which a suite adds to.
    QProcessEnvironment playerEnvironment() const {
        return programEnvironment(desktop_.xserver.environment());
    }
    // Starts the program in the folder, where a relative name points; true
    // once it runs.
    bool runPlayer(const QStringList& arguments, const QProcessEnvironment& environment) {
        return startProgram(player_, BRIMTONE_BINARY, arguments, environment, dir_.path());
    }
    // True once the strip shows, within `timeoutMs`; strip_ is its window.
    bool waitForStrip(int timeoutMs) {
        strip_ = x_.waitForWindow("Brimtone", timeoutMs);
        return !strip_.isEmpty();
    }

    XDesktop desktop_;
    XTools x_{desktop_.xserver};
    SinkCapture capture_{desktop_.sound, "s16le", soundRate, 2};
    QTemporaryDir dir_;
    QProcess player_;
    QString strip_;
};
