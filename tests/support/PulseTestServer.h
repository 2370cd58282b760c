#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// A private PulseAudio server for one test process, in its own runtime
// folder, reached through PULSE_SERVER. It has a null sink by default, so
// every stream has somewhere to go; a SinkCapture adds a sink that records.
class PulseTestServer {
public:
    PulseTestServer();
    ~PulseTestServer();
    PulseTestServer(const PulseTestServer&) = delete;
    PulseTestServer& operator=(const PulseTestServer&) = delete;

    bool isRunning() const;
    QString error() const { return error_; }
    QString folder() const { return dir_.path(); }

    bool start();
    // Ends the server at once, as a crash would.
    void kill();

    // Runs pactl against this server; returns its standard output, or a null
    // string when it failed.
    QString pactl(const QStringList& args) const;

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    QString error_;
};

// A pipe sink with the given sample format that keeps every byte the server
// plays into it. While it lives it is the default sink of this process.
class SinkCapture {
public:
    SinkCapture(PulseTestServer& server, const QString& format, int rate, int channels);
    ~SinkCapture();
    SinkCapture(const SinkCapture&) = delete;
    SinkCapture& operator=(const SinkCapture&) = delete;

    bool isReady() const { return !moduleIndex_.isEmpty(); }
    int frameBytes() const { return frameBytes_; }
    QByteArray bytes() const;
    // The captured bytes without the frames that are the format's silence,
    // which the sink writes whenever nothing plays.
    QByteArray soundBytes() const;
    void clear();

private:
    void readLoop();

    PulseTestServer& server_;
    QString fifoPath_;
    QString moduleIndex_;
    QByteArray silenceFrame_;
    int frameBytes_ = 0;
    int fd_ = -1;
    std::atomic<bool> running_{true};
    mutable std::mutex mutex_;
    QByteArray captured_;
    std::thread reader_;
};
