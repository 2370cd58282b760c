#pragma once

#include "ReasonedError.h"
#include "UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <mutex>
#include <sys/stat.h>

// The file stream's error: the source cannot be opened, the target cannot be
// created, or reading or writing fails part way. The reason, where there is
// one, is a sentence that names the file.
class EStreamError : public ReasonedError {
public:
    using ReasonedError::ReasonedError;
};

// Lets another thread call a copy off, however long the copy's own thread
// waits for the disk: cancel() removes at once the new file the copy writes
// (while it is not yet in the target's place), and keeps the copy from
// putting it there or writing any more. A copy overwriting its target in
// place stops at its next block.
class CopyCancellation {
public:
    void cancel();
    bool isCancelled() const;

    // For the copy: the new file it writes, until it is put in place or removed.
    void track(const QByteArray& name);
    // Renames the tracked file to `target`; false, leaving everything as it
    // is, once cancelled or when the rename fails.
    bool place(const QByteArray& target);
    // Removes the tracked file, if it is still there.
    void discard();

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    QByteArray unplaced_;
};

// A read handle on the sound file the player opened, taken when it opened it.
// Should the name stop leading to that file while it is open (the file
// deleted or replaced, its folder renamed, its medium lazily unmounted), Save
// As still has its bytes to copy.
class HeldSoundFile {
public:
    HeldSoundFile() = default;
    // Holds the regular file behind an open descriptor, taking it over.
    explicit HeldSoundFile(UniqueFd file);

    bool isHeld() const { return fd_.isValid(); }
    int fd() const { return fd_.get(); }
    // A hold of its own on the same file, for a copy that may outlive this one.
    HeldSoundFile duplicate() const;
    // The file's device and inode, and its size when it was taken.
    const struct stat& status() const { return status_; }

private:
    UniqueFd fd_;
    struct stat status_ {};
};

// Copies the file at `source` to `target` byte for byte. When the name
// `source` no longer leads to the file `held` holds (another device or
// inode, or nothing), the held file is copied instead.
//
// A new target appears only once the whole copy is written and on disk; a
// failure part way leaves no file behind. An existing target that is safe to
// replace (a regular file of the user's own with no other links, in a folder
// the user may write) is replaced the same way, keeping its mode and group,
// and left as it was on failure. Any other existing regular file, or a link
// to one, is overwritten in place, so that its other links, its owner and its
// mode stay. A target that exists and is no regular file (a folder, a pipe, a
// socket, a device) is refused, as are the source itself (by any path or
// link to it) and a symbolic link that leads nowhere: "Cannot create file",
// with the reason for the last two. Throws EStreamError.
void CopySoundFile(const QString& source, const QString& target, const HeldSoundFile& held = {});
// The same, for a copy that another thread may call off.
void CopySoundFile(const QString& source, const QString& target, const HeldSoundFile& held,
                   CopyCancellation& cancellation);
