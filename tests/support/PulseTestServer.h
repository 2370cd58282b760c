#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
    // Counts the server processes started so far; modules belong to one.
    int starts() const { return starts_; }

    // Starts the server unless it runs already; true once it answers.
    bool start();
    // Ends the server at once, as a crash would.
    void kill();
    // Stops the server without closing its connections, as a hung server
    // would, and lets it go on.
    void freeze();
    void thaw();

    // Runs pactl against this server; returns its standard output, or a null
    // string when it failed.
    QString pactl(const QStringList& args) const;
    // A field of the first stream pactl lists, as it prints it ("Corked",
    // "Buffer Latency", ...); empty when there is none.
    QString sinkInputField(const QString& field) const;
    // Suspends the default sink, as a user does: its streams are made but do
    // not play until it is resumed. True once the sink is as asked.
    bool suspendDefaultSink(bool suspended) const;
    // Sets the volume of the stream playing, as the desktop's sound settings
    // do; its "Volume" field then, or empty when no stream plays.
    QString setStreamVolume(const QString& volume) const;

private:
    bool answers() const;
    static QString runPactl(const QStringList& args, QProcess::ProcessChannelMode errors);

    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    QString error_;
    int starts_ = 0;
};

// A pipe sink with the given sample format (and channel map, in pactl's
// notation, when the default map of the channel count does not fit) that
// keeps every byte the server plays into it. While it lives it is the default
// sink of this process.
class SinkCapture {
public:
    // How the sink keeps time. By the system clock, the server sets its
    // latency to suit its streams, as it does for a sound card it drives by
    // its timer. Paced by this reader, which takes the sound at its rate as a
    // sound card the server does not drive by its timer would, the sink's
    // latency is its own.
    enum class Clock { System, Reader };

    SinkCapture(PulseTestServer& server, const QString& format, int rate, int channels,
                const QString& channelMap = {}, Clock clock = Clock::System);
    ~SinkCapture();
    SinkCapture(const SinkCapture&) = delete;
    SinkCapture& operator=(const SinkCapture&) = delete;

    bool isReady() const { return !moduleIndex_.isEmpty(); }
    QString error() const { return error_; }
    int frameBytes() const { return frameBytes_; }
    QByteArray bytes() const;
    // The captured bytes without the frames that are the format's silence,
    // which the sink writes whenever nothing plays.
    QByteArray soundBytes() const;
    // The same filter for bytes from elsewhere in this sink's format.
    QByteArray withoutSilence(const QByteArray& frames) const;
    // Returns once everything the sink has written so far is in bytes().
    bool flush();
    void clear();

private:
    void readLoop();
    // Reads until the FIFO is empty for the moment or `most` bytes are read;
    // returns the bytes read.
    std::int64_t readAvailable(std::int64_t most);
    // The bytes the sink has played at its rate since `start`.
    std::int64_t dueSince(std::chrono::steady_clock::time_point start) const;

    PulseTestServer& server_;
    QString fifoPath_;
    QString moduleIndex_;
    QByteArray sinkName_;
    int serverStart_ = 0;
    QString error_;
    QByteArray silenceFrame_;
    int frameBytes_ = 0;
    int rate_ = 0;
    Clock clock_ = Clock::System;
    int fd_ = -1;
    std::atomic<bool> running_{true};
    mutable std::mutex mutex_;
    std::condition_variable flushed_;
    std::uint64_t flushRequests_ = 0;
    std::uint64_t flushesDone_ = 0;
    QByteArray captured_;
    std::thread reader_;
};
