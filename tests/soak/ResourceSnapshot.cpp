#include "ResourceSnapshot.h"

#include <QFile>
#include <QRegularExpression>
#include <cstdlib>
#include <dirent.h>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// The listing's own descriptor is among the entries, the same in every count.
int entriesOf(const char* folder) {
    const std::unique_ptr<DIR, DirCloser> dir(opendir(folder));
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir.get()))
        if (entry->d_name[0] != '.')
            ++count;
    return count;
}

qint64 residentKiBNow() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression line(R"(^VmRSS:\s+(\d+) kB$)",
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// malloc keeps up to seven freed blocks of each small size in a cache of the
// thread, and counts them as in use. Taking seven of each size and giving
// them back leaves that cache full, so it holds the same at every count.
void fillMallocCache() {
    constexpr std::size_t largestCached = 1032;
    constexpr std::size_t blocksPerSize = 7;
    constexpr std::size_t sizeStep = 16;
    std::vector<void*> blocks;
    blocks.reserve((largestCached / sizeStep + 1) * blocksPerSize);
    for (std::size_t size = sizeStep; size <= largestCached; size += sizeStep)
        for (std::size_t i = 0; i < blocksPerSize; ++i)
            blocks.push_back(std::malloc(size));
    for (void* block : blocks)
        std::free(block);
}

} // namespace

ResourceSnapshot ResourceSnapshot::take() {
    fillMallocCache();
    // Hands free pages back first, so the resident figure shows memory in use.
    malloc_trim(0);
    const struct mallinfo2 heap = mallinfo2();
    return {entriesOf("/proc/self/fd"), entriesOf("/proc/self/task"), heap.uordblks + heap.hblkhd,
            residentKiBNow()};
}

QString ResourceSnapshot::describe() const {
    return QString("%1 descriptors, %2 threads, %3 heap bytes in use, %4 KiB resident")
        .arg(descriptors)
        .arg(threads)
        .arg(heapBytes)
        .arg(residentKiB);
}
