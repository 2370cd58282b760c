#include "CopySoundFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <linux/capability.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

QByteArray littleEndian32(quint32 value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (8 * i));
    return bytes;
}

QByteArray chunk(const char* id, const QByteArray& body) {
    QByteArray bytes = QByteArray(id, 4) + littleEndian32(quint32(body.size())) + body;
    if (body.size() % 2)
        bytes += '\0';
    return bytes;
}

QByteArray allByteValues() {
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes += char(value);
    return bytes;
}

// A wave file with a list chunk before the data, an odd-sized chunk after it and
// stray bytes past the end of the RIFF form: all of it must come through.
QByteArray waveWithExtras() {
    const QByteArray format = QByteArray::fromHex("01000100401f0000401f000001000800");
    const QByteArray body = "WAVE" + chunk("fmt ", format) +
                            chunk("LIST", "INFOINAM" + littleEndian32(6) + "Tone\0\0") +
                            chunk("data", allByteValues()) + chunk("junk", "odd");
    return "RIFF" + littleEndian32(quint32(body.size())) + body + QByteArray::fromHex("ff00fe");
}

QByteArray noise(qsizetype size) {
    std::mt19937 generator(20240611);
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(generator());
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<" + file.errorString().toUtf8() + ">";
    return file.readAll();
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

// The text CopySoundFile fails with, empty when it succeeds.
QString errorOf(const QString& source, const QString& target) {
    try {
        CopySoundFile(source, target);
    } catch (const EStreamError& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// Lowers the limit on the size of files this process writes, with SIGXFSZ
// ignored so that a write past it fails with EFBIG; restores both when done.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        const rlimit lowered{bytes, saved_.rlim_max};
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

// Takes CAP_DAC_OVERRIDE out of the effective set for a while, so that
// permission bits bind even when the tests run as root; it stays permitted and
// comes back when done. A process without it is unaffected.
class PermissionBitsEnforced {
public:
    PermissionBitsEnforced() {
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        syscall(SYS_capset, &header_, reduced);
    }
    ~PermissionBitsEnforced() { syscall(SYS_capset, &header_, saved_); }
    PermissionBitsEnforced(const PermissionBitsEnforced&) = delete;
    PermissionBitsEnforced& operator=(const PermissionBitsEnforced&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

enum class SourcePlace { BesideTarget, OtherFileSystem };
enum class TargetProblem { FolderMissing, IsFolder, FolderNotWritable };
enum class SourceProblem { Missing, IsFolder };

} // namespace

Q_DECLARE_METATYPE(SourcePlace)
Q_DECLARE_METATYPE(TargetProblem)
Q_DECLARE_METATYPE(SourceProblem)

class TestCopySoundFile : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void copiesEveryByte_data();
    void copiesEveryByte();
    void replacesExistingTarget();
    void newTargetGetsUsualPermissions();
    void refusesSourceAsTarget_data();
    void refusesSourceAsTarget();
    void failsWhenTargetCannotBeCreated_data();
    void failsWhenTargetCannotBeCreated();
    void failsWhenSourceCannotBeOpened_data();
    void failsWhenSourceCannotBeOpened();
    void writeFailingPartWayLeavesFolderAsItWas_data();
    void writeFailingPartWayLeavesFolderAsItWas();

private:
    QString pathOf(const QString& name) const { return folder_->filePath(name); }

    std::unique_ptr<QTemporaryDir> folder_;
};

void TestCopySoundFile::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
}

void TestCopySoundFile::cleanup() {
    folder_.reset();
}

void TestCopySoundFile::copiesEveryByte_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<SourcePlace>("place");

    const QByteArray large = noise(5 * 1024 * 1024 + 7);
    QTest::newRow("wave with extra chunks and stray bytes")
        << waveWithExtras() << SourcePlace::BesideTarget;
    QTest::newRow("all byte values") << allByteValues() << SourcePlace::BesideTarget;
    QTest::newRow("empty") << QByteArray() << SourcePlace::BesideTarget;
    QTest::newRow("several MiB") << large << SourcePlace::BesideTarget;
    QTest::newRow("several MiB from another file system") << large << SourcePlace::OtherFileSystem;
}

void TestCopySoundFile::copiesEveryByte() {
    QFETCH(QByteArray, content);
    QFETCH(SourcePlace, place);

    // Between file systems the kernel declines to copy and the plain loop does it.
    QTemporaryDir otherFolder(QStringLiteral("/dev/shm/tst_copysoundfile-XXXXXX"));
    QString source = pathOf("sound.wav");
    if (place == SourcePlace::OtherFileSystem) {
        struct stat here, there;
        if (!otherFolder.isValid() || stat(qPrintable(folder_->path()), &here) != 0 ||
            stat(qPrintable(otherFolder.path()), &there) != 0 || here.st_dev == there.st_dev)
            QSKIP("/dev/shm is not a file system of its own here");
        source = otherFolder.filePath("sound.wav");
    }
    writeFile(source, content);
    const QString target = pathOf("copy.wav");

    QCOMPARE(errorOf(source, target), QString());
    QCOMPARE(readFile(target), content);
    QCOMPARE(readFile(source), content);
}

void TestCopySoundFile::replacesExistingTarget() {
    const QString source = pathOf("sound.wav");
    const QString target = pathOf("copy.wav");
    writeFile(source, waveWithExtras());
    writeFile(target, noise(4 * waveWithExtras().size()));

    QCOMPARE(errorOf(source, target), QString());
    QCOMPARE(readFile(target), waveWithExtras());
    QCOMPARE(entriesOf(folder_->path()), QStringList({"copy.wav", "sound.wav"}));
}

void TestCopySoundFile::newTargetGetsUsualPermissions() {
    const QString source = pathOf("sound.wav");
    const QString target = pathOf("copy.wav");
    writeFile(source, waveWithExtras());
    QVERIFY(chmod(qPrintable(source), 0600) == 0);
    const mode_t mask = umask(022);

    const QString error = errorOf(source, target);
    umask(mask);
    QCOMPARE(error, QString());
    struct stat status;
    QVERIFY(stat(qPrintable(target), &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0644));
}

void TestCopySoundFile::refusesSourceAsTarget_data() {
    QTest::addColumn<QString>("targetName");
    QTest::addColumn<bool>("symbolic");

    QTest::newRow("the file itself") << "sound.wav" << false;
    QTest::newRow("the file by another path") << "./sound.wav" << false;
    QTest::newRow("a symbolic link to it") << "link.wav" << true;
    QTest::newRow("a hard link to it") << "link.wav" << false;
}

void TestCopySoundFile::refusesSourceAsTarget() {
    QFETCH(QString, targetName);
    QFETCH(bool, symbolic);

    const QString source = pathOf("sound.wav");
    const QString target = pathOf(targetName);
    writeFile(source, waveWithExtras());
    if (targetName == "link.wav") {
        const int made = symbolic ? symlink("sound.wav", qPrintable(target))
                                  : link(qPrintable(source), qPrintable(target));
        QVERIFY(made == 0);
    }
    const QStringList entries = entriesOf(folder_->path());

    QCOMPARE(errorOf(source, target), "Cannot create file " + target);
    QCOMPARE(readFile(source), waveWithExtras());
    QCOMPARE(entriesOf(folder_->path()), entries);
}

void TestCopySoundFile::failsWhenTargetCannotBeCreated_data() {
    QTest::addColumn<TargetProblem>("problem");
    QTest::addColumn<QString>("targetName");

    QTest::newRow("folder missing")
        << TargetProblem::FolderMissing << QStringLiteral("ei kansiota/ääni.wav");
    QTest::newRow("target is a folder") << TargetProblem::IsFolder << "copy.wav";
    QTest::newRow("folder not writable") << TargetProblem::FolderNotWritable << "locked/copy.wav";
}

void TestCopySoundFile::failsWhenTargetCannotBeCreated() {
    QFETCH(TargetProblem, problem);
    QFETCH(QString, targetName);

    const QString source = pathOf("sound.wav");
    const QString target = pathOf(targetName);
    writeFile(source, waveWithExtras());
    if (problem == TargetProblem::IsFolder)
        QVERIFY(QDir().mkdir(target));
    if (problem == TargetProblem::FolderNotWritable)
        QVERIFY(QDir().mkdir(pathOf("locked")) && chmod(qPrintable(pathOf("locked")), 0555) == 0);
    const QStringList entries = entriesOf(folder_->path());

    QString error;
    {
        const PermissionBitsEnforced enforced;
        error = errorOf(source, target);
    }
    QCOMPARE(error, "Cannot create file " + target);
    QCOMPARE(entriesOf(folder_->path()), entries);
    if (problem == TargetProblem::IsFolder)
        QVERIFY(QFileInfo(target).isDir());
    if (problem == TargetProblem::FolderNotWritable)
        QCOMPARE(entriesOf(pathOf("locked")), QStringList());
    QCOMPARE(readFile(source), waveWithExtras());
}

void TestCopySoundFile::failsWhenSourceCannotBeOpened_data() {
    QTest::addColumn<SourceProblem>("problem");

    QTest::newRow("source missing") << SourceProblem::Missing;
    QTest::newRow("source is a folder") << SourceProblem::IsFolder;
}

void TestCopySoundFile::failsWhenSourceCannotBeOpened() {
    QFETCH(SourceProblem, problem);

    const QString source = pathOf("sound.wav");
    const QString target = pathOf("copy.wav");
    if (problem == SourceProblem::IsFolder)
        QVERIFY(QDir().mkdir(source));

    QCOMPARE(errorOf(source, target), "Cannot open file " + source);
    QVERIFY(!QFileInfo::exists(target));
}

void TestCopySoundFile::writeFailingPartWayLeavesFolderAsItWas_data() {
    QTest::addColumn<bool>("targetExists");

    QTest::newRow("over an existing target") << true;
    QTest::newRow("to a new name") << false;
}

void TestCopySoundFile::writeFailingPartWayLeavesFolderAsItWas() {
    QFETCH(bool, targetExists);

    const QString source = pathOf("sound.wav");
    const QString target = pathOf("copy.wav");
    const QByteArray oldTarget = waveWithExtras();
    writeFile(source, noise(1024 * 1024));
    if (targetExists)
        writeFile(target, oldTarget);
    const QStringList entries = entriesOf(folder_->path());

    QString error;
    {
        const FileSizeLimit limit(64 * 1024);
        error = errorOf(source, target);
    }
    QCOMPARE(error, QStringLiteral("Stream write error"));
    QCOMPARE(entriesOf(folder_->path()), entries);
    if (targetExists)
        QCOMPARE(readFile(target), oldTarget);
}

QTEST_GUILESS_MAIN(TestCopySoundFile)
#include "tst_copysoundfile.moc"
