#include "Describe.h"
#include "EMCIDeviceError.h"
#include "ExpectedPlayer.h"
#include "MediaNames.h"
#include "NotifyLedger.h"
#include "PulseTestServer.h"
#include "ResourceSnapshot.h"
#include "SoakCommand.h"
#include "TMediaPlayer.h"
#include "WavFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace {

// The seed repeats the commands; when a play ends among them depends on timing.
constexpr quint64 defaultSeed = 20261222;
constexpr int defaultCommands = 10000;
constexpr int warmUpCommands = 500;
constexpr int historyLength = 24;
// The capture keeps every byte the sink writes, also its silence.
constexpr int commandsBetweenCaptureClears = 500;

struct Sound {
    QString path;
    WavFixture fixture;
    int rate = 0;
    qint64 ms = 0;
};

struct Step {
    SoakCommand command = SoakCommand::Mode;
    int target = 0; // the sound or the unplayable file to open
    std::optional<bool> notify;
};

// Draws the commands from a fixed mix. Play, Mode and Pause (which resumes a
// paused sound) leave a play running, so they outweigh the commands that cut
// it short, or plays would seldom reach their end.
class CommandPicker {
public:
    CommandPicker(quint64 seed, int sounds, int unplayables)
        : random_(seed)
        , sound_(0, sounds - 1)
        , unplayable_(0, unplayables - 1) {}

    Step next() {
        Step step;
        step.command = static_cast<SoakCommand>(command_(random_));
        if (step.command == SoakCommand::OpenSound)
            step.target = sound_(random_);
        else if (step.command == SoakCommand::OpenUnplayable)
            step.target = unplayable_(random_);
        switch (notify_(random_)) {
        case 0:
            step.notify = true;
            break;
        case 1:
            step.notify = false;
            break;
        default:
            break;
        }
        return step;
    }

    // How long the event loop runs after a command; negative: only what is
    // pending.
    int waitMs() { return waits_(random_) ? waitMs_(random_) : -1; }

private:
    std::mt19937_64 random_;
    // In the order of SoakCommand.
    std::discrete_distribution<int> command_{10, 2, 22, 12, 7, 7, 4, 16};
    // setNotify(true), setNotify(false), nothing.
    std::discrete_distribution<int> notify_{35, 15, 50};
    std::bernoulli_distribution waits_{0.2};
    std::uniform_int_distribution<int> waitMs_{0, 30};
    std::uniform_int_distribution<int> sound_;
    std::uniform_int_distribution<int> unplayable_;
};

struct Tally {
    std::array<int, 8> given{};
    int refused = 0;
};

void execute(TMediaPlayer& player, SoakCommand command) {
    switch (command) {
    case SoakCommand::OpenSound:
    case SoakCommand::OpenUnplayable:
        player.Open();
        break;
    case SoakCommand::Play:
        player.Play();
        break;
    case SoakCommand::Pause:
        player.Pause();
        break;
    case SoakCommand::Stop:
        player.Stop();
        break;
    case SoakCommand::Rewind:
        player.Rewind();
        break;
    case SoakCommand::Close:
        player.Close();
        break;
    case SoakCommand::Mode:
        player.Mode();
        break;
    }
}

bool environmentNumber(const char* name, quint64& value) {
    const QByteArray text = qgetenv(name);
    if (text.isEmpty())
        return true;
    bool ok = false;
    value = text.toULongLong(&ok);
    return ok;
}

// Only EMCIDeviceError is raised, and only where the contract has it: "No MCI
// device open" by the commands that need an open device when none is, and a
// text of the device by an open of a file it cannot play.
QString wrongAnswer(const QString& entry, SoakCommand command, bool mustRefuse,
                    const std::optional<QString>& raised) {
    const QString refusal = "No MCI device open";
    if (mustRefuse && raised != refusal)
        return raised ? QString("%1 with no device open raised \"%2\", not \"%3\"")
                            .arg(entry, *raised, refusal)
                      : QString("%1 with no device open did not raise").arg(entry);
    if (command == SoakCommand::OpenUnplayable)
        return raised && !raised->isEmpty() ? QString()
                                            : QString("%1 raised no error with a text").arg(entry);
    if (raised && !mustRefuse)
        return QString("%1 raised \"%2\"").arg(entry, *raised);
    return {};
}

} // namespace

// Thousands of random commands against a real sound server: every answer of
// the media player fits its contract, and afterwards it still plays a sound
// exactly and holds no more resources than before.
class TestSoak : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void randomCommandsKeepTheirContract();
    void stillPlaysEverySampleAfterwards();
    void leavesNoDescriptorOrThreadBehind();
    void leavesNoMemoryBehind();
    void cleanupTestCase();

private:
    bool writeSound(const QString& name, int format, int rate, int channels, int ms);
    QString perform(const Step& step);
    void book(const Step& step, bool raised, TMPModes told);
    QString letEventsRun(int waitMs);
    QString drain();
    void onNotify();
    void remember(const QString& entry);
    QString giveCommands(CommandPicker& picker, int count, Tally& tally);
    QString failure(int index, int count, const QString& broken) const;
    ResourceSnapshot takeSnapshot();

    quint64 seed_ = defaultSeed;
    int commands_ = defaultCommands;
    QTemporaryDir files_;
    std::unique_ptr<PulseTestServer> server_;
    std::unique_ptr<SinkCapture> capture_;
    std::vector<Sound> sounds_;
    QStringList unplayable_;
    std::unique_ptr<TMediaPlayer> player_;
    ExpectedPlayer expected_;
    NotifyLedger ledger_;
    QStringList delivered_;
    bool inCommand_ = false;
    QString violation_;
    QStringList history_;
    ResourceSnapshot before_;
    ResourceSnapshot after_;
    bool soaked_ = false;
};

bool TestSoak::writeSound(const QString& name, int format, int rate, int channels, int ms) {
    Sound sound;
    sound.path = files_.filePath(name);
    sound.rate = rate;
    sound.ms = ms;
    sound.fixture = WavFixture::write(sound.path, {format, rate, channels, rate * ms / 1000});
    if (!sound.fixture.ok())
        qWarning("%s: %s", qPrintable(name), qPrintable(sound.fixture.error));
    sounds_.push_back(sound);
    return sound.fixture.ok();
}

void TestSoak::initTestCase() {
    quint64 commands = defaultCommands;
    QVERIFY2(environmentNumber("BRIMTONE_SOAK_SEED", seed_), "BRIMTONE_SOAK_SEED is no number");
    QVERIFY2(environmentNumber("BRIMTONE_SOAK_COMMANDS", commands) && commands > 0 &&
                 commands <= 100'000'000,
             "BRIMTONE_SOAK_COMMANDS is no count of commands");
    commands_ = static_cast<int>(commands);

    QVERIFY(files_.isValid());
    server_ = std::make_unique<PulseTestServer>();
    QVERIFY2(server_->isRunning(), qPrintable(server_->error()));

    // The first is in the capture's own format, so it arrives unchanged; the
    // others are converted and resampled by the server. The shortest often
    // plays to its end between two commands.
    QVERIFY(writeSound("s16-stereo-44100.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 200));
    QVERIFY(writeSound("u8-mono-22050.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, 1, 100));
    QVERIFY(writeSound("float-stereo-48000.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, 20));
    capture_ = std::make_unique<SinkCapture>(*server_, sounds_.front().fixture.sinkFormat,
                                             sounds_.front().rate, 2);
    QVERIFY2(capture_->isReady(), qPrintable(capture_->error()));

    // Refused at each step of the open: by the file system, by libsndfile,
    // and as a sound file that is no wave file.
    unplayable_ << files_.filePath("missing.wav");
    const QString text = files_.filePath("text.wav");
    QFile textFile(text);
    QVERIFY(textFile.open(QIODevice::WriteOnly));
    textFile.write("Not a sound at all.\n");
    textFile.close();
    unplayable_ << text;
    // A FLAC file cut inside its header: another container's reader refuses it.
    const QString flac = files_.filePath("cut.flac");
    QVERIFY(WavFixture::write(flac, {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 4410}).ok());
    QVERIFY(QFile::resize(flac, 20));
    unplayable_ << flac;

    player_ = std::make_unique<TMediaPlayer>();
    connect(player_.get(), &TMediaPlayer::OnNotify, this, &TestSoak::onNotify);

    // Plays each file once, so that what libpulse, libsndfile and Qt set up
    // once per process is there before the count.
    for (int i = 0; i < static_cast<int>(sounds_.size()); ++i) {
        QString broken = perform({SoakCommand::OpenSound, i, {}});
        if (broken.isEmpty())
            broken = perform({SoakCommand::Play, 0, {}});
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        QTRY_VERIFY_WITH_TIMEOUT(ledger_.allArrived(), 10000);
        broken = perform({SoakCommand::Close, 0, {}});
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }
    for (int i = 0; i < static_cast<int>(unplayable_.size()); ++i) {
        const QString broken = perform({SoakCommand::OpenUnplayable, i, {}});
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }
    // A short soak of its own brings malloc's free lists and the caches of
    // libpulse and Qt to the sizes they keep.
    CommandPicker warmUp(~seed_, static_cast<int>(sounds_.size()),
                         static_cast<int>(unplayable_.size()));
    Tally tally;
    const QString broken = giveCommands(warmUp, warmUpCommands, tally);
    QVERIFY2(broken.isEmpty(), qPrintable("warming up: " + broken));
    history_.clear();
    before_ = takeSnapshot();
}

// The capture's recording and the test's own lists are emptied first.
ResourceSnapshot TestSoak::takeSnapshot() {
    capture_->clear();
    delivered_.clear();
    return ResourceSnapshot::take();
}

void TestSoak::cleanupTestCase() {
    player_.reset();
    capture_.reset();
    server_.reset();
}

void TestSoak::onNotify() {
    const TMPNotifyValues value = player_->NotifyValue();
    delivered_ << notifyName(value);
    remember("  notified " + notifyName(value));
    const QString broken = ledger_.record(value);
    if (!violation_.isEmpty())
        return;
    if (inCommand_)
        violation_ = "a notification arrived inside a command, not after it";
    else
        violation_ = broken;
}

void TestSoak::remember(const QString& entry) {
    history_ << entry;
    if (history_.size() > historyLength)
        history_.removeFirst();
}

QString TestSoak::failure(int index, int count, const QString& broken) const {
    const QString where = index < count ? QString("command %1 of %2").arg(index + 1).arg(count)
                                        : QString("closing after %1 commands").arg(count);
    return QString("%1 (seed %2): %3\nThe last steps, oldest first:\n%4")
        .arg(where)
        .arg(seed_)
        .arg(broken, history_.join('\n'));
}

// Gives one command and checks its answer and the mode right after it.
QString TestSoak::perform(const Step& step) {
    QString entry = nameOf(step.command);
    std::optional<bool> notify = step.notify;
    // What a refused command or a mode query did to the setting is left open:
    // the command's own default is set instead, so that it is known again.
    if (!notify && !ledger_.settingKnown() && step.command != SoakCommand::Mode)
        notify = step.command == SoakCommand::Play;
    if (notify) {
        player_->setNotify(*notify);
        ledger_.notifySet(*notify);
        entry.prepend(QString("setNotify(%1), ").arg(*notify ? "true" : "false"));
    }
    if (step.command == SoakCommand::OpenSound)
        player_->setFileName(sounds_[static_cast<std::size_t>(step.target)].path);
    else if (step.command == SoakCommand::OpenUnplayable)
        player_->setFileName(unplayable_[step.target]);
    if (step.command == SoakCommand::OpenSound || step.command == SoakCommand::OpenUnplayable)
        entry += " " + player_->FileName().section('/', -1);

    const bool mustRefuse = needsOpenDevice(step.command) && !expected_.isOpen();
    std::optional<QString> raised;
    QString broken;
    inCommand_ = true;
    try {
        execute(*player_, step.command);
    } catch (const EMCIDeviceError& error) {
        raised = QString::fromUtf8(error.what());
    } catch (const std::exception& error) {
        broken = QString("%1 threw %2 instead of EMCIDeviceError").arg(entry, error.what());
    } catch (...) {
        broken = QString("%1 threw something that is no std::exception").arg(entry);
    }
    inCommand_ = false;
    if (broken.isEmpty())
        broken = wrongAnswer(entry, step.command, mustRefuse, raised);

    const TMPModes told = player_->Mode();
    book(step, raised.has_value(), told);
    entry += raised ? QString(" raised \"%1\"").arg(*raised) : " -> " + modeName(told);
    remember(entry);
    if (broken.isEmpty())
        broken = expected_.check(told);
    return broken;
}

// Moves the expectations on by a command that was given.
void TestSoak::book(const Step& step, bool raised, TMPModes told) {
    if (raised) {
        ledger_.refused(step.command);
    } else {
        const bool haltsPlay =
            step.command == SoakCommand::Pause
                ? told == TMPModes::mpPaused
                : step.command != SoakCommand::Play && step.command != SoakCommand::Mode;
        ledger_.ran(step.command, haltsPlay);
    }
    if (step.command == SoakCommand::OpenUnplayable ||
        (step.command == SoakCommand::OpenSound && raised)) {
        expected_.closed();
        return;
    }
    if (raised)
        return;
    switch (step.command) {
    case SoakCommand::OpenSound:
        expected_.opened(sounds_[static_cast<std::size_t>(step.target)].ms);
        break;
    case SoakCommand::Play:
        expected_.played();
        break;
    case SoakCommand::Pause:
        expected_.paused();
        break;
    case SoakCommand::Stop:
        expected_.stopped();
        break;
    case SoakCommand::Rewind:
        expected_.rewound();
        break;
    case SoakCommand::Close:
        expected_.closed();
        break;
    case SoakCommand::OpenUnplayable:
    case SoakCommand::Mode:
        break;
    }
}

// Runs the event loop for a while; the mode may only have moved on by the
// end of a play.
QString TestSoak::letEventsRun(int waitMs) {
    if (waitMs < 0)
        QCoreApplication::processEvents();
    else
        QTest::qWait(waitMs);
    const TMPModes told = player_->Mode();
    if (waitMs >= 0)
        remember(QString("  waited %1 ms -> %2").arg(waitMs).arg(modeName(told)));
    if (!violation_.isEmpty())
        return violation_;
    const QString overdue = ledger_.overdue();
    return overdue.isEmpty() ? expected_.check(told) : overdue;
}

// Waits for every notification asked for, and a little longer for any that
// should not come.
QString TestSoak::drain() {
    const bool arrived =
        QTest::qWaitFor([this] { return ledger_.allArrived() || !violation_.isEmpty(); }, 10000);
    if (arrived)
        QTest::qWait(100);
    if (!violation_.isEmpty())
        return violation_;
    return ledger_.settled();
}

void TestSoak::randomCommandsKeepTheirContract() {
    qInfo("seed %llu, %d commands (BRIMTONE_SOAK_SEED and BRIMTONE_SOAK_COMMANDS change them)",
          seed_, commands_);
    CommandPicker picker(seed_, static_cast<int>(sounds_.size()),
                         static_cast<int>(unplayable_.size()));
    Tally tally;
    QElapsedTimer clock;
    clock.start();
    const QString broken = giveCommands(picker, commands_, tally);
    QVERIFY2(broken.isEmpty(), broken.toUtf8().constData());
    soaked_ = true;

    QStringList mix;
    for (std::size_t i = 0; i < tally.given.size(); ++i)
        mix << QString("%1 %2").arg(tally.given[i]).arg(nameOf(static_cast<SoakCommand>(i)));
    qInfo("%lld ms: %s; %d refused for want of a device", clock.elapsed(),
          qPrintable(mix.join(", ")), tally.refused);
    qInfo("%s; %d plays ended by themselves, running ahead by at most %lld ms per start",
          qPrintable(ledger_.summary()), expected_.endsSeen(), expected_.mostAheadPerStartMs());
}

// Gives the commands, letting events run after each, then closes the player
// and waits for the notifications; empty when every answer fitted the
// contract, else what did not, with the steps before it.
QString TestSoak::giveCommands(CommandPicker& picker, int count, Tally& tally) {
    for (int i = 0; i < count; ++i) {
        const Step step = picker.next();
        ++tally.given[static_cast<std::size_t>(step.command)];
        if (needsOpenDevice(step.command) && !expected_.isOpen())
            ++tally.refused;
        QString broken = perform(step);
        if (broken.isEmpty())
            broken = letEventsRun(picker.waitMs());
        if (!broken.isEmpty())
            return failure(i, count, broken);
        if (i % commandsBetweenCaptureClears == commandsBetweenCaptureClears - 1) {
            capture_->clear();
            delivered_.clear();
        }
    }
    QString broken = perform({SoakCommand::Close, 0, {}});
    if (broken.isEmpty())
        broken = drain();
    return broken.isEmpty() ? broken : failure(count, count, broken);
}

void TestSoak::stillPlaysEverySampleAfterwards() {
    if (!soaked_)
        QSKIP("the soak did not finish");
    // Nothing plays now; what the sink wrote before is of no interest.
    QVERIFY(capture_->flush());
    capture_->clear();
    delivered_.clear();
    const QByteArray once = capture_->withoutSilence(sounds_.front().fixture.played);
    QString broken = perform({SoakCommand::OpenSound, 0, {}});
    if (broken.isEmpty())
        broken = perform({SoakCommand::Play, 0, {}});
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    QTRY_COMPARE_WITH_TIMEOUT(delivered_.size(), 1, 10000);
    QVERIFY(capture_->flush());
    QByteArray sound = capture_->soundBytes();
    QVERIFY2(sound == once, firstDifference(sound, once).constData());
    QCOMPARE(modeName(player_->Mode()), modeName(TMPModes::mpStopped));

    // At its end the sound starts over.
    broken = perform({SoakCommand::Play, 0, {}});
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    QTRY_COMPARE_WITH_TIMEOUT(delivered_.size(), 2, 10000);
    QVERIFY(capture_->flush());
    sound = capture_->soundBytes();
    QVERIFY2(sound == once + once, firstDifference(sound, once + once).constData());

    broken = perform({SoakCommand::Close, 0, {}});
    if (broken.isEmpty())
        broken = drain();
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    QCOMPARE(delivered_, (QStringList{"successful", "successful"}));
}

void TestSoak::leavesNoDescriptorOrThreadBehind() {
    if (!soaked_)
        QSKIP("the soak did not finish");
    after_ = takeSnapshot();
    qInfo("before: %s", qPrintable(before_.describe()));
    qInfo("after:  %s", qPrintable(after_.describe()));
    QCOMPARE(after_.descriptors, before_.descriptors);
    QCOMPARE(after_.threads, before_.threads);
}

void TestSoak::leavesNoMemoryBehind() {
    if (!soaked_)
        QSKIP("the soak did not finish");
    if (before_.heapBytes == 0)
        QSKIP(
            "malloc is not glibc's here (valgrind or a sanitizer), which checks for leaks itself");
    // With malloc's thread cache filled alike for both counts, the figure
    // moves by some 10 KiB without any leak. Over the default ten thousand
    // commands a leak of malloc's smallest block (32 bytes) on each open (some
    // 1,300 of them: 40 KiB) exceeds this, one on every command far more.
    constexpr std::size_t heapAllowance = 32 * 1024;
    QVERIFY2(after_.heapBytes <= before_.heapBytes + heapAllowance,
             qPrintable(QString("the heap grew by %1 bytes, more than the %2 allowed")
                            .arg(static_cast<qint64>(after_.heapBytes - before_.heapBytes))
                            .arg(heapAllowance)));
    // Memory that malloc does not hand out, such as the sound server's shared
    // memory pools, shows only here; the figure wanders by a megabyte or two,
    // a pool kept per open would add megabytes.
    constexpr qint64 residentAllowanceKiB = 8 * 1024;
    QVERIFY2(after_.residentKiB <= before_.residentKiB + residentAllowanceKiB,
             qPrintable(QString("the resident memory grew by %1 KiB, more than the %2 allowed")
                            .arg(after_.residentKiB - before_.residentKiB)
                            .arg(residentAllowanceKiB)));
}

QTEST_GUILESS_MAIN(TestSoak)
#include "tst_soak.moc"
