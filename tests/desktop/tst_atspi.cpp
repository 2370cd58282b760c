// The real program as a screen reader finds it: under its own X server,
// window manager, session bus and accessibility bus (at-spi-bus-launcher, as a
// desktop session starts it), walked with pyatspi, the library screen readers
// are written with.
#include "DesktopSuite.h"
#include "SessionBus.h"

#include <QDBusVariant>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int startTimeoutMs = 15000;
const QString launcher = "/usr/libexec/at-spi-bus-launcher";
const QString python = "/usr/bin/python3";

} // namespace

class TestAtSpi : public DesktopSuite {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void stripAsAFrame();
    void aboutWindow();

private:
    // The tree under the application, one "ROLE: NAME [showing]" line per
    // object, indented by two blanks a level; empty when the walk failed.
    QStringList tree();
    // The lines of the subtree that starts at the line `top`, indentation removed.
    static QStringList subtree(const QStringList& lines, const QString& top);

    SessionBus bus_;
    QTemporaryDir runtime_;
    QProcessEnvironment environment_;
    QProcess accessibilityBus_;
};

void TestAtSpi::initTestCase() {
    const QString error = desktopError();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(bus_.isRunning(), qPrintable(bus_.error()));
    QVERIFY(runtime_.isValid());
    if (!QFile::exists(launcher))
        QFAIL("at-spi-bus-launcher is missing (Debian package at-spi2-core)");

    environment_ = playerEnvironment();
    environment_.insert("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    // The accessibility bus puts its socket here: private to this test.
    environment_.insert("XDG_RUNTIME_DIR", runtime_.path());

    accessibilityBus_.setProcessEnvironment(environment_);
    accessibilityBus_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    accessibilityBus_.start(launcher, {"--launch-immediately"});
    QVERIFY2(accessibilityBus_.waitForStarted(), qPrintable(accessibilityBus_.errorString()));
    QDBusConnection connection = bus_.connect("atspi-test");
    const BusClient client(connection);
    QVERIFY2(QTest::qWaitFor([&] { return client.hasService("org.a11y.Bus"); }, startTimeoutMs),
             "at-spi-bus-launcher did not come up");
    // What a screen reader does when it starts: programs then serve the bus.
    const QDBusMessage enabled =
        client.call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                    {QString("org.a11y.Status"), QString("IsEnabled"),
                     QVariant::fromValue(QDBusVariant(true))});
    QVERIFY2(enabled.type() == QDBusMessage::ReplyMessage, qPrintable(enabled.errorMessage()));

    const WavFixture sound = writeSound(path("long.wav"), 60);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(runPlayer({path("long.wav")}, environment_));
    QVERIFY(waitForStrip(startTimeoutMs));
}

void TestAtSpi::cleanupTestCase() {
    stopProcess(player_);
    stopProcess(accessibilityBus_);
}

QStringList TestAtSpi::tree() {
    QProcess walker;
    walker.setProcessEnvironment(environment_);
    walker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    walker.start(python, {ATSPI_TREE_SCRIPT, "Brimtone 1.0"});
    if (!walker.waitForFinished(startTimeoutMs) || walker.exitCode() != 0)
        return {};
    return QString::fromUtf8(walker.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QStringList TestAtSpi::subtree(const QStringList& lines, const QString& top) {
    QStringList found;
    qsizetype depth = -1;
    for (const QString& line : lines) {
        const qsizetype indent = line.size() - line.trimmed().size();
        if (depth >= 0 && indent <= depth)
            break;
        if (depth < 0 && line.trimmed() == top)
            depth = indent;
        if (depth >= 0)
            found << line.mid(depth);
    }
    return found;
}

// The strip is a frame named after its caption, holding its named buttons.
void TestAtSpi::stripAsAFrame() {
    QStringList lines;
    QTRY_VERIFY_WITH_TIMEOUT(!(lines = tree()).isEmpty(), startTimeoutMs);
    const QStringList expected{
        "frame: Brimtone [showing]",
        "  push button: Play [showing]",
        "  push button: Stop [showing]",
        "  push button: Rewind [showing]",
        "  push button: Framed window [showing]",
        "  push button: Compact window",
        "  push button: Minimize [showing]",
        "  push button: Exit [showing]",
    };
    QCOMPARE(subtree(lines, expected.first()), expected);
}

// Every part of the About window that a screen reader announces has a name.
void TestAtSpi::aboutWindow() {
    QVERIFY(x_.click(strip_, QPoint(52, 8), 3));
    QTRY_VERIFY_WITH_TIMEOUT(!x_.findUnmanagedWindow("Brimtone 1.0").isEmpty(), startTimeoutMs);
    QVERIFY(x_.pressKey("Up") && x_.pressKey("Return"));
    QTRY_VERIFY_WITH_TIMEOUT(!x_.findWindow("About Brimtone").isEmpty(), startTimeoutMs);

    const QStringList expected{
        "dialog: About Brimtone [showing]",
        "  frame:  [showing]",
        "  push button: OK [showing]",
        "  label: Brimtone 1.0 [showing]",
        "  image: Brimtone icon [showing]",
        "  image: The player strip [showing]",
        "  image: Brimtone icon [showing]",
        "  label: Visit the Brimtone home page at [showing]",
        "  text: Home page address [showing]",
        "  label: for new versions and development information. [showing]",
    };
    QStringList lines;
    QTRY_VERIFY_WITH_TIMEOUT(!subtree(lines = tree(), expected.first()).isEmpty(), startTimeoutMs);
    QCOMPARE(subtree(lines, expected.first()), expected);
}

QTEST_GUILESS_MAIN(TestAtSpi)

#include "tst_atspi.moc"
