// A file dragged from another program, a GTK 3 window in a process of its
// own as a file manager is, and dropped on the real program under a private X
// server, window manager and sound server: the file plays bit for bit.
#include "DesktopSuite.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int windowTimeoutMs = 15000;
constexpr int soundTimeoutMs = 30000;
const QString sourceTitle = "Files";

} // namespace

class TestDropEndToEnd : public DesktopSuite {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void dropFromAnotherProgram_data();
    void dropFromAnotherProgram();

private:
    bool startPlayer(const QString& file);
    bool startSource(const QString& file);
    // Presses on the source, moves in steps as a hand does, and lets go at
    // that point of the strip.
    bool drag(const QPoint& onStrip);
    QString playLook() const;

    QProcess source_;
};

void TestDropEndToEnd::initTestCase() {
    const QString error = desktopError();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestDropEndToEnd::cleanup() {
    for (QProcess* process : {&player_, &source_})
        killProcess(*process);
}

bool TestDropEndToEnd::startPlayer(const QString& file) {
    return runPlayer({file}, playerEnvironment()) && waitForStrip(windowTimeoutMs);
}

bool TestDropEndToEnd::startSource(const QString& file) {
    QProcessEnvironment environment = desktop_.xserver.environment();
    // The drag needs no accessibility bus.
    environment.insert("NO_AT_BRIDGE", "1");
    source_.setProcessEnvironment(environment);
    source_.setProcessChannelMode(QProcess::SeparateChannels);
    // Debian's own Python, which python3-gi serves, whatever else is on PATH.
    source_.start("/usr/bin/python3", {BRIMTONE_DRAG_SOURCE, sourceTitle, file});
    return source_.waitForStarted() &&
           QTest::qWaitFor([this] { return !x_.findWindow(sourceTitle).isEmpty(); },
                           windowTimeoutMs);
}

bool TestDropEndToEnd::drag(const QPoint& onStrip) {
    const QString window = x_.findWindow(sourceTitle);
    const std::optional<QRect> from = x_.geometry(window);
    const std::optional<QRect> to = x_.geometry(strip_);
    if (!from || !to)
        return false;
    const QPoint start = from->center(), end = to->topLeft() + onStrip;
    if (!x_.run("xdotool", {"mousemove", QString::number(start.x()), QString::number(start.y()),
                            "mousedown", "1"}))
        return false;
    constexpr int steps = 12;
    for (int step = 1; step <= steps; ++step) {
        const QPoint at = start + (end - start) * step / steps;
        QTest::qWait(40);
        if (!x_.run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())}))
            return false;
    }
    // Over the strip for a while, as a hand lingers, before letting go.
    for (int wiggle = 0; wiggle < 4; ++wiggle) {
        QTest::qWait(60);
        const QPoint at = end + QPoint(wiggle % 2, 0);
        if (!x_.run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())}))
            return false;
    }
    return x_.run("xdotool", {"mouseup", "1"}).has_value() &&
           QTest::qWaitFor([this] { return source_.readAllStandardOutput().contains("dragged"); },
                           windowTimeoutMs);
}

void TestDropEndToEnd::dropFromAnotherProgram_data() {
    QTest::addColumn<bool>("whilePlaying");
    QTest::addColumn<QPoint>("onStrip");

    QTest::newRow("after the end, on the gap") << false << QPoint(52, 8);
    QTest::newRow("after the end, on Play") << false << QPoint(8, 8);
    QTest::newRow("while playing, on Exit") << true << QPoint(96, 8);
}

// Each time the program lives on, and what reaches the sink after the drop is
// the dropped file, whole.
void TestDropEndToEnd::dropFromAnotherProgram() {
    QFETCH(bool, whilePlaying);
    QFETCH(QPoint, onStrip);
    const WavFixture first = writeSound(path("first.wav"), whilePlaying ? 30 : 0.5);
    QVERIFY2(first.ok(), qPrintable(first.error));
    const WavFixture dropped = writeSound(path("dropped file.wav"), 1.5);
    QVERIFY2(dropped.ok(), qPrintable(dropped.error));
    QVERIFY(capture_.flush());
    capture_.clear();

    QVERIFY(startPlayer(path("first.wav")));
    if (!whilePlaying)
        QTRY_VERIFY_WITH_TIMEOUT(capture_.flush() && capture_.soundBytes() == first.played,
                                 soundTimeoutMs);
    QVERIFY(startSource(path("dropped file.wav")));
    QVERIFY(capture_.flush());
    const qsizetype before = capture_.soundBytes().size();
    QVERIFY2(drag(onStrip), qPrintable(x_.lastError()));

    const bool heardIt = QTest::qWaitFor(
        [&] {
            return player_.state() == QProcess::NotRunning ||
                   (capture_.flush() && capture_.soundBytes().endsWith(dropped.played));
        },
        soundTimeoutMs);
    QVERIFY2(player_.state() == QProcess::Running,
             qPrintable(QString("the player ended with status %1").arg(player_.exitCode())));
    QTest::qWait(300);
    QVERIFY(capture_.flush());
    const QByteArray heard = capture_.soundBytes();
    QVERIFY2(heardIt && heard.endsWith(dropped.played), "the dropped file, whole, at the end");
    if (!whilePlaying)
        QCOMPARE(heard.size(), before + dropped.played.size());
    QVERIFY(x_.click(strip_, QPoint(96, 8)));
    QVERIFY(player_.waitForFinished(windowTimeoutMs));
    QCOMPARE(player_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player_.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestDropEndToEnd)

#include "tst_drop_e2e.moc"
