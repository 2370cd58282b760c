#include "PulseTestServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <pulse/sample.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int startTimeoutMs = 10000;

QString socketPath(const QString& folder) { return folder + "/native"; }

} // namespace

PulseTestServer::PulseTestServer() {
    if (!dir_.isValid()) {
        error_ = "cannot make a temporary folder";
        return;
    }
    QFile::remove(socketPath(folder()));
    start();
}

PulseTestServer::~PulseTestServer() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5000))
            kill();
    }
}

bool PulseTestServer::isRunning() const {
    return process_ && process_->state() == QProcess::Running;
}

bool PulseTestServer::start() {
    const QString runtime = folder() + "/runtime";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
    QFile::remove(socketPath(folder()));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("HOME", folder());
    env.remove("PULSE_SERVER");
    env.remove("PULSE_SINK");
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(env);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->start("pulseaudio",
                    {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                     "--log-level=error", "--disallow-module-loading=no",
                     "-L", "module-native-protocol-unix auth-anonymous=1 socket=" +
                               socketPath(folder()),
                     "-L", "module-null-sink sink_name=silent"});
    if (!process_->waitForStarted(startTimeoutMs)) {
        error_ = "pulseaudio did not start: " + process_->errorString();
        return false;
    }
    qputenv("PULSE_SERVER", ("unix:" + socketPath(folder())).toLocal8Bit());
    qunsetenv("PULSE_SINK");
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired()) {
        if (!isRunning()) {
            error_ = "pulseaudio ended at start";
            return false;
        }
        if (!pactl({"info"}).isNull())
            return true;
        QThread::msleep(20);
    }
    error_ = "pulseaudio did not answer";
    return false;
}

void PulseTestServer::kill() {
    if (!process_)
        return;
    process_->kill();
    process_->waitForFinished(5000);
}

QString PulseTestServer::pactl(const QStringList& args) const {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start("pactl", args);
    if (!tool.waitForFinished(startTimeoutMs) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

SinkCapture::SinkCapture(PulseTestServer& server, const QString& format, int rate, int channels)
    : server_(server)
    , fifoPath_(server.folder() + QString("/capture-%1.fifo").arg(reinterpret_cast<quintptr>(this))) {
    pa_sample_spec spec{};
    spec.format = pa_parse_sample_format(format.toLatin1().constData());
    spec.rate = static_cast<std::uint32_t>(rate);
    spec.channels = static_cast<std::uint8_t>(channels);
    if (!pa_sample_spec_valid(&spec))
        return;
    frameBytes_ = static_cast<int>(pa_frame_size(&spec));
    silenceFrame_.resize(frameBytes_);
    pa_silence_memory(silenceFrame_.data(), silenceFrame_.size(), &spec);

    const QByteArray fifo = QFile::encodeName(fifoPath_);
    ::unlink(fifo.constData());
    if (::mkfifo(fifo.constData(), 0600) != 0)
        return;
    // Non-blocking, so the open does not wait for the sink to appear.
    fd_ = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return;
    reader_ = std::thread([this] { readLoop(); });

    const QString sinkName = QString("capture%1").arg(reinterpret_cast<quintptr>(this));
    const QString index = server_.pactl(
        {"load-module", "module-pipe-sink", "file=" + fifoPath_, "sink_name=" + sinkName,
         "format=" + format, QString("rate=%1").arg(rate), QString("channels=%1").arg(channels),
         "use_system_clock_for_timing=yes"});
    if (index.isNull())
        return;
    server_.pactl({"set-default-sink", sinkName});
    qputenv("PULSE_SINK", sinkName.toLocal8Bit());
    moduleIndex_ = index.trimmed();
}

SinkCapture::~SinkCapture() {
    if (!moduleIndex_.isEmpty()) {
        qunsetenv("PULSE_SINK");
        server_.pactl({"unload-module", moduleIndex_});
    }
    running_ = false;
    if (reader_.joinable())
        reader_.join();
    if (fd_ >= 0)
        ::close(fd_);
    QFile::remove(fifoPath_);
}

void SinkCapture::readLoop() {
    char chunk[65536];
    while (running_) {
        pollfd watch{fd_, POLLIN, 0};
        if (::poll(&watch, 1, 20) <= 0)
            continue;
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got > 0) {
            const std::lock_guard lock(mutex_);
            captured_.append(chunk, static_cast<qsizetype>(got));
        } else if (got == 0) {
            // No writer at the moment: wait for the sink instead of spinning.
            QThread::msleep(5);
        }
    }
}

QByteArray SinkCapture::bytes() const {
    const std::lock_guard lock(mutex_);
    return captured_;
}

QByteArray SinkCapture::soundBytes() const {
    const QByteArray all = bytes();
    QByteArray sound;
    sound.reserve(all.size());
    for (qsizetype at = 0; at + frameBytes_ <= all.size(); at += frameBytes_) {
        const QByteArrayView frame(all.constData() + at, frameBytes_);
        if (frame != silenceFrame_)
            sound.append(frame);
    }
    return sound;
}

void SinkCapture::clear() {
    const std::lock_guard lock(mutex_);
    captured_.clear();
}
