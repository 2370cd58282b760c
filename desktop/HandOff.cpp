#include "HandOff.h"

#include "PlayerCommands.h"
#include "PlayerLock.h"
#include "SystemFileName.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

namespace {

const QString serviceName = "org.brimtone.Brimtone";
const QString objectPath = "/org/brimtone/Brimtone";
const QString interfaceName = "org.brimtone.Brimtone.HandOff";
const QString busyError = "org.brimtone.Brimtone.Error.Busy";
const QString expiredError = "org.brimtone.Brimtone.Error.Expired";
const QString connectionName = "brimtone-hand-off";

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a running player may take to answer, and one that is still
// starting to reach its event loop.
constexpr milliseconds answerBound{1000};
constexpr milliseconds startBound{10000};
// For the answer to travel back after the player's last moment to send it.
constexpr milliseconds replyGrace{200};
constexpr milliseconds retryPause{20};

qint64 now() {
    return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count();
}

// The running player has a folder of its own: a relative name is made
// absolute here, on the bytes, links and all, as the caller's shell meant it.
std::optional<std::string> absoluteName(const std::string& name) {
    if (name.empty() || name.front() == '/')
        return name;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error)
        return std::nullopt;
    return folder.native() + "/" + name;
}

// When the process started, in clock ticks since boot: the 22nd field of
// /proc/PID/stat, the 20th after the name, which may hold spaces and ')'.
std::optional<qulonglong> startTicks(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
    bool ok = false;
    const qulonglong ticks = fields.value(19).toULongLong(&ok);
    return ok ? std::optional(ticks) : std::nullopt;
}

// Another start of this very program, not a script or tool that calls.
bool runsThisProgram(qint64 pid) {
    std::error_code error;
    const std::filesystem::path program =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return !error && program == std::filesystem::read_symlink("/proc/self/exe", error) && !error;
}

// When a process started: its clock tick, then its number, as of two in one
// tick the lower one came first.
using StartMark = std::pair<qulonglong, qint64>;

std::optional<StartMark> startOf(qint64 pid) {
    const std::optional<qulonglong> ticks = startTicks(pid);
    return ticks ? std::optional(StartMark{*ticks, pid}) : std::nullopt;
}

bool isError(const QDBusMessage& reply, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (reply.errorName() == QLatin1String(name))
            return true;
    return false;
}

// A connection of the caller's own, closed when done with, so that a
// player started afterwards in this process opens the session bus afresh.
class PrivateConnection {
public:
    PrivateConnection()
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {}
    ~PrivateConnection() { QDBusConnection::disconnectFromBus(connectionName); }
    PrivateConnection(const PrivateConnection&) = delete;
    PrivateConnection& operator=(const PrivateConnection&) = delete;

    QDBusConnection& bus() { return bus_; }

private:
    QDBusConnection bus_;
};

// The name's owner, when it is the lock's holder and runs this program: a
// player, and not whatever else took the name or the lock.
std::optional<QString> playerOnTheBus(QDBusConnection& bus, const PlayerLock& lock,
                                      bool& nobodyThere) {
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(serviceName);
    nobodyThere = !owner.isValid();
    if (!owner.isValid())
        return std::nullopt;
    const QDBusReply<uint> pid = bus.interface()->servicePid(owner.value());
    const std::optional<long> holder = lock.holder();
    if (!pid.isValid() || !holder || *holder != qint64(pid.value()) || !runsThisProgram(*holder))
        return std::nullopt;
    return owner.value();
}

// A start of this program that has the lock and has yet to reach the bus.
bool playerIsStarting(const PlayerLock& lock) {
    const std::optional<long> holder = lock.holder();
    return holder && runsThisProgram(*holder) && lock.holderIsStarting();
}

} // namespace

bool HandOff::handOver(const std::optional<std::string>& file, PlayerLock& lock) {
    std::optional<std::string> name;
    if (file && !(name = absoluteName(*file)))
        return false;
    PrivateConnection connection;
    if (!connection.bus().isConnected())
        return false;
    const qint64 firstTry = now();
    for (;;) {
        const bool starting = playerIsStarting(lock);
        const qint64 giveUp = firstTry + (starting ? startBound : answerBound).count();
        bool nobodyThere = false;
        const std::optional<QString> player = playerOnTheBus(connection.bus(), lock, nobodyThere);
        if (player) {
            const qint64 deadline = std::max(now() + answerBound.count(), starting ? giveUp : 0);
            // To the owner it was asked of, so that the answer is that player's.
            QDBusMessage call = QDBusMessage::createMethodCall(*player, objectPath, interfaceName,
                                                               name ? "OpenFile" : "Raise");
            if (name)
                call << QByteArray::fromStdString(*name);
            call << deadline;
            const QDBusMessage reply = connection.bus().call(
                call, QDBus::Block, static_cast<int>(deadline - now() + replyGrace.count()));
            // Both methods answer with no value.
            if (reply.type() == QDBusMessage::ReplyMessage)
                return reply.signature().isEmpty();
            // The player has just ended.
            nobodyThere = isError(reply, {"org.freedesktop.DBus.Error.NameHasNoOwner",
                                          "org.freedesktop.DBus.Error.ServiceUnknown"});
        }
        lock.retake();
        // The lock's holder is not on the bus yet, or has just ended; or it is
        // no player, or another process has the name: this start runs alone.
        if (!nobodyThere || lock.state() != PlayerLock::State::HeldByAnother || now() > giveUp)
            return false;
        std::this_thread::sleep_for(retryPause);
    }
}

HandOffService::HandOffService(PlayerLock& lock, QDBusConnection bus, bool startedWithFile,
                               QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus)) {
    if (startedWithFile)
        latestStart_ = startOf(QCoreApplication::applicationPid());
    if (lock.state() != PlayerLock::State::Held)
        return;
    if (!bus_.isConnected()) {
        lock.release();
        return;
    }
    if (!bus_.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots)) {
        qDebug("Cannot offer the hand-off: %s", qPrintable(bus_.lastError().message()));
        return;
    }
    registered_ = bus_.registerService(serviceName);
    if (!registered_) {
        qDebug("Cannot take %s: %s", qPrintable(serviceName),
               qPrintable(bus_.lastError().message()));
        bus_.unregisterObject(objectPath);
    }
}

HandOffService::~HandOffService() {
    if (!registered_)
        return;
    bus_.unregisterService(serviceName);
    bus_.unregisterObject(objectPath);
}

void HandOffService::attach(PlayerCommands& player) {
    player_ = &player;
}

// Answered at once; the file opens once the answer is out, as a handler of
// its own, since the open may show a message box.
void HandOffService::OpenFile(const QByteArray& name, qint64 deadline) {
    if (expired(deadline))
        return;
    // Of starts at the same moment the file of the one started last plays,
    // in whatever order they came to the session: an older file is taken
    // and dropped.
    if (!startedLatest()) {
        QMetaObject::invokeMethod(this, &HandOffService::bringToFront, Qt::QueuedConnection);
        return;
    }
    const QString fileName = fileNameFromSystem(name);
    // The file the player asks for at its start.
    if (player_ && player_->answerStartUpDialog(fileName))
        return;
    if (!player_ || !player_->takesCommands()) {
        sendErrorReply(busyError, "The player is waiting for an answer from its user");
        return;
    }
    play(fileName);
}

void HandOffService::play(const QString& fileName) {
    QMetaObject::invokeMethod(
        this,
        [this, fileName] {
            bringToFront();
            if (player_)
                player_->openFile(fileName);
        },
        Qt::QueuedConnection);
}

void HandOffService::Raise(qint64 deadline) {
    if (!expired(deadline))
        QMetaObject::invokeMethod(this, &HandOffService::bringToFront, Qt::QueuedConnection);
}

// Only starts of this program count: a script that calls plays its file.
bool HandOffService::startedLatest() {
    const QDBusReply<uint> caller = bus_.interface()->servicePid(message().service());
    if (!caller.isValid() || !runsThisProgram(caller.value()))
        return true;
    const std::optional<StartMark> start = startOf(caller.value());
    if (!start || (latestStart_ && *start < *latestStart_))
        return false;
    latestStart_ = start;
    return true;
}

// The sender has given up and runs as a player of its own by now.
bool HandOffService::expired(qint64 deadline) {
    if (now() <= deadline)
        return false;
    sendErrorReply(expiredError, "The caller no longer waits");
    return true;
}

void HandOffService::bringToFront() {
    if (player_)
        player_->bringToFront();
}
