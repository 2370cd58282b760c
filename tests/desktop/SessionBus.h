#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <optional>

// A private D-Bus session bus (dbus-daemon) for one test process. While it
// runs, this process's DBUS_SESSION_BUS_ADDRESS names it, so programs started
// from here find it.
class SessionBus {
public:
    // Whether the bus starts the services installed on this machine when they
    // are first asked for, as a desktop session's bus does, or none at all,
    // as in a session where none of them is installed.
    enum class Services { Installed, None };

    explicit SessionBus(Services services = Services::Installed);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool isRunning() const { return !address_.isEmpty(); }
    QString error() const { return error_; }
    QString address() const { return address_; }

    // A connection of this process of its own, under that name.
    QDBusConnection connect(const QString& name) const;

private:
    QTemporaryFile configuration_;
    QProcess daemon_;
    QString address_;
    QString error_;
};

// The other side of a conversation with a service of this process. Every call
// waits with the event loop running, so the service can answer it.
class BusClient {
public:
    explicit BusClient(QDBusConnection connection)
        : connection_(std::move(connection)) {}

    // The reply (or error) of a method call.
    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& arguments = {}) const;
    // A property's value, or nothing when it could not be read.
    std::optional<QVariant> property(const QString& service, const QString& path,
                                     const QString& interface, const QString& name) const;
    bool hasService(const QString& service) const;

    // Runs dbus-send, another process, against the bus; its standard output,
    // or nothing when it failed.
    static std::optional<QString> dbusSend(const QStringList& arguments, QString* errors = nullptr);

private:
    QDBusConnection connection_;
};
