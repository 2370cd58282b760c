#include "ScratchFolder.h"

#include <QFile>
#include <QtGlobal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ftw.h>

namespace {

// Goes on past an entry it cannot remove, so that the rest still goes.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    if (std::remove(path) != 0)
        qWarning("cannot remove %s: %s", path, std::strerror(errno));
    return 0;
}

} // namespace

ScratchFolder::ScratchFolder() {
    dir_.setAutoRemove(false);
}

// Walked by the system's bytes, depth first, links not followed.
ScratchFolder::~ScratchFolder() {
    if (dir_.isValid())
        nftw(QFile::encodeName(dir_.path()).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}
