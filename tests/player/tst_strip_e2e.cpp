// The real program under a private X server, window manager and sound server,
// driven and watched from outside as a user and a desktop see it.
#include "Describe.h"
#include "DesktopSuite.h"
#include "FocusRing.h"
#include "RampedSound.h"
#include "ReadStallEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {

constexpr int windowTimeoutMs = 15000;
constexpr int soundTimeoutMs = 30000;

// Points of the strip, in its client coordinates.
const QPoint playButton(8, 8);
const QPoint stopButton(25, 8);
const QPoint rewindButton(42, 8);
const QPoint modeButton(62, 8);
const QPoint minimizeButton(79, 8);
const QPoint exitButton(96, 8);
// A pixel of the Play triangle: black while enabled, grey while disabled.
const QPoint playTriangle(7, 8);
const QRgb black = qRgb(0, 0, 0);
const QRgb grey = qRgb(128, 128, 128);

const QString noFrame = "0, 0, 0, 0";
// Windows without a caption of their own, the popup menu among them, carry the
// application's title.
const QString menuName = "Brimtone 1.0";
// So is the general error report.
const QString errorReportName = "Brimtone 1.0";
// The sides of the icons each window offers: the sizes a window manager draws
// them in; the installed icons serve larger ones.
const QList<int> iconSides{16, 32, 48};
// Longer than any test runs: such a read never returns.
constexpr long blockedMs = 3600L * 1000;

// The font files and font caches the process has mapped: the fonts it has
// loaded, and fontconfig's set of the desktop's fonts once it was read.
QStringList mappedFontFiles(qint64 pid) {
    QFile maps(QString("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {"unreadable " + maps.fileName()};
    const QRegularExpression fontFile(" (/\\S*/(fonts|fontconfig)/\\S+)$");
    QStringList files;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QRegularExpressionMatch found = fontFile.match(QString::fromUtf8(line));
        if (found.hasMatch() && !files.contains(found.captured(1)))
            files << found.captured(1);
    }
    return files;
}

// WCAG 2.1's relative luminance of an sRGB colour, and the contrast of two.
double luminance(QRgb colour) {
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) +
           0.0722 * linear(qBlue(colour));
}

double contrast(QRgb one, QRgb other) {
    const double lighter = std::max(luminance(one), luminance(other));
    const double darker = std::min(luminance(one), luminance(other));
    return (lighter + 0.05) / (darker + 0.05);
}

using FocusRing::buttonSide;
using FocusRing::shownButtonLefts;
const QRgb buttonFace = qRgb(192, 192, 192);

// One button of two pictures of the strip, the same but for the focus.
// Empty when `focused` shows a ring of at least 3:1 against the face of
// `unfocused` where that shows the bare face, and is the same elsewhere
// (the glyph and the bevel); what is wrong otherwise.
QString ringProblem(const QImage& focused, const QImage& unfocused) {
    QRect ring;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x) {
            const QRgb was = unfocused.pixel(x, y), is = focused.pixel(x, y);
            if (was == is)
                continue;
            if (was != buttonFace)
                return QString("the focus changes a pixel of the glyph or bevel at %1,%2")
                    .arg(x)
                    .arg(y);
            if (contrast(is, was) < 3.0)
                return QString("a pixel of the ring at %1,%2 has a contrast of %3:1")
                    .arg(x)
                    .arg(y)
                    .arg(contrast(is, was), 0, 'f', 2);
            ring |= QRect(x, y, 1, 1);
        }
    if (ring.width() < focused.width() / 2 || ring.height() < focused.height() / 2)
        return QString("the focus shows as %1x%2 pixels, no ring around the glyph")
            .arg(ring.width())
            .arg(ring.height());
    // A ring: most of each of its four sides shows dark against the face.
    // Where a glyph's edge lies on its line (the mode glyphs' left sides),
    // the edge carries the line on.
    const auto dark = [&](const QPoint& at) {
        return contrast(focused.pixel(at), buttonFace) >= 3.0;
    };
    int top = 0, bottom = 0, left = 0, right = 0;
    for (int x = ring.left(); x <= ring.right(); ++x) {
        top += dark({x, ring.top()});
        bottom += dark({x, ring.bottom()});
    }
    for (int y = ring.top(); y <= ring.bottom(); ++y) {
        left += dark({ring.left(), y});
        right += dark({ring.right(), y});
    }
    if (std::min(top, bottom) * 4 < ring.width() * 3 ||
        std::min(left, right) * 4 < ring.height() * 3)
        return QString("the ring's sides are broken: %1 %2 %3 %4 pixels around %5x%6")
            .arg(top)
            .arg(right)
            .arg(bottom)
            .arg(left)
            .arg(ring.width())
            .arg(ring.height());
    return {};
}

} // namespace

class TestStripEndToEnd : public DesktopSuite {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void playsTheFirstArgument();
    void windowModes();
    void rightClickShowsTheMenu();
    void keysShowTheMenuAtTheFocusedButton_data();
    void keysShowTheMenuAtTheFocusedButton();
    void focusRingShows_data();
    void focusRingShows();
    void saveAsThroughTheDialog();
    void openThroughTheDialog();
    void aboutFromTheMenu();
    void soundEndsBehindAbout();
    void closedByTheWindowManagerWhileAboutShows();
    void stripShowsWhileTheStartUpOpenBlocks_data();
    void stripShowsWhileTheStartUpOpenBlocks();
    void buttonsActWhileAReadBlocks();
    void exitEndsWhileSaveAsWaits();
    void aReadErrorIsReportedAsItHappens();

private:
    bool startPlayer(const QStringList& arguments, const QProcessEnvironment& extra = {});
    // The environment that makes the reads of `file` from byte `from` on
    // wait (`mode` "delay") or fail ("fail"), by preloading ReadStall.
    QProcessEnvironment stalledReads(const QString& file, const QString& mode, long value,
                                     qint64 from) const;
    // A read of the stalled file waits, and none has gone on, by the
    // library's report.
    bool readsBlocked() const;
    bool findStrip();
    // The strip shows with a frame of the window manager's.
    bool stripIsFramed();
    // Every window of the strip's name as the server and the window manager
    // have it, for a failure message.
    QString stripWindows() const;
    QString triangle() const;
    // The sides of the square icons the window gives the window manager, smallest first.
    QList<int> iconSidesOf(const QString& window) const;
    bool staysOnTop();
    bool exitPlayer();
    // The strip's client area as the server shows it.
    QImage stripImage() const;
    // The same once two pictures of it a moment apart agree; null if they
    // never do.
    QImage stillStripImage() const;
    // The popup menu shows with its top-left corner there, then Escape closes it.
    void menuShowsAt(const QPoint& topLeft);
    // Picks the menu's item with the keyboard, as many steps down from the top.
    bool chooseFromMenu(int downs);
    // Types a name into the file dialog of that caption and confirms it.
    bool answerFileDialog(const QString& caption, const QString& name);
};

void TestStripEndToEnd::initTestCase() {
    const QString error = desktopError();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestStripEndToEnd::cleanup() {
    killProcess(player_);
    strip_.clear();
}

bool TestStripEndToEnd::startPlayer(const QStringList& arguments,
                                    const QProcessEnvironment& extra) {
    QProcessEnvironment environment = playerEnvironment();
    environment.insert(extra);
    // The folder is where the save dialog's first suggestion, a bare name, points.
    return runPlayer(arguments, environment) && waitForStrip(windowTimeoutMs);
}

QProcessEnvironment TestStripEndToEnd::stalledReads(const QString& file, const QString& mode,
                                                    long value, qint64 from) const {
    return readStallEnvironment(READSTALL_LIBRARY, file, mode, value, from, path("reads.log"));
}

bool TestStripEndToEnd::readsBlocked() const {
    QFile report(path("reads.log"));
    if (!report.open(QIODevice::ReadOnly))
        return false;
    const QByteArray lines = report.readAll();
    return lines.contains("waiting\n") && !lines.contains("done\n");
}

// The strip's window; a change of mode may give it a new one.
bool TestStripEndToEnd::findStrip() {
    strip_ = x_.findWindow("Brimtone");
    return !strip_.isEmpty();
}

bool TestStripEndToEnd::stripIsFramed() {
    if (!findStrip())
        return false;
    const QString extents = x_.property(strip_, "_NET_FRAME_EXTENTS");
    return !extents.isEmpty() && extents != noFrame;
}

QString TestStripEndToEnd::stripWindows() const {
    const QString found = x_.run("xdotool", {"search", "--name", "^Brimtone$"}).value_or(QString());
    const QRegularExpression mapState("Map State: (\\w+)");
    QStringList windows;
    for (const QString& window : found.split('\n', Qt::SkipEmptyParts))
        windows << QString("%1 %2, state %3, frame %4")
                       .arg(window,
                            mapState.match(x_.run("xwininfo", {"-id", window}).value_or(QString()))
                                .captured(1),
                            x_.property(window, "_NET_WM_STATE"),
                            x_.property(window, "_NET_FRAME_EXTENTS"));
    return windows.isEmpty() ? QString("no window of the strip's name") : windows.join("; ");
}

QString TestStripEndToEnd::triangle() const {
    const std::optional<QRgb> colour = x_.pixel(strip_, playTriangle);
    if (!colour)
        return "unreadable";
    if (*colour == black)
        return "Play enabled";
    if (*colour == grey)
        return "Play disabled";
    return QString("colour %1").arg(*colour, 6, 16, QChar('0'));
}

QList<int> TestStripEndToEnd::iconSidesOf(const QString& window) const {
    QList<int> sides;
    const QRegularExpression icon("Icon \\((\\d+) x \\1\\)");
    // All of it: xprop reads the first few icons only, unless told more.
    const QString icons =
        x_.run("xprop", {"-len", "4000000", "-id", window, "_NET_WM_ICON"}).value_or(QString());
    QRegularExpressionMatchIterator found = icon.globalMatch(icons);
    while (found.hasNext())
        sides << found.next().captured(1).toInt();
    std::sort(sides.begin(), sides.end());
    return sides;
}

// The window manager sets the state after it maps the window, again after
// each change of mode.
bool TestStripEndToEnd::staysOnTop() {
    return QTest::qWaitFor(
        [this] { return x_.property(strip_, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"); },
        windowTimeoutMs);
}

bool TestStripEndToEnd::exitPlayer() {
    if (!x_.click(strip_, exitButton) || !player_.waitForFinished(windowTimeoutMs))
        return false;
    return player_.exitStatus() == QProcess::NormalExit && player_.exitCode() == 0;
}

QImage TestStripEndToEnd::stripImage() const {
    const QString file = dir_.filePath("strip.png");
    if (!x_.run("import", {"-window", strip_, file}))
        return {};
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

QImage TestStripEndToEnd::stillStripImage() const {
    QImage last = stripImage();
    for (const QDeadlineTimer deadline(windowTimeoutMs); !deadline.hasExpired();) {
        QTest::qWait(100);
        const QImage now = stripImage();
        if (now == last)
            return now;
        last = now;
    }
    return {};
}

void TestStripEndToEnd::menuShowsAt(const QPoint& topLeft) {
    QString menu;
    QTRY_VERIFY_WITH_TIMEOUT(!(menu = x_.findUnmanagedWindow(menuName)).isEmpty(), windowTimeoutMs);
    const std::optional<QRect> geometry = x_.geometry(menu);
    QVERIFY(geometry);
    QCOMPARE(geometry->topLeft(), topLeft);
    QVERIFY(geometry->height() > 3 * 10);
    // The menu takes the keys while it shows: Escape closes it and nothing else.
    QVERIFY(x_.pressKey("Escape"));
    QTRY_VERIFY_WITH_TIMEOUT(x_.findUnmanagedWindow(menuName).isEmpty(), windowTimeoutMs);
}

bool TestStripEndToEnd::chooseFromMenu(int downs) {
    if (!x_.click(strip_, QPoint(52, 8), 3) ||
        !QTest::qWaitFor([this] { return !x_.findUnmanagedWindow(menuName).isEmpty(); },
                         windowTimeoutMs))
        return false;
    for (int down = 0; down < downs; ++down)
        if (!x_.pressKey("Down"))
            return false;
    return x_.pressKey("Return");
}

bool TestStripEndToEnd::answerFileDialog(const QString& caption, const QString& name) {
    return QTest::qWaitFor([&] { return !x_.findWindow(caption).isEmpty(); }, windowTimeoutMs) &&
           x_.pressKey("ctrl+a") && x_.typeText(name) && x_.pressKey("Return") &&
           QTest::qWaitFor([&] { return x_.findWindow(caption).isEmpty(); }, windowTimeoutMs);
}

void TestStripEndToEnd::playsTheFirstArgument() {
    // Long enough to be still playing when the strip has been looked over on a
    // busy machine: the sound starts before the window is even made.
    const WavFixture first = writeSound(path("a file with blanks.wav"), 8);
    QVERIFY2(first.ok(), qPrintable(first.error));
    const WavFixture second = writeSound(path("second.wav"), 0.5);
    QVERIFY2(second.ok(), qPrintable(second.error));
    capture_.clear();

    QVERIFY(startPlayer({path("a file with blanks.wav"), path("second.wav")}));
    QCOMPARE(x_.geometry(strip_), QRect(20, 1, 105, 17));
    QCOMPARE(x_.property(strip_, "WM_NAME"), "\"Brimtone\"");
    QCOMPARE(x_.property(strip_, "_NET_FRAME_EXTENTS"), noFrame);
    QVERIFY(staysOnTop());
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play disabled", windowTimeoutMs);

    // Stop pauses: nothing more reaches the sink until Play.
    QVERIFY2(x_.click(strip_, stopButton), qPrintable(x_.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play enabled", windowTimeoutMs);
    QVERIFY(waitUntilStill(capture_));
    QVERIFY(capture_.flush());
    const qsizetype paused = capture_.soundBytes().size();
    QVERIFY(paused > 0);
    QTest::qWait(500);
    QVERIFY(capture_.flush());
    QCOMPARE(capture_.soundBytes().size(), paused);

    QVERIFY2(x_.click(strip_, playButton), qPrintable(x_.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play disabled", windowTimeoutMs);
    // The end of the sound gives Play back without a click.
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play enabled", soundTimeoutMs);

    QVERIFY(capture_.flush());
    // Every frame, the pause's ramp down and the resume's ramp up apart.
    int pauses = 0;
    const QString difference = rampedDifference(capture_.soundBytes(), first.played,
                                                first.frameBytes, rampFrames(soundRate), &pauses);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(pauses, 1);
    QVERIFY(exitPlayer());
}

void TestStripEndToEnd::windowModes() {
    const WavFixture sound = writeSound(path("long.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(startPlayer({path("long.wav")}));

    // Framed: a caption bar without border icons; the strip keeps its size and
    // the frame its place.
    QVERIFY2(x_.click(strip_, modeButton), qPrintable(x_.lastError()));
    QTRY_VERIFY2_WITH_TIMEOUT(stripIsFramed(), qPrintable(stripWindows()), windowTimeoutMs);
    const QStringList extents = x_.property(strip_, "_NET_FRAME_EXTENTS").split(", ");
    QCOMPARE(extents.size(), 4);
    const int left = extents[0].toInt(), top = extents[2].toInt();
    QVERIFY(top > left);
    QTRY_COMPARE_WITH_TIMEOUT(x_.geometry(strip_), QRect(20 + left, 1 + top, 105, 17),
                              windowTimeoutMs);
    QCOMPARE(x_.property(strip_, "WM_NAME"), "\"Brimtone\"");
    QVERIFY(staysOnTop());
    // No border icons: the window offers the window manager neither minimizing,
    // maximizing nor closing (some window managers still show their own buttons).
    const QStringList motif = x_.property(strip_, "_MOTIF_WM_HINTS").split(", ");
    QCOMPARE(motif.size(), 5);
    const uint motifFlags = motif[0].toUInt(nullptr, 16), functions = motif[1].toUInt(nullptr, 16);
    const uint functionsGiven = 0x1, functionAll = 0x1, minimizeMaximizeClose = 0x8 | 0x10 | 0x20;
    QVERIFY(motifFlags & functionsGiven);
    QCOMPARE(functions & (functionAll | minimizeMaximizeClose), 0u);

    // Compact again, where it was.
    QVERIFY2(x_.click(strip_, modeButton), qPrintable(x_.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(findStrip() && x_.property(strip_, "_NET_FRAME_EXTENTS") == noFrame,
                             windowTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(x_.geometry(strip_), QRect(20, 1, 105, 17), windowTimeoutMs);
    QVERIFY(staysOnTop());

    // Minimized it leaves the screen; restored it is back on top.
    QVERIFY2(x_.click(strip_, minimizeButton), qPrintable(x_.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(x_.property(strip_, "_NET_WM_STATE").contains("_NET_WM_STATE_HIDDEN"),
                             windowTimeoutMs);
    QVERIFY2(x_.run("xdotool", {"windowactivate", strip_}), qPrintable(x_.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(!x_.property(strip_, "_NET_WM_STATE").contains("_NET_WM_STATE_HIDDEN"),
                             windowTimeoutMs);
    QVERIFY(staysOnTop());
    QCOMPARE(x_.geometry(strip_), QRect(20, 1, 105, 17));
    QCOMPARE(triangle(), "Play disabled");
    QVERIFY(exitPlayer());
}

void TestStripEndToEnd::rightClickShowsTheMenu() {
    const WavFixture sound = writeSound(path("long.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(startPlayer({path("long.wav")}));
    // The menu is the first text the program shows: the fonts, which cost
    // time and memory, are loaded for it and not at start.
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play disabled", windowTimeoutMs);
    QCOMPARE(mappedFontFiles(player_.processId()), QStringList());

    // At the mouse, on the gap as on a disabled button.
    for (const QPoint at : {QPoint(52, 8), QPoint(8, 8)}) {
        QVERIFY2(x_.click(strip_, at, 3), qPrintable(x_.lastError()));
        menuShowsAt(QPoint(20, 1) + at);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!mappedFontFiles(player_.processId()).isEmpty());
    }
    QCOMPARE(triangle(), "Play disabled");
    QVERIFY(exitPlayer());
}

// The Menu key and Shift+F10 open the menu at the centre of the button that
// has the focus: Stop at the start, Rewind one Tab later.
void TestStripEndToEnd::keysShowTheMenuAtTheFocusedButton_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("tabs");
    QTest::addColumn<QPoint>("button");
    for (const QString key : {"Menu", "shift+F10"}) {
        QTest::addRow("%s on Stop", qPrintable(key)) << key << 0 << stopButton;
        QTest::addRow("%s on Rewind", qPrintable(key)) << key << 1 << rewindButton;
    }
}

void TestStripEndToEnd::keysShowTheMenuAtTheFocusedButton() {
    QFETCH(QString, key);
    QFETCH(int, tabs);
    QFETCH(QPoint, button);
    const WavFixture sound = writeSound(path("long.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(startPlayer({path("long.wav")}));
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play disabled", windowTimeoutMs);
    QVERIFY2(x_.run("xdotool", {"windowactivate", "--sync", strip_}), qPrintable(x_.lastError()));
    for (int tab = 0; tab < tabs; ++tab)
        QVERIFY2(x_.pressKey("Tab"), qPrintable(x_.lastError()));
    QVERIFY2(x_.pressKey(key), qPrintable(x_.lastError()));
    menuShowsAt(QPoint(20, 1) + button);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(triangle(), "Play disabled");
    QVERIFY(exitPlayer());
}

// The focused button shows a ring from the start, and after each Tab, in both
// modes and at both scales; the layout and the glyphs stay as they are. A
// picture before a Tab and one after differ in two buttons: the ring leaves
// one and comes to the other. Stop has the focus at the start; the mode
// button keeps it across each change of mode, pressed by the keyboard
// ("keys": Tab to it, then Space) or clicked, and the Tab takes it on to
// Minimize.
void TestStripEndToEnd::focusRingShows_data() {
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<int>("scale");
    for (const int scale : {1, 2}) {
        QTest::addRow("compact at %dx", scale) << QStringList() << scale;
        QTest::addRow("framed at %dx", scale) << QStringList{"keys"} << scale;
    }
    QTest::addRow("framed by a click at 1x") << QStringList{"click"} << 1;
    QTest::addRow("compact again at 1x") << QStringList{"keys", "keys"} << 1;
    QTest::addRow("compact again by clicks at 1x") << QStringList{"click", "click"} << 1;
    QTest::addRow("compact again by keys after a click at 2x") << QStringList{"click", "keys"} << 2;
}

void TestStripEndToEnd::focusRingShows() {
    QFETCH(QStringList, changes);
    QFETCH(int, scale);
    const WavFixture sound = writeSound(path("long.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QProcessEnvironment scaled;
    scaled.insert("QT_SCALE_FACTOR", QString::number(scale));
    QVERIFY(startPlayer({path("long.wav")}, scaled));
    QTRY_COMPARE_WITH_TIMEOUT(x_.pixel(strip_, playTriangle * scale), std::optional(grey),
                              windowTimeoutMs);
    bool framed = false;
    for (const QString& change : changes) {
        const bool first = &change == &changes.constFirst();
        if (change == "click") {
            QVERIFY2(x_.click(strip_, modeButton * scale), qPrintable(x_.lastError()));
        } else {
            QVERIFY2(x_.run("xdotool", {"windowactivate", "--sync", strip_}),
                     qPrintable(x_.lastError()));
            // From the start: Stop, Rewind, then the mode button; after a
            // change the mode button has the focus already.
            if (first)
                for (const char* key : {"Tab", "Tab"})
                    QVERIFY2(x_.pressKey(key), qPrintable(x_.lastError()));
            QVERIFY2(x_.pressKey("space"), qPrintable(x_.lastError()));
        }
        framed = !framed;
        QTRY_VERIFY2_WITH_TIMEOUT(findStrip() && stripIsFramed() == framed,
                                  qPrintable(stripWindows()), windowTimeoutMs);
    }
    QVERIFY2(x_.run("xdotool", {"windowactivate", "--sync", strip_}), qPrintable(x_.lastError()));
    const QSize stripSize = QSize(105, 17) * scale;
    const QImage before = stillStripImage();
    QCOMPARE(before.size(), stripSize);
    QVERIFY2(x_.pressKey("Tab"), qPrintable(x_.lastError()));
    QVERIFY2(QTest::qWaitFor([&] { return stripImage() != before; }, windowTimeoutMs),
             "a Tab changes nothing on the strip: no button shows the focus");
    const QImage after = stillStripImage();
    QCOMPARE(after.size(), stripSize);
    if (!qEnvironmentVariableIsEmpty("BRIMTONE_SCREENSHOTS")) {
        const QString name =
            QString("%1/focus-%2-%3x")
                .arg(qEnvironmentVariable("BRIMTONE_SCREENSHOTS"),
                     QString(QTest::currentDataTag()).section(" at ", 0, 0).replace(' ', '-'))
                .arg(scale);
        before.save(name + "-before.png");
        after.save(name + "-after.png");
    }

    QList<int> ringBefore, ringAfter;
    for (int index = 0; index < 6; ++index) {
        const QRect button(QPoint(shownButtonLefts[index], 0) * scale,
                           QSize(buttonSide, buttonSide) * scale);
        const QImage one = before.copy(button), other = after.copy(button);
        if (one == other)
            continue;
        const QString ringInBefore = ringProblem(one, other);
        const QString ringInAfter = ringProblem(other, one);
        QVERIFY2(ringInBefore.isEmpty() || ringInAfter.isEmpty(),
                 qPrintable(QString("button %1: %2; the other way: %3")
                                .arg(index)
                                .arg(ringInBefore, ringInAfter)));
        (ringInBefore.isEmpty() ? ringBefore : ringAfter) << index;
    }
    QCOMPARE(ringBefore.size(), 1);
    QCOMPARE(ringAfter.size(), 1);
    const int stop = 1, rewind = 2, mode = 3, minimize = 4;
    QCOMPARE(ringBefore.constFirst(), changes.isEmpty() ? stop : mode);
    QCOMPARE(ringAfter.constFirst(), changes.isEmpty() ? rewind : minimize);
    QVERIFY(x_.click(strip_, exitButton * scale));
    QVERIFY(player_.waitForFinished(windowTimeoutMs));
    QCOMPARE(player_.exitCode(), 0);
}

// Save As... is the second item while a file is open. The name is typed with
// a blank and without an extension, so ".WAV" is added.
void TestStripEndToEnd::saveAsThroughTheDialog() {
    const WavFixture sound = writeSound(path("long.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(startPlayer({path("long.wav")}));

    QVERIFY2(chooseFromMenu(2), qPrintable(x_.lastError()));
    QVERIFY2(answerFileDialog("Save As", "saved copy"), qPrintable(x_.lastError()));
    QFile source(path("long.wav")), copy(path("saved copy.WAV"));
    QTRY_VERIFY_WITH_TIMEOUT(copy.exists(), windowTimeoutMs);
    QVERIFY(source.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
    QVERIFY(copy.readAll() == source.readAll());
    // Reopened, ready to play.
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play enabled", windowTimeoutMs);
    QVERIFY(exitPlayer());
}

// Open... stops the sound and plays the chosen file, which reaches the sink
// bit for bit.
void TestStripEndToEnd::openThroughTheDialog() {
    const WavFixture first = writeSound(path("long.wav"), 30);
    QVERIFY2(first.ok(), qPrintable(first.error));
    const WavFixture other = writeSound(path("other.wav"), 1.5);
    QVERIFY2(other.ok(), qPrintable(other.error));
    QVERIFY(startPlayer({path("long.wav")}));

    QVERIFY2(chooseFromMenu(1), qPrintable(x_.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(!x_.findWindow("Open").isEmpty(), windowTimeoutMs);
    QCOMPARE(triangle(), "Play enabled");
    // The stopped sound's fade may still be on its way to the sink.
    QVERIFY(waitUntilStill(capture_));
    QVERIFY(capture_.flush());
    capture_.clear();
    QVERIFY2(answerFileDialog("Open", "other.wav"), qPrintable(x_.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play disabled", windowTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play enabled", soundTimeoutMs);

    QVERIFY(capture_.flush());
    const QByteArray heard = capture_.soundBytes();
    QCOMPARE(heard.size(), other.played.size());
    QVERIFY(heard == other.played);
    QVERIFY(exitPlayer());
}

// About... is the third item while a file is open. The window comes up in the
// middle of the screen and the strip, disabled behind it, ignores clicks while
// the sound plays on; OK gives the strip back.
void TestStripEndToEnd::aboutFromTheMenu() {
    const WavFixture sound = writeSound(path("long.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(startPlayer({path("long.wav")}));

    QVERIFY2(chooseFromMenu(3), qPrintable(x_.lastError()));
    QString about;
    QTRY_VERIFY_WITH_TIMEOUT(!(about = x_.findWindow("About Brimtone")).isEmpty(), windowTimeoutMs);
    const std::optional<QRect> geometry = x_.geometry(about);
    QVERIFY(geometry);
    QCOMPARE(geometry->size(), QSize(324, 315));
    QCOMPARE(iconSidesOf(strip_), iconSides);
    QCOMPARE(iconSidesOf(about), iconSides);
    // The frame's caption shifts the client area down by half its height at most.
    const QPoint offCentre = geometry->center() - QPoint(320, 240);
    QVERIFY2(std::abs(offCentre.x()) <= 2 && offCentre.y() >= -2 && offCentre.y() <= 16,
             qPrintable(QString("client centre %1,%2")
                            .arg(geometry->center().x())
                            .arg(geometry->center().y())));

    QVERIFY(x_.click(strip_, stopButton));
    QTest::qWait(300);
    QCOMPARE(triangle(), "Play disabled");
    // The OK button, in the window's client coordinates.
    QVERIFY(x_.click(about, QPoint(164, 292)));
    QTRY_VERIFY_WITH_TIMEOUT(x_.findWindow("About Brimtone").isEmpty(), windowTimeoutMs);
    QVERIFY(x_.click(strip_, stopButton));
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play enabled", windowTimeoutMs);
    QVERIFY(exitPlayer());
}

// A sound ends while the About window is up: the strip behind it shows Play
// enabled at once, as the media keys already say. The sound lasts long enough
// for the window to come up on a busy machine.
void TestStripEndToEnd::soundEndsBehindAbout() {
    const WavFixture sound = writeSound(path("ten.wav"), 10);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(startPlayer({path("ten.wav")}));
    QVERIFY2(chooseFromMenu(3), qPrintable(x_.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(!x_.findWindow("About Brimtone").isEmpty(), windowTimeoutMs);
    QCOMPARE(triangle(), "Play disabled");
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play enabled", soundTimeoutMs);
    QVERIFY(!x_.findWindow("About Brimtone").isEmpty());
}

// The window manager's close of the strip ends the program as Exit does, also
// while the About window has the strip disabled.
void TestStripEndToEnd::closedByTheWindowManagerWhileAboutShows() {
    const WavFixture sound = writeSound(path("long.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(startPlayer({path("long.wav")}));
    QVERIFY2(chooseFromMenu(3), qPrintable(x_.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(!x_.findWindow("About Brimtone").isEmpty(), windowTimeoutMs);

    QVERIFY2(x_.run("wmctrl", {"-i", "-c", strip_}), qPrintable(x_.lastError()));
    QVERIFY(player_.waitForFinished(windowTimeoutMs));
    QCOMPARE(player_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player_.exitCode(), 0);
    QVERIFY(x_.findWindow("About Brimtone").isEmpty());
}

void TestStripEndToEnd::stripShowsWhileTheStartUpOpenBlocks_data() {
    QTest::addColumn<bool>("byTheWindowManager");

    QTest::newRow("Exit") << false;
    QTest::newRow("closed by the window manager") << true;
}

// The first read of the file named on the command line never returns: the
// strip shows all the same and answers, and Exit, or the window manager's
// close, ends the program.
void TestStripEndToEnd::stripShowsWhileTheStartUpOpenBlocks() {
    QFETCH(bool, byTheWindowManager);
    const WavFixture sound = writeSound(path("stalled.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(startPlayer({path("stalled.wav")},
                        stalledReads(path("stalled.wav"), "delay", blockedMs, 0)));
    QTRY_VERIFY_WITH_TIMEOUT(readsBlocked(), windowTimeoutMs);
    QVERIFY(staysOnTop());

    QVERIFY2(x_.click(strip_, modeButton), qPrintable(x_.lastError()));
    QTRY_VERIFY2_WITH_TIMEOUT(stripIsFramed(), qPrintable(stripWindows()), windowTimeoutMs);
    QVERIFY(readsBlocked());
    if (byTheWindowManager) {
        QVERIFY2(x_.run("wmctrl", {"-i", "-c", strip_}), qPrintable(x_.lastError()));
        QVERIFY(player_.waitForFinished(windowTimeoutMs));
        QCOMPARE(player_.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player_.exitCode(), 0);
    } else {
        QVERIFY(exitPlayer());
    }
    QVERIFY(readsBlocked());
}

// The play has read two seconds ahead; the next read never returns. Stop,
// Play and Rewind act as always meanwhile, and Exit ends the program.
void TestStripEndToEnd::buttonsActWhileAReadBlocks() {
    const WavFixture sound = writeSound(path("stalled.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    const qint64 header = QFileInfo(path("stalled.wav")).size() - sound.played.size();
    QVERIFY(startPlayer({path("stalled.wav")}, stalledReads(path("stalled.wav"), "delay", blockedMs,
                                                            header + 2 * 176400)));
    QTRY_VERIFY_WITH_TIMEOUT(readsBlocked(), windowTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play disabled", windowTimeoutMs);

    QVERIFY2(x_.click(strip_, stopButton), qPrintable(x_.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play enabled", windowTimeoutMs);
    QVERIFY2(x_.click(strip_, playButton), qPrintable(x_.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play disabled", windowTimeoutMs);
    QVERIFY2(x_.click(strip_, stopButton), qPrintable(x_.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play enabled", windowTimeoutMs);
    QVERIFY2(x_.click(strip_, rewindButton), qPrintable(x_.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play disabled", windowTimeoutMs);
    QVERIFY(readsBlocked());
    QVERIFY(exitPlayer());
    QVERIFY(readsBlocked());
}

// Save As copies from a medium whose reads past the first 4 MB never return
// (those of the sound, far later): the strip answers meanwhile, and Exit
// ends the program at once, leaving no file of the copy behind.
void TestStripEndToEnd::exitEndsWhileSaveAsWaits() {
    const WavFixture sound = writeSound(path("stalled.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    QVERIFY(startPlayer({path("stalled.wav")},
                        stalledReads(path("stalled.wav"), "delay", blockedMs, 4000000)));
    QTRY_COMPARE_WITH_TIMEOUT(triangle(), "Play disabled", windowTimeoutMs);
    // Beside the library's report of the reads, which comes and goes.
    const auto files = [this] {
        QStringList names = QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden);
        names.removeAll("reads.log");
        return names;
    };
    const QStringList before = files();

    QVERIFY2(chooseFromMenu(2), qPrintable(x_.lastError()));
    QVERIFY2(answerFileDialog("Save As", "stalled copy"), qPrintable(x_.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(readsBlocked(), windowTimeoutMs);
    QVERIFY2(x_.click(strip_, modeButton), qPrintable(x_.lastError()));
    QTRY_VERIFY2_WITH_TIMEOUT(stripIsFramed(), qPrintable(stripWindows()), windowTimeoutMs);
    QVERIFY(readsBlocked());
    QVERIFY(exitPlayer());
    QVERIFY(readsBlocked());
    QCOMPARE(files(), before);
}

// Two seconds in, the file can no longer be read: what was read sounds, and
// the general error report says so as it happens, over the strip that gives
// Play back. Play opens the file again and plays what can be read, to the
// same report.
void TestStripEndToEnd::aReadErrorIsReportedAsItHappens() {
    const WavFixture sound = writeSound(path("failing.wav"), 30);
    QVERIFY2(sound.ok(), qPrintable(sound.error));
    const qint64 header = QFileInfo(path("failing.wav")).size() - sound.played.size();
    const qint64 readable = 2 * 176400;
    capture_.clear();
    QVERIFY(startPlayer({path("failing.wav")},
                        stalledReads(path("failing.wav"), "fail", EIO, header + readable)));
    for (int play = 1; play <= 2; ++play) {
        QTRY_VERIFY_WITH_TIMEOUT(!x_.findWindow(errorReportName).isEmpty(), soundTimeoutMs);
        QCOMPARE(triangle(), "Play enabled");
        QVERIFY(capture_.flush());
        const QByteArray heard = capture_.soundBytes();
        QVERIFY2(heard.size() > readable / 2 && heard.size() <= readable,
                 qPrintable(QString("play %1: %2 bytes heard").arg(play).arg(heard.size())));
        QVERIFY2(sound.played.startsWith(heard), firstDifference(heard, sound.played).constData());
        QVERIFY2(x_.pressKey("Return"), qPrintable(x_.lastError()));
        QTRY_VERIFY_WITH_TIMEOUT(x_.findWindow(errorReportName).isEmpty(), windowTimeoutMs);
        capture_.clear();
        if (play == 1)
            QVERIFY2(x_.click(strip_, playButton), qPrintable(x_.lastError()));
    }
    QCOMPARE(triangle(), "Play enabled");
    QVERIFY(exitPlayer());
}

QTEST_GUILESS_MAIN(TestStripEndToEnd)

#include "tst_strip_e2e.moc"
