#include "CopySoundFile.h"

#include "SystemFileName.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// Buffer of the plain read/write loop.
constexpr size_t bufferSize = size_t{1} << 20;

[[noreturn]] void fail(const char* text) {
    throw EStreamError(text);
}

[[noreturn]] void fail(const char* format, const QString& path, const QString& reason = {}) {
    throw EStreamError(QString::fromLatin1(format).arg(path).toStdString(), reason.toStdString());
}

// A reason's sentence names the file in double quotes.
QString quoted(const QString& name) {
    return QLatin1Char('"') + name + QLatin1Char('"');
}

[[noreturn]] void failAsTheSource(const QString& target) {
    fail("Cannot create file %1", target, quoted(target) + " is the file being played");
}

bool sameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Opens a regular file read-only, or gives an invalid descriptor. Anything
// but a regular file (a folder, a pipe) cannot be a sound file's bytes.
// O_NONBLOCK keeps a FIFO from hanging the open and does nothing to a regular
// file.
UniqueFd openRegularFile(const QByteArray& path, struct stat& status) {
    UniqueFd file(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.isValid() && (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)))
        file.reset();
    return file;
}

// What the copy reads: the file the name leads to, or the held file when the
// name leads elsewhere or nowhere.
struct Source {
    UniqueFd opened;
    int fd = -1;
    struct stat status {};
};

Source sourceFor(const QString& name, const HeldSoundFile& held) {
    Source source;
    source.opened = openRegularFile(fileNameToSystem(name), source.status);
    if (source.opened.isValid() && (!held.isHeld() || sameFile(source.status, held.status()))) {
        source.fd = source.opened.get();
        return source;
    }
    source.opened.reset();
    if (!held.isHeld() || ::fstat(held.fd(), &source.status) != 0)
        fail("Cannot open file %1", name);
    source.fd = held.fd();
    return source;
}

QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// Starts writing each completed window of the copy to disk at once and waits
// for the window some way back, so that the disk works while the copy goes
// on, the final sync has little left to do, and a big copy never fills the
// page cache with dirty pages. With several windows in flight the disk's
// queue stays full, which one alone leaves half empty. Only a hint: the final
// sync is what checks the writes.
//
// It is also where a copy learns that it was called off, between its blocks.
class WriteBehind {
public:
    static constexpr off_t window = off_t{16} << 20;
    static constexpr off_t windowsInFlight = 4;

    WriteBehind(int fd, const CopyCancellation& cancellation)
        : fd_(fd)
        , cancellation_(cancellation) {}

    void advance(off_t bytes) {
        written_ += bytes;
        for (; written_ - started_ >= window; started_ += window) {
            ::sync_file_range(fd_, started_, window, SYNC_FILE_RANGE_WRITE);
            const off_t waitedFor = started_ - windowsInFlight * window;
            if (waitedFor >= 0)
                ::sync_file_range(fd_, waitedFor, window,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                      SYNC_FILE_RANGE_WAIT_AFTER);
        }
        stopIfCancelled();
    }

    void stopIfCancelled() const {
        if (cancellation_.isCancelled())
            fail("The copy was called off");
    }

private:
    int fd_;
    const CopyCancellation& cancellation_;
    off_t written_ = 0;
    off_t started_ = 0;
};

void writeAll(int out, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(out, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fail("Stream write error");
        data += written;
        length -= static_cast<size_t>(written);
    }
}

// The plain loop; unlike the kernel copy it tells a read fault from a write fault.
void copyThroughBuffer(int in, off_t& offset, int out, off_t remaining, WriteBehind& writeBehind) {
    const auto buffer = std::make_unique<char[]>(bufferSize);
    while (remaining > 0) {
        const size_t wanted = static_cast<size_t>(std::min<off_t>(remaining, bufferSize));
        const ssize_t got = ::pread(in, buffer.get(), wanted, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            fail("Stream read error");
        writeAll(out, buffer.get(), static_cast<size_t>(got));
        writeBehind.advance(got);
        offset += got;
        remaining -= got;
    }
}

// Copies `size` bytes from the start of `in` to the current offset of `out`,
// leaving the offset of `in` alone (the held file is read this way too). The
// kernel does it without passing the bytes through user space where it can
// (and may share extents); whenever it makes no progress, for whatever reason
// (another file system, no support, a fault), the plain loop takes over from
// the offsets reached and reports the fault, if there is one, as a read or a
// write error.
void copyBytes(int in, int out, off_t size, const CopyCancellation& cancellation) {
    WriteBehind writeBehind(out, cancellation);
    writeBehind.stopIfCancelled();
    off_t offset = 0;
    off_t remaining = size;
    while (remaining > 0) {
        const ssize_t copied =
            ::copy_file_range(in, &offset, out, nullptr,
                              static_cast<size_t>(std::min(remaining, WriteBehind::window)), 0);
        if (copied <= 0)
            break;
        writeBehind.advance(copied);
        remaining -= copied;
    }
    copyThroughBuffer(in, offset, out, remaining, writeBehind);
}

// The copy is reported as made only once it is on disk.
void syncData(int fd) {
    if (::fdatasync(fd) != 0)
        fail("Stream write error");
}

// A new name is on disk only once the folder holding it is. A folder that
// cannot be opened for reading (write and search rights only) is left to the
// file system; a failed sync is a write fault, unless syncing is unsupported.
void syncFolder(const QByteArray& folder) {
    const UniqueFd handle(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.isValid() && ::fsync(handle.get()) != 0 && errno != EINVAL)
        fail("Stream write error");
}

// A new file beside the target, under a short name of its own so that a
// target name as long as the file system allows still leaves room for it.
// Removed again unless it was put in the target's place; the cancellation
// may remove it sooner, from another thread.
class TemporaryFile {
public:
    TemporaryFile(const QByteArray& folder, CopyCancellation& cancellation)
        : cancellation_(cancellation) {
        for (int attempt = 0; attempt < 64 && !fd_.isValid(); ++attempt) {
            const QByteArray name =
                folder + "/.brimtone-" +
                QByteArray::number(QRandomGenerator::system()->generate64(), 36);
            // The mode before the umask, as for any new file.
            fd_ = UniqueFd(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (fd_.isValid())
                cancellation_.track(name);
            else if (errno != EEXIST)
                break;
        }
    }
    ~TemporaryFile() { cancellation_.discard(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool isValid() const { return fd_.isValid(); }
    int fd() const { return fd_.get(); }
    // The mode and group of the file it replaces; false when the group cannot
    // be given to it.
    bool takeAttributesOf(const struct stat& replaced) {
        struct stat own;
        if (::fstat(fd_.get(), &own) != 0)
            return false;
        if (own.st_gid != replaced.st_gid && ::fchown(fd_.get(), -1, replaced.st_gid) != 0)
            return false;
        return ::fchmod(fd_.get(), replaced.st_mode & 07777) == 0;
    }
    bool putInPlaceOf(const QByteArray& target) { return cancellation_.place(target); }

private:
    CopyCancellation& cancellation_;
    UniqueFd fd_;
};

// An existing target may be replaced by a new file only if nobody can tell:
// a regular file, not a symbolic link, with no other links, of the user's
// own, in a folder the user may change (also not an immutable one).
bool safeToReplace(const QByteArray& target) {
    struct stat entry;
    return ::lstat(target.constData(), &entry) == 0 && S_ISREG(entry.st_mode) &&
           entry.st_nlink == 1 && entry.st_uid == ::geteuid() &&
           ::faccessat(AT_FDCWD, folderOf(target).constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Truncates the target and writes the copy into it: its links, owner and mode
// stay. Opened without blocking and checked again once open, so that a pipe
// put there meanwhile is not written to.
void overwriteInPlace(const Source& source, const QByteArray& path, const QString& target,
                      const CopyCancellation& cancellation) {
    UniqueFd out(::open(path.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;
    if (!out.isValid() || ::fstat(out.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        fail("Cannot create file %1", target);
    if (sameFile(opened, source.status))
        failAsTheSource(target);
    if (::ftruncate(out.get(), 0) != 0)
        fail("Stream write error");
    copyBytes(source.fd, out.get(), source.status.st_size, cancellation);
    syncData(out.get());
}

// A symbolic link whose target does not exist: writing through it would make
// a file where the user never looked, replacing it would lose the link.
QString danglingLink(const QByteArray& path, const QString& target) {
    struct stat entry;
    if (::lstat(path.constData(), &entry) != 0 || !S_ISLNK(entry.st_mode))
        return {};
    QByteArray leadsTo(entry.st_size > 0 ? entry.st_size : PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(path.constData(), leadsTo.data(), leadsTo.size());
    if (length < 0)
        return quoted(target) + " is a symbolic link that leads nowhere";
    leadsTo.truncate(length);
    return quoted(target) + " is a symbolic link to " + quoted(fileNameFromSystem(leadsTo)) +
           ", which does not exist";
}

} // namespace

HeldSoundFile HeldSoundFile::duplicate() const {
    return HeldSoundFile(UniqueFd(isHeld() ? ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0) : -1));
}

void CopyCancellation::cancel() {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (!unplaced_.isEmpty())
        ::unlink(std::exchange(unplaced_, {}).constData());
}

bool CopyCancellation::isCancelled() const {
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

void CopyCancellation::track(const QByteArray& name) {
    const std::lock_guard lock(mutex_);
    unplaced_ = name;
}

bool CopyCancellation::place(const QByteArray& target) {
    const std::lock_guard lock(mutex_);
    if (cancelled_ || unplaced_.isEmpty() ||
        ::rename(unplaced_.constData(), target.constData()) != 0)
        return false;
    unplaced_.clear();
    return true;
}

void CopyCancellation::discard() {
    const std::lock_guard lock(mutex_);
    if (!unplaced_.isEmpty())
        ::unlink(std::exchange(unplaced_, {}).constData());
}

HeldSoundFile::HeldSoundFile(UniqueFd file)
    : fd_(std::move(file)) {
    if (fd_.isValid() && (::fstat(fd_.get(), &status_) != 0 || !S_ISREG(status_.st_mode)))
        fd_.reset();
}

void CopySoundFile(const QString& source, const QString& target, const HeldSoundFile& held) {
    CopyCancellation never;
    CopySoundFile(source, target, held, never);
}

void CopySoundFile(const QString& source, const QString& target, const HeldSoundFile& held,
                   CopyCancellation& cancellation) {
    const Source in = sourceFor(source, held);
    const QByteArray path = fileNameToSystem(target);

    struct stat existing;
    const bool exists = ::stat(path.constData(), &existing) == 0;
    if (!exists && errno != ENOENT)
        fail("Cannot create file %1", target);
    if (const QString dangling = exists ? QString() : danglingLink(path, target);
        !dangling.isEmpty())
        fail("Cannot create file %1", target, dangling);
    if (exists && !S_ISREG(existing.st_mode))
        fail("Cannot create file %1", target);
    if (exists &&
        (sameFile(existing, in.status) || (held.isHeld() && sameFile(existing, held.status()))))
        failAsTheSource(target);
    if (exists && !safeToReplace(path)) {
        overwriteInPlace(in, path, target, cancellation);
        return;
    }

    // The copy goes to a new file beside the target, put in its place only
    // once it is whole and on disk; until then an existing target is untouched.
    TemporaryFile out(folderOf(path), cancellation);
    if (!out.isValid())
        fail("Cannot create file %1", target);
    if (exists && !out.takeAttributesOf(existing)) {
        overwriteInPlace(in, path, target, cancellation);
        return;
    }
    copyBytes(in.fd, out.fd(), in.status.st_size, cancellation);
    syncData(out.fd());
    if (!out.putInPlaceOf(path))
        fail("Cannot create file %1", target);
    syncFolder(folderOf(path));
}
