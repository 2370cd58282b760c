// The strip and its About window under the window managers of the desktops
// users run, each with its stock settings (a home folder of its own holds no
// configuration): openbox, GNOME's mutter, Xfce's xfwm4 and KDE's kwin with
// its Breeze decoration.
#include "FocusRing.h"
#include "ProgramEnvironment.h"
#include "PulseTestServer.h"
#include "SessionBus.h"
#include "SoundFiles.h"
#include "XSession.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>
#include <tuple>

namespace {

constexpr int windowTimeoutMs = 20000;
const QString coverTitle = "Cover";
const QString noFrame = "0, 0, 0, 0";
// Points of the strip, in its client coordinates.
const QPoint modeButton(62, 8);
const QPoint exitButton(96, 8);
// A pixel of the Play triangle, grey while the sound plays.
const QPoint playTriangle(7, 8);
const QRgb grey = qRgb(128, 128, 128);
// The Motif hints of a window with a caption and a border, movable and no more.
const QString captionOnly = "0x3, 0x4, 0xa, 0x0, 0x0";
const QStringList buttonActions{"_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                                "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_MINIMIZE"};
const QPoint screenCentre(320, 240);

// The managers and how each is started.
const std::pair<const char*, QStringList> managers[] = {
    {"openbox", {"openbox", "--sm-disable"}},
    {"mutter", {"mutter", "--x11", "--replace"}},
    {"xfwm4", {"xfwm4", "--replace"}},
    {"kwin_x11", {"kwin_x11", "--replace"}},
};

} // namespace

class TestWindowManagers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void stripAndAbout_data();
    void stripAndAbout();
    void messageBoxesCentred_data();
    void messageBoxesCentred();
    void focusStaysOnTheModeButton_data();
    void focusStaysOnTheModeButton();

private:
    // An X server with this window manager, its own session bus and home.
    void startDesktop(const QStringList& command);
    // Empty when the window shows in the middle of the screen, its client
    // shifted down by its caption at most; where it shows otherwise.
    QString offCentre(const QString& window) const;
    bool findStrip();
    // On top by its state, and by what shows: a maximized, active window
    // raised over it does not cover it.
    // Empty when the strip stays above the active cover window; what is wrong
    // otherwise, `when` first.
    QString onTop(const QString& when);
    QString shownAt(const QPoint& onScreen) const;
    QString geometryText(const QString& window) const;
    // The actions the manager still offers of those a border button does.
    QStringList offeredButtonActions(const QString& window) const;
    void screenshot(const QString& name) const;
    // The places of the buttons that show the focus ring on the strip.
    QList<int> ringedButtons() const;

    PulseTestServer sound_;
    QTemporaryDir dir_;
    WavFixture sound30_;
    std::unique_ptr<XvfbServer> xserver_;
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<WindowManager> windowManager_;
    std::unique_ptr<XTools> x_;
    QProcess player_;
    QProcess cover_;
    QString strip_;
    QString manager_;
};

void TestWindowManagers::initTestCase() {
    QVERIFY2(sound_.isRunning(), qPrintable(sound_.error()));
    QVERIFY(dir_.isValid());
    sound30_ = writeSound(dir_.filePath("long.wav"), 30);
    QVERIFY2(sound30_.ok(), qPrintable(sound30_.error));
}

void TestWindowManagers::cleanup() {
    for (QProcess* process : {&player_, &cover_})
        killProcess(*process);
    x_.reset();
    windowManager_.reset();
    bus_.reset();
    home_.reset();
    xserver_.reset();
    strip_.clear();
}

bool TestWindowManagers::findStrip() {
    strip_ = x_->findWindow("Brimtone");
    return !strip_.isEmpty();
}

QString TestWindowManagers::shownAt(const QPoint& onScreen) const {
    const std::optional<QRgb> colour = x_->pixel("root", onScreen);
    if (!colour)
        return "unreadable";
    if (*colour == grey)
        return "the strip";
    if (*colour == qRgb(255, 0, 255))
        return "the cover";
    return QString("colour %1").arg(*colour & 0xffffff, 6, 16, QChar('0'));
}

QString TestWindowManagers::onTop(const QString& when) {
    if (!QTest::qWaitFor(
            [this] {
                return findStrip() &&
                       x_->property(strip_, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE");
            },
            windowTimeoutMs))
        return when + ": the state is " + x_->property(strip_, "_NET_WM_STATE");
    const QString cover = x_->findWindow(coverTitle);
    if (!x_->run("xdotool", {"windowactivate", "--sync", cover}))
        return when + ": " + x_->lastError();
    if (!QTest::qWaitFor(
            [&] {
                return x_->property(
                           x_->run("xdotool", {"getactivewindow"}).value_or(QString()).trimmed(),
                           "WM_NAME") == "\"" + coverTitle + "\"";
            },
            windowTimeoutMs))
        return when + ": the cover is not the active window";
    QTest::qWait(300);
    const std::optional<QRect> strip = x_->geometry(strip_);
    if (!strip)
        return when + ": the strip has no geometry";
    const QString shown = shownAt(strip->topLeft() + playTriangle);
    return shown == "the strip" ? QString() : when + ": the Play button shows " + shown;
}

QString TestWindowManagers::geometryText(const QString& window) const {
    const QRect area = x_->geometry(window).value_or(QRect());
    return QString("(%1,%2) %3x%4")
        .arg(area.x())
        .arg(area.y())
        .arg(area.width())
        .arg(area.height());
}

QStringList TestWindowManagers::offeredButtonActions(const QString& window) const {
    const QStringList offered = x_->property(window, "_NET_WM_ALLOWED_ACTIONS").split(", ");
    QStringList left;
    for (const QString& action : buttonActions)
        if (offered.contains(action))
            left << action.mid(QString("_NET_WM_ACTION_").size());
    return left;
}

// Kept for a person to look at when BRIMTONE_SCREENSHOTS names a folder.
void TestWindowManagers::screenshot(const QString& name) const {
    const QString folder = qEnvironmentVariable("BRIMTONE_SCREENSHOTS");
    if (!folder.isEmpty())
        x_->screenshot(QDir(folder).filePath(manager_ + "-" + name + ".png"));
}

QList<int> TestWindowManagers::ringedButtons() const {
    const QString file = dir_.filePath("strip.png");
    if (!x_->run("import", {"-window", strip_, file}))
        return {};
    return FocusRing::ringedButtons(QImage(file).convertToFormat(QImage::Format_RGB32));
}

void TestWindowManagers::startDesktop(const QStringList& command) {
    manager_ = command.first();
    xserver_ = std::make_unique<XvfbServer>();
    QVERIFY2(xserver_->isRunning(), qPrintable(xserver_->error()));
    x_ = std::make_unique<XTools>(*xserver_);
    bus_ = std::make_unique<SessionBus>();
    QVERIFY2(bus_->isRunning(), qPrintable(bus_->error()));
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    QProcessEnvironment managerEnvironment;
    managerEnvironment.insert("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    managerEnvironment.insert("HOME", home_->path());
    managerEnvironment.insert("XDG_RUNTIME_DIR", home_->path());
    managerEnvironment.insert("XDG_CONFIG_HOME", home_->filePath("config"));
    windowManager_ = std::make_unique<WindowManager>(*xserver_, command, managerEnvironment);
    QVERIFY2(windowManager_->isRunning(), qPrintable(windowManager_->error()));
}

QString TestWindowManagers::offCentre(const QString& window) const {
    const std::optional<QRect> geometry = x_->geometry(window);
    if (!geometry)
        return "no geometry";
    const QStringList extents = x_->property(window, "_NET_FRAME_EXTENTS").split(", ");
    const int frameTop = extents.size() == 4 ? extents[2].toInt() : 0;
    const QPoint off = geometry->center() - screenCentre;
    if (std::abs(off.x()) <= 2 && off.y() >= -2 && off.y() <= frameTop / 2 + 2)
        return {};
    return QString("client %1, centre %2,%3, frame top %4")
        .arg(geometryText(window))
        .arg(geometry->center().x())
        .arg(geometry->center().y())
        .arg(frameTop);
}

void TestWindowManagers::stripAndAbout_data() {
    QTest::addColumn<QStringList>("command");
    // What the manager still offers of what border buttons do, in spite of the
    // hints, for the framed strip and for About. openbox keeps closing and
    // minimizing any window of a normal type whatever the hints say, and
    // draws its icon, minimize, maximize and close buttons; xfwm4 keeps
    // closing (it draws no close button, but a shade button that no hint
    // removes); kwin keeps minimizing any normal window that takes the focus,
    // and draws its minimize button.
    QTest::addColumn<QString>("framedOffers");
    QTest::addColumn<QString>("aboutOffers");
    // kwin makes a framed client at least as tall as its frame's borders,
    // whatever its size hints: the strip is as tall as the caption bar.
    QTest::addColumn<bool>("clientAsTallAsCaption");

    const std::map<QString, std::tuple<QString, QString, bool>> seen{
        {"openbox", {"CLOSE MINIMIZE", "CLOSE MINIMIZE", false}},
        {"mutter", {"", "", false}},
        {"xfwm4", {"CLOSE", "CLOSE", false}},
        {"kwin_x11", {"MINIMIZE", "MINIMIZE", true}},
    };
    for (const auto& [name, command] : managers) {
        const auto& [framedOffers, aboutOffers, asTall] = seen.at(name);
        QTest::newRow(name) << command << framedOffers << aboutOffers << asTall;
    }
}

void TestWindowManagers::stripAndAbout() {
    QFETCH(QStringList, command);
    QFETCH(QString, framedOffers);
    QFETCH(QString, aboutOffers);
    QFETCH(bool, clientAsTallAsCaption);
    startDesktop(command);
    if (QTest::currentTestFailed())
        return;

    QProcessEnvironment environment = programEnvironment(xserver_->environment());
    QVERIFY(startProgram(player_, BRIMTONE_BINARY, {dir_.filePath("long.wav")}, environment));
    QVERIFY(QTest::qWaitFor([this] { return findStrip(); }, windowTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(x_->geometry(strip_), QRect(20, 1, 105, 17), windowTimeoutMs);

    environment.insert("NO_AT_BRIDGE", "1");
    cover_.setProcessEnvironment(environment);
    cover_.start("/usr/bin/python3", {BRIMTONE_COVER_WINDOW, coverTitle});
    QVERIFY(cover_.waitForStarted());
    QVERIFY(
        QTest::qWaitFor([this] { return !x_->findWindow(coverTitle).isEmpty(); }, windowTimeoutMs));
    const QString aboveAtStart = onTop("compact at the start");
    QVERIFY2(aboveAtStart.isEmpty(), qPrintable(aboveAtStart));
    screenshot("compact");

    // What was seen, one row of the table printed at the end.
    QStringList seen{manager_, "compact " + geometryText(strip_)};

    // Framed and compact again, twice: the state goes with every mapping.
    for (int round = 1; round <= 2; ++round) {
        QVERIFY2(x_->click(strip_, modeButton), qPrintable(x_->lastError()));
        QTRY_VERIFY_WITH_TIMEOUT(findStrip() &&
                                     !x_->property(strip_, "_NET_FRAME_EXTENTS").isEmpty() &&
                                     x_->property(strip_, "_NET_FRAME_EXTENTS") != noFrame,
                                 windowTimeoutMs);
        const QStringList extents = x_->property(strip_, "_NET_FRAME_EXTENTS").split(", ");
        QCOMPARE(extents.size(), 4);
        const int left = extents[0].toInt(), top = extents[2].toInt();
        QVERIFY2(top > left, "a caption bar");
        // The frame where the compact strip was, the strip its own size.
        QTRY_COMPARE_WITH_TIMEOUT(findStrip() ? x_->geometry(strip_).value_or(QRect()).topLeft()
                                              : QPoint(),
                                  QPoint(20 + left, 1 + top), windowTimeoutMs);
        if (clientAsTallAsCaption)
            QEXPECT_FAIL("", "the client is as tall as the caption bar", Continue);
        QCOMPARE(x_->geometry(strip_).value_or(QRect()).size(), QSize(105, 17));
        QCOMPARE(x_->property(strip_, "WM_NAME"), "\"Brimtone\"");
        QCOMPARE(x_->property(strip_, "_MOTIF_WM_HINTS"), captionOnly);
        const QString framedAbove = onTop(QString("framed, round %1").arg(round));
        QVERIFY2(framedAbove.isEmpty(), qPrintable(framedAbove));
        if (round == 1) {
            screenshot("framed");
            seen << "framed " + geometryText(strip_) + ", frame " + extents.join(' ')
                 << "offers: " + offeredButtonActions(strip_).join(' ');
        }
        QCOMPARE(offeredButtonActions(strip_).join(' '), framedOffers);

        QVERIFY2(x_->click(strip_, modeButton), qPrintable(x_->lastError()));
        // Undecorated where it was; mutter leaves the frame extents of the
        // last mapping in place.
        QTRY_VERIFY2_WITH_TIMEOUT(findStrip() && x_->geometry(strip_) == QRect(20, 1, 105, 17),
                                  qPrintable(QString("compact, round %1: the strip is at %2")
                                                 .arg(round)
                                                 .arg(geometryText(strip_))),
                                  windowTimeoutMs);
        const QString compactAbove = onTop(QString("compact, round %1").arg(round));
        QVERIFY2(compactAbove.isEmpty(), qPrintable(compactAbove));
    }

    // Framed and straight back, again and again, as a user clicks the active
    // strip: it comes back to its place, not to where the framed client was.
    for (int quick = 1; quick <= 3; ++quick) {
        QVERIFY2(x_->click(strip_, modeButton), qPrintable(x_->lastError()));
        // Framed where it was, by the frame's left and top.
        QTRY_VERIFY_WITH_TIMEOUT(
            findStrip() &&
                [this] {
                    const QStringList extents =
                        x_->property(strip_, "_NET_FRAME_EXTENTS").split(", ");
                    return extents.size() == 4 &&
                           x_->geometry(strip_).value_or(QRect()).topLeft() ==
                               QPoint(20 + extents[0].toInt(), 1 + extents[2].toInt());
                }() &&
                x_->geometry(strip_) != QRect(20, 1, 105, 17),
            windowTimeoutMs);
        QVERIFY2(x_->click(strip_, modeButton), qPrintable(x_->lastError()));
        QTRY_VERIFY2_WITH_TIMEOUT(findStrip() && x_->geometry(strip_) == QRect(20, 1, 105, 17),
                                  qPrintable(QString("quickly compact, time %1: the strip is at %2")
                                                 .arg(quick)
                                                 .arg(geometryText(strip_))),
                                  windowTimeoutMs);
    }

    // About..., the menu's third item, over the cover: centred, a caption, no buttons.
    QVERIFY2(x_->click(strip_, QPoint(52, 8), 3), qPrintable(x_->lastError()));
    QVERIFY(QTest::qWaitFor([this] { return !x_->findUnmanagedWindow("Brimtone 1.0").isEmpty(); },
                            windowTimeoutMs));
    for (const char* key : {"Down", "Down", "Down", "Return"})
        QVERIFY2(x_->pressKey(key), qPrintable(x_->lastError()));
    QString about;
    QTRY_VERIFY_WITH_TIMEOUT(!(about = x_->findWindow("About Brimtone")).isEmpty(),
                             windowTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(x_->property(about, "_NET_FRAME_EXTENTS") != noFrame &&
                                 !x_->property(about, "_NET_FRAME_EXTENTS").isEmpty(),
                             windowTimeoutMs);
    const std::optional<QRect> geometry = x_->geometry(about);
    QVERIFY(geometry);
    QCOMPARE(geometry->size(), QSize(324, 315));
    const QStringList extents = x_->property(about, "_NET_FRAME_EXTENTS").split(", ");
    QCOMPARE(extents.size(), 4);
    // Centred, its frame too as well as the frame is known before its first
    // showing: the caption shifts the client down by half its height at most.
    const QString aboutOffCentre = offCentre(about);
    QVERIFY2(aboutOffCentre.isEmpty(), qPrintable(aboutOffCentre));
    const QPoint aboutShift = geometry->center() - screenCentre;
    QCOMPARE(x_->property(about, "_MOTIF_WM_HINTS"), captionOnly);
    seen << "on top after 5 mappings"
         << QString("About %1, frame %2, centre off by (%3,%4)")
                .arg(geometryText(about), extents.join(' '))
                .arg(aboutShift.x())
                .arg(aboutShift.y())
         << "offers: " + offeredButtonActions(about).join(' ');
    qInfo("| %s |", qPrintable(seen.join(" | ")));
    screenshot("about");
    QCOMPARE(offeredButtonActions(about).join(' '), aboutOffers);

    // Minimized however the manager may offer it, About comes back at once.
    QVERIFY2(x_->run("xdotool", {"windowminimize", about}), qPrintable(x_->lastError()));
    QTest::qWait(500);
    QTRY_VERIFY_WITH_TIMEOUT(!x_->findWindow("About Brimtone").isEmpty() &&
                                 !x_->property(about, "_NET_WM_STATE").contains("HIDDEN"),
                             windowTimeoutMs);
    // The OK button, in the window's client coordinates.
    QVERIFY(x_->click(about, QPoint(164, 292)));
    QTRY_VERIFY_WITH_TIMEOUT(x_->findWindow("About Brimtone").isEmpty(), windowTimeoutMs);

    QVERIFY(x_->click(strip_, exitButton));
    QVERIFY(player_.waitForFinished(windowTimeoutMs));
    QCOMPARE(player_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player_.exitCode(), 0);
}

void TestWindowManagers::messageBoxesCentred_data() {
    QTest::addColumn<QStringList>("command");
    for (const auto& [name, command] : managers)
        QTest::newRow(name) << command;
}

// A warning at the start, before the strip shows, and one over the strip, for
// a file chosen with Open...: each comes up in the middle of the screen.
void TestWindowManagers::messageBoxesCentred() {
    QFETCH(QStringList, command);
    startDesktop(command);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(startProgram(player_, BRIMTONE_BINARY, {dir_.filePath("missing.wav")},
                         programEnvironment(xserver_->environment())));
    const auto warningCentred = [this](const QString& when) {
        QString box;
        QTRY_VERIFY_WITH_TIMEOUT(!(box = x_->findWindow("Warning")).isEmpty(), windowTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!x_->property(box, "_NET_FRAME_EXTENTS").isEmpty(),
                                 windowTimeoutMs);
        const QString off = offCentre(box);
        QVERIFY2(off.isEmpty(), qPrintable(when + ": " + off));
        screenshot("warning-" + when);
        QVERIFY2(x_->pressKey("Return"), qPrintable(x_->lastError()));
        QTRY_VERIFY_WITH_TIMEOUT(x_->findWindow("Warning").isEmpty(), windowTimeoutMs);
    };
    warningCentred("start");
    if (QTest::currentTestFailed())
        return;

    // Open..., the menu's first item, and a name that is not there.
    QVERIFY(QTest::qWaitFor([this] { return findStrip(); }, windowTimeoutMs));
    QVERIFY2(x_->click(strip_, QPoint(52, 8), 3), qPrintable(x_->lastError()));
    QVERIFY(QTest::qWaitFor([this] { return !x_->findUnmanagedWindow("Brimtone 1.0").isEmpty(); },
                            windowTimeoutMs));
    for (const char* key : {"Down", "Return"})
        QVERIFY2(x_->pressKey(key), qPrintable(x_->lastError()));
    QVERIFY(!x_->waitForWindow("Open", windowTimeoutMs).isEmpty());
    QVERIFY2(x_->pressKey("ctrl+a") && x_->typeText(dir_.filePath("also missing.wav")) &&
                 x_->pressKey("Return"),
             qPrintable(x_->lastError()));
    warningCentred("over-the-strip");
    if (QTest::currentTestFailed())
        return;

    QVERIFY(x_->click(strip_, exitButton));
    QVERIFY(player_.waitForFinished(windowTimeoutMs));
    QCOMPARE(player_.exitCode(), 0);
}

void TestWindowManagers::focusStaysOnTheModeButton_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<bool>("byKeys");
    for (const auto& [name, command] : managers) {
        QTest::addRow("%s, clicked", name) << command << false;
        QTest::addRow("%s, Space", name) << command << true;
    }
}

// The Qt window is made anew on a change of mode; the mode button that was
// pressed keeps the focus across it, framed and compact again, so a second
// Space changes the mode back.
void TestWindowManagers::focusStaysOnTheModeButton() {
    QFETCH(QStringList, command);
    QFETCH(bool, byKeys);
    startDesktop(command);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(startProgram(player_, BRIMTONE_BINARY, {dir_.filePath("long.wav")},
                         programEnvironment(xserver_->environment())));
    QVERIFY(QTest::qWaitFor([this] { return findStrip(); }, windowTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(x_->geometry(strip_), QRect(20, 1, 105, 17), windowTimeoutMs);
    const QList<int> stop{1}, mode{3};
    if (byKeys) {
        QVERIFY2(x_->run("xdotool", {"windowactivate", "--sync", strip_}),
                 qPrintable(x_->lastError()));
        QTRY_COMPARE_WITH_TIMEOUT(ringedButtons(), stop, windowTimeoutMs);
        for (const char* key : {"Tab", "Tab"})
            QVERIFY2(x_->pressKey(key), qPrintable(x_->lastError()));
        QTRY_COMPARE_WITH_TIMEOUT(ringedButtons(), mode, windowTimeoutMs);
    }
    for (const bool framed : {true, false}) {
        QVERIFY2(byKeys ? x_->pressKey("space") : x_->click(strip_, modeButton),
                 qPrintable(x_->lastError()));
        // Compact by its place: mutter leaves the frame extents of the last
        // framed mapping.
        QTRY_VERIFY_WITH_TIMEOUT(findStrip() &&
                                     (x_->geometry(strip_) == QRect(20, 1, 105, 17)) != framed,
                                 windowTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(ringedButtons(), mode, windowTimeoutMs);
        screenshot(QString("focus-%1-%2")
                       .arg(byKeys ? "space" : "clicked", framed ? "framed" : "compact"));
    }

    QVERIFY(x_->click(strip_, exitButton));
    QVERIFY(player_.waitForFinished(windowTimeoutMs));
    QCOMPARE(player_.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestWindowManagers)

#include "tst_windowmanagers.moc"
