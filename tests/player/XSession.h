#pragma once

#include "PulseTestServer.h"

#include <QColor>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>

// A private X server (Xvfb) for one test process, on the first free display.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool isRunning() const { return !display_.isEmpty(); }
    QString error() const { return error_; }
    QString display() const { return display_; }
    // For a test that stalls the server, as a busy one would stall.
    qint64 processId() const { return process_.processId(); }
    // This process's environment aimed at this server and at X alone.
    QProcessEnvironment environment() const;

private:
    QProcess process_;
    QString display_;
    QString error_;
};

// A window manager on an X server, for frames, stacking and focus as a
// desktop has them: openbox unless told which, with its stock settings.
// `environment` holds what it needs beyond the server's (a session bus, a
// home and runtime folder of its own).
class WindowManager {
public:
    explicit WindowManager(const XvfbServer& server,
                           const QStringList& command = {"openbox", "--sm-disable"},
                           const QProcessEnvironment& environment = {});
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool isRunning() const { return running_; }
    QString error() const { return error_; }

private:
    QProcess process_;
    bool running_ = false;
    QString error_;
};

// The X client tools, run against one server.
class XTools {
public:
    explicit XTools(const XvfbServer& server)
        : environment_(server.environment()) {}

    // Standard output of a tool, or nothing when it failed.
    std::optional<QString> run(const QString& program, const QStringList& arguments) const;

    // The viewable top-level window of that exact name, or an empty string.
    QString findWindow(const QString& name) const;
    // The same once it shows, or an empty string after `timeoutMs`.
    QString waitForWindow(const QString& name, int timeoutMs) const;
    // The same for a window the window manager leaves alone, such as a popup menu.
    QString findUnmanagedWindow(const QString& name) const;
    // The window's client area in screen coordinates.
    std::optional<QRect> geometry(const QString& window) const;
    // The value of a window property as xprop prints it after "=", or an empty string.
    QString property(const QString& window, const QString& name) const;
    // The colour of one pixel of the window as it shows on the screen.
    std::optional<QRgb> pixel(const QString& window, const QPoint& at) const;
    bool click(const QString& window, const QPoint& at, int button = 1) const;
    bool typeText(const QString& text) const;
    bool pressKey(const QString& key) const;
    // The whole screen as a PNG file.
    bool screenshot(const QString& path) const;

    // What the last tool that failed said.
    QString lastError() const { return lastError_; }

private:
    QProcessEnvironment environment_;
    mutable QString lastError_;
};

// An X server with a window manager of stock settings and a sound server:
// what an end-to-end test runs the program in.
struct XDesktop {
    // Empty when all of it runs; what does not otherwise.
    QString error() const;

    XvfbServer xserver;
    WindowManager windowManager{xserver};
    PulseTestServer sound;
};

// Starts a program with these arguments and environment, its output going to
// this process's, in `folder` when one is given; true once it runs.
bool startProgram(QProcess& process, const QString& program, const QStringList& arguments,
                  const QProcessEnvironment& environment, const QString& folder = {});
// Ends a process as a session ends it: asks it first, then kills it.
void stopProcess(QProcess& process);
// Kills a process that still runs, as a case's clean-up does.
void killProcess(QProcess& process);
