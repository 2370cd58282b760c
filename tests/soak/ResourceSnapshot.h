#pragma once

#include <QString>
#include <cstddef>

// What the process holds of the resources a device could leak: open file
// descriptors, threads, heap in use by malloc's own count (so that freed
// memory which malloc keeps for later does not blur it) and resident memory.
struct ResourceSnapshot {
    int descriptors = 0;
    int threads = 0;
    std::size_t heapBytes = 0;
    qint64 residentKiB = 0;

    static ResourceSnapshot take();
    QString describe() const;
};
