#include "RiffLayout.h"

#include "EMCIDeviceError.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

constexpr std::int64_t chunkHeaderBytes = 8;

struct ChunkHeader {
    char id[4];
    std::uint32_t size;
};

class RiffReader {
public:
    RiffReader(int fd, std::int64_t fileSize, bool bigEndian)
        : fd_(fd)
        , fileSize_(fileSize)
        , bigEndian_(bigEndian) {}

    bool read(std::int64_t at, ChunkHeader& header) const {
        unsigned char bytes[chunkHeaderBytes];
        if (at + chunkHeaderBytes > fileSize_ ||
            ::pread(fd_, bytes, sizeof bytes, at) != static_cast<ssize_t>(sizeof bytes))
            return false;
        std::memcpy(header.id, bytes, 4);
        header.size = bigEndian_ ? (std::uint32_t{bytes[4]} << 24 | std::uint32_t{bytes[5]} << 16 |
                                    std::uint32_t{bytes[6]} << 8 | bytes[7])
                                 : (std::uint32_t{bytes[7]} << 24 | std::uint32_t{bytes[6]} << 16 |
                                    std::uint32_t{bytes[5]} << 8 | bytes[4]);
        return true;
    }

    // A little-endian 64-bit size, as RF64 keeps them; 0 where unreadable.
    std::uint64_t size64(std::int64_t at) const {
        unsigned char bytes[8];
        if (::pread(fd_, bytes, sizeof bytes, at) != static_cast<ssize_t>(sizeof bytes))
            return 0;
        std::uint64_t size = 0;
        for (int i = 7; i >= 0; --i)
            size = size << 8 | bytes[i];
        return size;
    }

    // True when every entry of the list from `first` fits before `end`.
    bool entriesFit(std::int64_t first, std::int64_t end) const {
        ChunkHeader entry{};
        for (std::int64_t at = first; at + chunkHeaderBytes <= end;) {
            if (!read(at, entry))
                return true;
            const std::int64_t entryEnd = at + chunkHeaderBytes + entry.size;
            if (entryEnd > end)
                return false;
            at = entryEnd + (entry.size & 1);
        }
        return true;
    }

    std::int64_t fileSize() const { return fileSize_; }

private:
    int fd_;
    std::int64_t fileSize_;
    bool bigEndian_;
};

bool is(const char* id, const char* name) {
    return std::memcmp(id, name, 4) == 0;
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw EMCIDeviceError(why.empty() ? "\"" + path + "\" is not a wave file the device can play"
                                      : "The wave file \"" + path + "\" is damaged: " + why);
}

} // namespace

void checkRiffLayout(int fd, std::int64_t fileSize, const std::string& path) {
    char start[12];
    if (fileSize < static_cast<std::int64_t>(sizeof start) ||
        ::pread(fd, start, sizeof start, 0) != static_cast<ssize_t>(sizeof start))
        refuse(path, "");
    const bool rf64 = is(start, "RF64");
    if (!(is(start, "RIFF") || is(start, "RIFX") || rf64) || !is(start + 8, "WAVE"))
        refuse(path, "");

    const RiffReader reader(fd, fileSize, is(start, "RIFX"));
    ChunkHeader chunk{};
    int formatChunks = 0;
    std::uint64_t rf64DataSize = 0;
    // Real files hold a handful of chunks; the walk stops after many more, so
    // that a file of empty chunks cannot keep it busy.
    constexpr int chunksWalked = 10000;
    for (std::int64_t at = sizeof start, count = 0; count < chunksWalked && reader.read(at, chunk);
         ++count) {
        const std::int64_t body = at + chunkHeaderBytes;
        // An RF64 file keeps the real size of a large data chunk in its ds64 chunk.
        std::int64_t size = chunk.size;
        if (rf64 && is(chunk.id, "ds64"))
            rf64DataSize = reader.size64(body + 8);
        if (rf64 && is(chunk.id, "data") && chunk.size == 0xFFFFFFFF)
            size = rf64DataSize
                       ? static_cast<std::int64_t>(std::min<std::uint64_t>(rf64DataSize, fileSize))
                       : fileSize;
        // libsndfile's RF64 reader takes a second format chunk's channel count
        // but keeps the first one's channel map.
        if (rf64 && is(chunk.id, "fmt ") && ++formatChunks > 1)
            refuse(path, "more than one format chunk");
        const std::int64_t end = std::min(body + size, reader.fileSize());
        if (is(chunk.id, "LIST") && !reader.entriesFit(body + 4, end))
            refuse(path, "a list chunk's entries run past its end");
        if (is(chunk.id, "INFO") && !reader.entriesFit(body, end))
            refuse(path, "an information chunk's entries run past its end");
        at = body + size + (size & 1);
    }
}
