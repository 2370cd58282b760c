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
    for (std::int64_t at = sizeof start; reader.read(at, chunk);) {
        // An RF64 data chunk keeps its real size elsewhere; nothing after it
        // needs checking before the sound.
        if (rf64 && is(chunk.id, "data"))
            return;
        // libsndfile's RF64 reader takes a second format chunk's channel count
        // but keeps the first one's channel map.
        if (rf64 && is(chunk.id, "fmt ") && ++formatChunks > 1)
            refuse(path, "more than one format chunk");
        const std::int64_t body = at + chunkHeaderBytes;
        const std::int64_t end = std::min(body + chunk.size, reader.fileSize());
        if (is(chunk.id, "LIST") && !reader.entriesFit(body + 4, end))
            refuse(path, "a list chunk's entries run past its end");
        if (is(chunk.id, "INFO") && !reader.entriesFit(body, end))
            refuse(path, "an information chunk's entries run past its end");
        at = body + chunk.size + (chunk.size & 1);
    }
}
