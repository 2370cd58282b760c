// Times how the player answers while Save As copies a file whose every read
// waits: the window thread's lateness on a timer, as the strip would answer
// a click, and a read of the media controls' PlaybackStatus from another
// connection on the session bus. Run offscreen, on a session bus, with the
// ReadStall library preloaded; prints one line: the copy's time in ms, the
// number of bus reads, then the median and the worst of each, in ms.
//
//   saveas_stall_probe FILE.wav TARGET.wav STALL_MS
#include "MprisService.h"
#include "Prompter.h"
#include "ReadStallControl.h"
#include "TApplication.h"
#include "TMediaPlayer.h"
#include "brimtone.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Answers the save dialog with the target and, once the device has let go of
// the file, makes every read of the file wait.
class StallingPrompter : public Prompter {
public:
    StallingPrompter(QString source, QString target, long stallMs)
        : source_(std::move(source))
        , target_(std::move(target))
        , stallMs_(stallMs) {}

    MessageAnswer showMessage(QWidget*, const MessageRequest& request) override {
        std::fprintf(stderr, "saveas_stall_probe: %s\n", qPrintable(request.text));
        return MessageAnswer::Ok;
    }
    std::optional<QString> askFileName(QWidget*, const FileRequest&) override {
        stall_.delay(QFile::encodeName(source_).constData(), stallMs_);
        return target_;
    }
    // Nothing else answers the probe's dialog.
    bool answerFileDialog(const QString&) override { return false; }

    const ReadStallControl stall_;

private:
    QString source_;
    QString target_;
    long stallMs_;
};

struct Summary {
    double median = 0, worst = 0;
};

Summary summaryOf(std::vector<double> values) {
    if (values.empty())
        return {-1, -1};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: LD_PRELOAD=libbench_readstall.so %s FILE.wav TARGET.wav "
                     "STALL_MS\n",
                     argv[0]);
        return 2;
    }
    int toolkitArgc = 1;
    TApplication application(toolkitArgc, argv);
    application.setTitle("Brimtone 1.0");
    StallingPrompter prompter(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                              std::atol(argv[3]));
    if (!prompter.stall_.loaded()) {
        std::fprintf(stderr, "saveas_stall_probe: ReadStall is not preloaded\n");
        return 2;
    }
    TForm1 form(prompter, {"brimtone", QString::fromLocal8Bit(argv[1])});
    MprisService mpris(form, *form.MediaPlayer1, QDBusConnection::sessionBus());
    if (mpris.serviceName().isEmpty()) {
        std::fprintf(stderr, "saveas_stall_probe: no session bus\n");
        return 2;
    }

    // The bus reads come from a thread of their own, on a connection of its own,
    // so that they wait for the window thread's answer as another program does.
    std::atomic<bool> copying{false};
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::vector<double> busMs;
    std::thread reader([&] {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "probe");
        QDBusMessage get =
            QDBusMessage::createMethodCall(mpris.serviceName(), "/org/mpris/MediaPlayer2",
                                           "org.freedesktop.DBus.Properties", "Get");
        get << QString("org.mpris.MediaPlayer2.Player") << QString("PlaybackStatus");
        while (!done) {
            // A read asked during the copy counts, whenever its answer comes.
            if (copying) {
                QElapsedTimer clock;
                clock.start();
                const QDBusMessage reply = bus.call(get, QDBus::Block, 30000);
                const double ms = clock.nsecsElapsed() / 1e6;
                if (reply.type() == QDBusMessage::ReplyMessage) {
                    const std::lock_guard lock(mutex);
                    busMs.push_back(ms);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        QDBusConnection::disconnectFromBus("probe");
    });

    // A timer due every 20 ms: how late it comes is how long a click waits.
    std::vector<double> lateMs;
    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (copying && sinceTick.isValid())
            lateMs.push_back(std::max(0.0, sinceTick.nsecsElapsed() / 1e6 - 20));
        sinceTick.start();
    });
    tick.start(20);

    QElapsedTimer copyClock;
    QTimer::singleShot(500, &form, [&] {
        copying = true;
        copyClock.start();
        form.SaveAs1->trigger();
        copying = false;
        QApplication::quit();
    });
    QApplication::exec();
    const double copyMs = copyClock.nsecsElapsed() / 1e6;
    done = true;
    reader.join();

    const Summary bus = summaryOf(busMs);
    const Summary late = summaryOf(lateMs);
    std::printf("%.0f %zu %.3f %.3f %.3f %.3f\n", copyMs, busMs.size(), bus.median, bus.worst,
                late.median, late.worst);
    return 0;
}
