// The real program on a desktop that offers its file dialogs through the XDG
// desktop portal (xdg-desktop-portal with its GTK backend, as GNOME has it):
// Open... and Save As... show the portal's dialog, not Qt's built-in one,
// the names chosen in it are used, and nothing is kept between runs. On a
// desktop without the portal, Qt's platform theme gives the desktop's dialog
// (GTK's, on Xfce) in the program itself.
#include "DesktopSuite.h"
#include "SessionBus.h"

#include <QDBusMetaType>
#include <QDirIterator>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

namespace {

constexpr int timeoutMs = 20000;
const QString portalDialogClass = "\"xdg-desktop-portal-gtk\", \"Xdg-desktop-portal-gtk\"";
// GTK's own name for the role of its file chooser's window.
const QString gtkDialogRole = "\"GtkFileChooserDialog\"";
const QPoint gap(52, 8);
const QPoint playTriangle(7, 8);

} // namespace

class TestPortal : public DesktopSuite {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void saveAsThroughTheDesktopsDialog_data();
    void saveAsThroughTheDesktopsDialog();
    void openThroughThePortal();
    void startUpDialogAnsweredByALaterStart();

private:
    bool startPlayer(const QString& sound, const QProcessEnvironment& environment);
    // Picks the menu's item with the keyboard, as many steps down from the top.
    bool chooseFromMenu(int downs);
    // The file dialog of that caption, once it shows.
    QString dialogNamed(const QString& caption);
    QStringList settingsFilesOfQt() const;

    // Goes after the bus, whose services write into it until they end.
    QTemporaryDir home_;
    SessionBus bus_;
    QProcessEnvironment environment_;
};

void TestPortal::initTestCase() {
    const QString error = desktopError();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(bus_.isRunning(), qPrintable(bus_.error()));
    QVERIFY(home_.isValid());
    if (!QFile::exists("/usr/libexec/xdg-desktop-portal-gtk"))
        QFAIL("the portal is missing (Debian packages xdg-desktop-portal, xdg-desktop-portal-gtk)");

    // A GNOME session's environment, with a home of its own.
    environment_ = playerEnvironment();
    environment_.insert("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    environment_.insert("XDG_CURRENT_DESKTOP", "GNOME");
    environment_.insert("HOME", home_.path());
    // The desktop's own settings stay in memory, not in that home.
    environment_.insert("GSETTINGS_BACKEND", "memory");
    for (const char* folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString place = home_.filePath(folder);
        QVERIFY(QDir().mkpath(place));
        environment_.insert(folder, place);
    }
    const QString runtime = home_.filePath("runtime");
    QVERIFY(QDir().mkdir(runtime) &&
            QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner));
    environment_.insert("XDG_RUNTIME_DIR", runtime);

    // The portal and its backend are started by the bus when first asked, as
    // a session's are; they run in the session's environment.
    QDBusConnection connection = bus_.connect("portal-test");
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QMap<QString, QString> activation;
    for (const QString& name : environment_.keys())
        activation.insert(name, environment_.value(name));
    QDBusMessage update =
        QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "UpdateActivationEnvironment");
    update << QVariant::fromValue(activation);
    const QDBusMessage updated = connection.call(update);
    QVERIFY2(updated.type() == QDBusMessage::ReplyMessage, qPrintable(updated.errorMessage()));
}

void TestPortal::cleanup() {
    killProcess(player_);
}

bool TestPortal::startPlayer(const QString& sound, const QProcessEnvironment& environment) {
    return runPlayer({sound}, environment) && waitForStrip(timeoutMs);
}

bool TestPortal::chooseFromMenu(int downs) {
    if (!x_.click(strip_, gap, 3) ||
        !QTest::qWaitFor([this] { return !x_.findUnmanagedWindow("Brimtone 1.0").isEmpty(); },
                         timeoutMs))
        return false;
    for (int down = 0; down < downs; ++down)
        if (!x_.pressKey("Down"))
            return false;
    return x_.pressKey("Return");
}

QString TestPortal::dialogNamed(const QString& caption) {
    QString window;
    if (!QTest::qWaitFor([&] { return !(window = x_.findWindow(caption)).isEmpty(); }, timeoutMs))
        return {};
    return window;
}

QStringList TestPortal::settingsFilesOfQt() const {
    QStringList found;
    QDirIterator files(home_.path(), {"QtProject*", "brimtone*"}, QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        found << files.next();
    return found;
}

void TestPortal::saveAsThroughTheDesktopsDialog_data() {
    QTest::addColumn<bool>("portal");
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("typed");

    QTest::newRow("the portal's, on GNOME") << true << "GNOME"
                                            << "WM_CLASS" << portalDialogClass << "portal copy";
    QTest::newRow("Qt's GTK theme's, on Xfce without the portal")
        << false << "XFCE"
        << "WM_WINDOW_ROLE" << gtkDialogRole << "theme copy";
}

// Save As... shows the desktop's dialog: the portal's where the session bus
// offers it, otherwise GTK's through Qt's GTK theme in the program itself. A
// name typed in it without an extension gets ".WAV" and the copy is written
// there.
void TestPortal::saveAsThroughTheDesktopsDialog() {
    QFETCH(bool, portal);
    QFETCH(QString, desktop);
    QFETCH(QString, property);
    QFETCH(QString, value);
    QFETCH(QString, typed);
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                       "/platformthemes/libqgtk3.so"))
        QFAIL("Qt's GTK theme is missing (Debian package qt6-gtk-platformtheme)");
    QProcessEnvironment environment = environment_;
    environment.insert("XDG_CURRENT_DESKTOP", desktop);
    std::optional<SessionBus> withoutPortal;
    if (!portal) {
        withoutPortal.emplace(SessionBus::Services::None);
        QVERIFY2(withoutPortal->isRunning(), qPrintable(withoutPortal->error()));
        environment.insert("DBUS_SESSION_BUS_ADDRESS", withoutPortal->address());
    }
    const WavFixture sound = writeSound(path("long.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(startPlayer(path("long.wav"), environment));

    QVERIFY2(chooseFromMenu(2), qPrintable(x_.lastError()));
    const QString dialog = dialogNamed("Save As");
    QVERIFY2(!dialog.isEmpty(), "no dialog named Save As");
    QCOMPARE(x_.property(dialog, property), value);
    QVERIFY(x_.pressKey("ctrl+a") && x_.typeText(typed) && x_.pressKey("Return"));

    QFile source(path("long.wav")), copy(path(typed + ".WAV"));
    QTRY_VERIFY_WITH_TIMEOUT(copy.exists() && copy.size() == source.size(), timeoutMs);
    QVERIFY(source.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
    QVERIFY(copy.readAll() == source.readAll());
    QCOMPARE(settingsFilesOfQt(), QStringList());
}

// Open... shows the portal's dialog and plays the file chosen in it.
void TestPortal::openThroughThePortal() {
    const WavFixture first = writeSound(path("first.wav"), 30);
    QVERIFY2(first.ok(), qPrintable(first.error));
    const WavFixture other = writeSound(path("other.wav"), 30);
    QVERIFY2(other.ok(), qPrintable(other.error));
    QVERIFY(startPlayer(path("first.wav"), environment_));

    QVERIFY2(chooseFromMenu(1), qPrintable(x_.lastError()));
    const QString dialog = dialogNamed("Open");
    QVERIFY2(!dialog.isEmpty(), "no dialog named Open");
    QCOMPARE(x_.property(dialog, "WM_CLASS"), portalDialogClass);
    QTRY_COMPARE_WITH_TIMEOUT(x_.pixel(strip_, playTriangle), std::optional<QRgb>(qRgb(0, 0, 0)),
                              timeoutMs);
    QVERIFY(x_.pressKey("ctrl+l") && x_.typeText(path("other.wav")));
    // The dialog looks the typed name up before it takes Return; until then
    // it ignores the key, so press it until the dialog goes.
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (x_.findWindow("Open").isEmpty())
                return true;
            x_.pressKey("Return");
            return QTest::qWaitFor([&] { return x_.findWindow("Open").isEmpty(); }, 1000);
        },
        timeoutMs));

    // Playing the other file: Play greyed again.
    QTRY_COMPARE_WITH_TIMEOUT(x_.pixel(strip_, playTriangle),
                              std::optional<QRgb>(qRgb(128, 128, 128)), timeoutMs);
    QCOMPARE(settingsFilesOfQt(), QStringList());
}

// Started without a file, the player asks in the portal's dialog; a later
// start's file answers it: the dialog goes, and the file plays in the strip.
void TestPortal::startUpDialogAnsweredByALaterStart() {
    const WavFixture sound = writeSound(path("later.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(startProgram(player_, BRIMTONE_BINARY, {}, environment_, dir_.path()));
    const QString dialog = dialogNamed("Open");
    QVERIFY2(!dialog.isEmpty(), "no dialog named Open");
    QCOMPARE(x_.property(dialog, "WM_CLASS"), portalDialogClass);

    QProcess later;
    QVERIFY(startProgram(later, BRIMTONE_BINARY, {"later.wav"}, environment_, dir_.path()));
    QVERIFY(later.waitForFinished(timeoutMs));
    QCOMPARE(later.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(x_.findWindow("Open").isEmpty(), timeoutMs);
    strip_ = x_.waitForWindow("Brimtone", timeoutMs);
    QVERIFY(!strip_.isEmpty());
    // Playing: Play greyed.
    QTRY_COMPARE_WITH_TIMEOUT(x_.pixel(strip_, playTriangle),
                              std::optional<QRgb>(qRgb(128, 128, 128)), timeoutMs);
    QVERIFY(x_.findWindow("Information").isEmpty());
}

QTEST_GUILESS_MAIN(TestPortal)

#include "tst_portal.moc"
