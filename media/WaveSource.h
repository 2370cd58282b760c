#pragma once

#include "UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <sndfile.h>
#include <utility>
#include <vector>

// The open file as libsndfile reads it, through I/O callbacks of ours. While
// libsndfile reads the header they keep to a budget of calls and bytes, past
// which every call fails, so that a parser loop over a damaged header ends in
// a refusal within milliseconds instead of spinning. The samples are read
// without a budget. Small reads are served from a block read ahead. Every
// container goes through it, whichever of libsndfile's readers parses it.
class WaveSource {
public:
    WaveSource(UniqueFd fd, std::int64_t size)
        : fd_(std::move(fd))
        , size_(size) {}

    // Opens libsndfile on the file from its start, under the header budget.
    SNDFILE* openSndfile(SF_INFO& info);

    // True when the last header read went over its budget.
    bool exhausted() const { return exhausted_; }
    std::int64_t position() const { return position_; }
    std::int64_t size() const { return size_; }
    // The errno of the last read that failed, 0 when none did.
    int error() const { return error_; }

    // Reads up to `count` bytes at `at`; fewer at the end of the file or on
    // an error. A read that fails may span bytes that can still be read, as
    // when a medium fails further on: those are read in pages, up to the
    // first page that fails.
    std::size_t readAt(std::int64_t at, void* dst, std::size_t count);

    int descriptor() const { return fd_.get(); }

private:
    // Enough for any real header: a few dozen chunks and list entries, each a
    // handful of calls; libsndfile's guess at the format of 24-bit samples in
    // 4 bytes reads a few MiB, and its Ogg reader the last pages of the file.
    static constexpr long callsAllowed = 1 << 13;
    static constexpr std::int64_t bytesAllowed = std::int64_t{16} << 20;
    static constexpr std::size_t blockBytes = 1 << 14;
    static constexpr std::size_t pageBytes = 1 << 12;

    struct Used {
        long reads = 0;
        long seeks = 0;
        long tells = 0;
        std::int64_t bytes = 0;
    };

    // Counts one call; false once the header has used up its budget.
    bool spend(long& calls, std::int64_t bytes = 0);
    sf_count_t read(void* dst, sf_count_t count);
    sf_count_t seek(sf_count_t offset, int whence);
    // Past its budget the header reader is told it is at the end of the file,
    // where its loops stop.
    sf_count_t tell() { return spend(used_.tells) ? position_ : size_; }

    static SF_VIRTUAL_IO callbacks;

    UniqueFd fd_;
    std::int64_t size_;
    std::int64_t position_ = 0;
    bool limited_ = false;
    bool exhausted_ = false;
    Used used_;
    std::vector<unsigned char> block_;
    std::int64_t blockStart_ = 0;
    int error_ = 0;
};
