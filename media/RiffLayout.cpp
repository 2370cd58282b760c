#include "RiffLayout.h"

#include "EMCIDeviceError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int64_t headerBytes = 8;
// Real files hold a handful of chunks and list entries; past this many the
// walk refuses the file, so that no header keeps it (or libsndfile) busy.
constexpr int stepsWalked = 16384;

[[noreturn]] void refuse(DeviceReason reason, const DisplayName& name,
                         const std::string& detail = {}) {
    throw EMCIDeviceError(deviceReason(reason, name, detail));
}

constexpr std::uint32_t fourCc(const char* id) {
    return std::uint32_t{static_cast<std::uint8_t>(id[0])} << 24 |
           std::uint32_t{static_cast<std::uint8_t>(id[1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(id[2])} << 8 | static_cast<std::uint8_t>(id[3]);
}

// Reads the file in large blocks, so that walking many small entries costs
// one system call per block, not one per entry.
class BlockReader {
public:
    BlockReader(int fd, std::int64_t fileSize)
        : fd_(fd)
        , fileSize_(fileSize) {}

    // False where the bytes are not all in the file.
    bool read(std::int64_t at, void* out, std::size_t count) {
        if (at < 0 || at + static_cast<std::int64_t>(count) > fileSize_)
            return false;
        auto* bytes = static_cast<unsigned char*>(out);
        while (count > 0) {
            if (at < blockStart_ || at >= blockStart_ + static_cast<std::int64_t>(block_.size()))
                if (!fill(at))
                    return false;
            const auto offset = static_cast<std::size_t>(at - blockStart_);
            const std::size_t n = std::min(count, block_.size() - offset);
            std::memcpy(bytes, block_.data() + offset, n);
            bytes += n;
            at += static_cast<std::int64_t>(n);
            count -= n;
        }
        return true;
    }

    bool marker(std::int64_t at, std::uint32_t& id) {
        char bytes[4];
        if (!read(at, bytes, sizeof bytes))
            return false;
        id = fourCc(bytes);
        return true;
    }

    std::int64_t fileSize() const { return fileSize_; }

private:
    static constexpr std::size_t blockBytes = 1 << 14;

    bool fill(std::int64_t at) {
        block_.resize(blockBytes);
        const std::int64_t start = at - at % blockBytes;
        std::size_t got = 0;
        while (got < blockBytes) {
            const ssize_t n = ::pread(fd_, block_.data() + got, blockBytes - got,
                                      start + static_cast<std::int64_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        block_.resize(got);
        blockStart_ = start;
        return at < start + static_cast<std::int64_t>(got);
    }

    int fd_;
    std::int64_t fileSize_;
    std::vector<unsigned char> block_;
    std::int64_t blockStart_ = 0;
};

bool isPrintable(std::uint32_t id) {
    for (int shift = 0; shift < 32; shift += 8) {
        const auto c = static_cast<unsigned char>(id >> shift);
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

// The chunks libsndfile skips without looking inside.
bool isSkipped(std::uint32_t id) {
    static constexpr std::uint32_t skipped[] = {
        fourCc("PAD "), fourCc("iXML"), fourCc("strc"), fourCc("afsp"), fourCc("clm "),
        fourCc("elmo"), fourCc("levl"), fourCc("plst"), fourCc("minf"), fourCc("elm1"),
        fourCc("regn"), fourCc("ovwf"), fourCc("inst"), fourCc("AFAn"), fourCc("umid"),
        fourCc("SyLp"), fourCc("Cr8r"), fourCc("JUNK"), fourCc("PMX "), fourCc("DISP"),
        fourCc("MEXT"), fourCc("FLLR"), fourCc("smpl"), fourCc("acid"), fourCc("bext"),
        fourCc("cart"), fourCc("PEAK"), fourCc("cue "),
    };
    return std::find(std::begin(skipped), std::end(skipped), id) != std::end(skipped);
}

// The text entries of an information list, which libsndfile copies into a
// buffer of its own.
bool isTextEntry(std::uint32_t id) {
    static constexpr std::uint32_t texts[] = {
        fourCc("ISFT"), fourCc("ICOP"), fourCc("IARL"), fourCc("IART"), fourCc("ICMT"),
        fourCc("ICRD"), fourCc("IENG"), fourCc("IGNR"), fourCc("INAM"), fourCc("IPRD"),
        fourCc("ISBJ"), fourCc("ISRC"), fourCc("IAUT"), fourCc("ITRK"),
    };
    return std::find(std::begin(texts), std::end(texts), id) != std::end(texts);
}

class LayoutWalk {
public:
    LayoutWalk(int fd, std::int64_t fileSize, const DisplayName& name)
        : reader_(fd, fileSize)
        , name_(name) {}

    RiffLayout walk() {
        char start[12];
        if (!reader_.read(0, start, sizeof start))
            refuse(DeviceReason::NotSound, name_);
        const std::uint32_t form = fourCc(start);
        layout_.rf64 = form == fourCc("RF64");
        layout_.bigEndian = form == fourCc("RIFX");
        if (!(form == fourCc("RIFF") || layout_.bigEndian || layout_.rf64) ||
            fourCc(start + 8) != fourCc("WAVE"))
            refuse(DeviceReason::NotSound, name_);
        layout_.riffSize = size32(start + 4);

        std::int64_t at = sizeof start;
        std::uint32_t size = 0;
        for (bool done = false; !done;) {
            step();
            // libsndfile's wave reader steps over the pad byte of the chunk
            // before; its RF64 reader does not.
            if (!layout_.rf64)
                at += size & 1;
            std::uint32_t id = 0;
            unsigned char sizeBytes[4];
            if (!reader_.marker(at, id) || !reader_.read(at + 4, sizeBytes, sizeof sizeBytes))
                break;
            size = size32(sizeBytes);
            if (id == 0)
                break;
            const std::int64_t body = at + headerBytes;
            at = body;
            backedOut_ = false;
            done = chunk(id, size, at);
            const bool endsWalk =
                layout_.rf64 ? id != fourCc("data") && size >= fileSize() : size >= fileSize();
            // Where libsndfile's file position is: past the marker it read
            // before it backed out of a list.
            const std::int64_t position = at + (backedOut_ ? 4 : 0);
            if (endsWalk || position >= fileSize() - 4)
                break;
        }
        if (!layout_.format)
            refuse(DeviceReason::NoFormat, name_);
        if (formatAfterData_)
            refuse(DeviceReason::FormatAfterData, name_);
        if (layout_.dataOffset < 0)
            refuse(DeviceReason::NoData, name_);
        return layout_;
    }

private:
    std::int64_t fileSize() const { return reader_.fileSize(); }

    void step() {
        if (++steps_ > stepsWalked)
            refuse(DeviceReason::TooManyChunks, name_, std::to_string(stepsWalked));
    }

    std::uint32_t size32(const void* at) const {
        const auto* b = static_cast<const unsigned char*>(at);
        return layout_.bigEndian ? (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                                    std::uint32_t{b[2]} << 8 | b[3])
                                 : (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 |
                                    std::uint32_t{b[1]} << 8 | b[0]);
    }

    std::uint16_t size16(const void* at) const {
        const auto* b = static_cast<const unsigned char*>(at);
        return static_cast<std::uint16_t>(layout_.bigEndian ? (b[0] << 8 | b[1])
                                                            : (b[1] << 8 | b[0]));
    }

    std::uint64_t size64(std::int64_t at) {
        unsigned char b[8];
        if (!reader_.read(at, b, sizeof b))
            return 0;
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = value << 8 | b[i];
        return value;
    }

    // One top-level chunk, its body at `at`; leaves `at` where libsndfile
    // reads the next one. True where libsndfile stops reading chunks.
    bool chunk(std::uint32_t id, std::uint32_t& size, std::int64_t& at) {
        const std::int64_t body = at;
        switch (id) {
        case fourCc("RIFF"):
        case fourCc("RIFX"):
        case fourCc("RF64"):
            refuse(DeviceReason::NestedHeader, name_);
        case fourCc("fmt "):
            if (layout_.format) {
                // libsndfile's wave reader ignores a second format chunk and
                // reads on inside it; its RF64 reader would take its channel
                // count and keep the first one's channel map.
                if (layout_.rf64)
                    refuse(DeviceReason::SecondFormat, name_);
                return false;
            }
            readFormat(body, size);
            at = body + size;
            return false;
        case fourCc("ds64"):
            if (layout_.rf64 && !haveDs64_) {
                haveDs64_ = true;
                ds64DataSize_ = size64(body + 8);
            }
            at = body + size;
            return false;
        case fourCc("data"):
            return dataChunk(body, size, at);
        case fourCc("fact"):
            if (unsigned char count[4]; !layout_.factFrames && reader_.read(body, count, 4))
                layout_.factFrames = size32(count);
            at = body + std::max<std::uint32_t>(size, 4);
            return false;
        case fourCc("LIST"):
        case fourCc("INFO"):
            at = listChunk(body, size);
            return false;
        default:
            break;
        }
        if (isSkipped(id)) {
            at = body + size;
            return false;
        }
        if (size >= 0xffff0000u)
            return true;
        if (isPrintable(id)) {
            at = body + size;
            return false;
        }
        // Not a chunk: libsndfile moves on by five bytes until it finds one
        // at a position that is a multiple of four.
        if (body & 3) {
            at = body - 3;
            return false;
        }
        return true;
    }

    void readFormat(std::int64_t body, std::uint32_t size) {
        unsigned char b[40] = {};
        const std::size_t wanted = std::min<std::size_t>(size, sizeof b);
        if (size < 16)
            refuse(DeviceReason::ShortFormat, name_);
        if (!reader_.read(body, b, wanted))
            refuse(DeviceReason::EndsInHeader, name_);
        RiffLayout::Format format;
        format.size = size;
        format.tag = size16(b);
        format.channels = size16(b + 2);
        format.rate = size32(b + 4);
        format.blockAlign = size16(b + 12);
        format.bitsPerSample = size16(b + 14);
        if (format.tag != 0xfffe && wanted >= 20)
            format.samplesPerBlock = size16(b + 18);
        if (format.tag == 0xfffe && wanted >= 40) {
            format.channelMask = size32(b + 20);
            format.subFormatTag = size16(b + 24);
        }
        layout_.format = format;
    }

    bool dataChunk(std::int64_t body, std::uint32_t& size, std::int64_t& at) {
        // libsndfile gives up here; the walk goes on to tell a missing format
        // chunk from a late one.
        ++layout_.dataChunks;
        if (!layout_.format)
            formatAfterData_ = true;
        else {
            layout_.dataOffset = body;
            layout_.dataSize = size;
        }
        std::int64_t length = size;
        if (layout_.rf64) {
            if (haveDs64_)
                length = static_cast<std::int64_t>(
                    std::min<std::uint64_t>(ds64DataSize_, std::uint64_t{1} << 62));
            else if (size == 0xffffffffu)
                length = fileSize() - body;
        } else {
            if (size == 0 && layout_.riffSize == 8 && fileSize() > 44)
                length = fileSize() - body;
            length = std::min(length, fileSize() - body) + (size & 1);
            size = 0;
        }
        at = body + length;
        return false;
    }

    // Reads the marker of the next entry, one step of the walk; false at the
    // end of the file.
    bool nextMarker(std::int64_t& at, std::int64_t& counted, std::uint32_t& id) {
        step();
        if (!reader_.marker(at, id))
            return false;
        at += 4;
        counted += 4;
        return true;
    }

    // The entries of a list chunk as libsndfile's list parser walks them;
    // returns where it goes on with the top-level chunks.
    std::int64_t listChunk(std::int64_t body, std::uint32_t listSize) {
        if (listSize <= 8) {
            // libsndfile reads the list's type and skips the rest.
            if (listSize < 4)
                refuse(DeviceReason::ListTooShort, name_);
            return body + listSize;
        }
        const std::int64_t length = std::min<std::int64_t>(listSize, fileSize() - body);
        const std::int64_t end = body + length;
        // libsndfile counts what it read, which differs from where it is only
        // after exif data.
        std::int64_t at = body;
        std::int64_t counted = 0;
        std::uint32_t id = 0;
        while (counted < length && nextMarker(at, counted, id)) {
            if (id == fourCc("adtl") || id == fourCc("INFO"))
                continue;
            if (id == fourCc("exif")) {
                const std::int64_t start = at;
                counted += exifData(at, length - counted);
                if (at > end || at < start)
                    refuse(DeviceReason::ListOverrun, name_);
                continue;
            }
            // libsndfile backs out of the list here and takes the entry for a
            // top-level chunk.
            if (id == fourCc("data")) {
                backedOut_ = true;
                return at - 4;
            }
            if (id == 0)
                break;
            unsigned char sizeBytes[8];
            const bool label = id == fourCc("labl");
            if (!reader_.read(at, sizeBytes, label ? 8 : 4))
                refuse(DeviceReason::ListOverrun, name_);
            std::int64_t entry = size32(sizeBytes);
            at += label ? 8 : 4;
            counted += label ? 8 : 4;
            if (label)
                entry -= 4;
            entry += entry & 1;
            if (at + entry > end)
                refuse(DeviceReason::ListOverrun, name_);
            // Entries libsndfile reads no further than their size, and those
            // after which it leaves the list.
            const bool endsList = id == fourCc("DISP") || id == fourCc("ltxt") ||
                                  id == fourCc("note") || (label && entry < 1) ||
                                  ((label || isTextEntry(id)) && entry >= 2048);
            if (endsList)
                break;
            at += entry;
            counted += entry;
        }
        return std::max(at, at + (length - counted));
    }

    // Exif data inside a list, as libsndfile reads it: moves `at` to where it
    // ends and returns what libsndfile counts for it.
    std::int64_t exifData(std::int64_t& at, std::int64_t length) {
        std::int64_t counted = 0;
        std::uint32_t id = 0;
        while (counted < length && nextMarker(at, counted, id)) {
            unsigned char b[4];
            if (id == fourCc("ever")) {
                at += 8;
                counted += 8;
            } else if (id == fourCc("olym")) {
                if (!reader_.read(at, b, sizeof b))
                    break;
                at += 4;
                counted += 4;
                std::int64_t skip = size32(b);
                if (skip > length || counted + skip > length)
                    continue;
                skip += skip & 1;
                at += skip;
                counted += skip;
            } else if (id == fourCc("emnt") || id == fourCc("emdl") || id == fourCc("ecor") ||
                       id == fourCc("etim") || id == fourCc("erel") || id == fourCc("eucm")) {
                if (!reader_.read(at, b, sizeof b))
                    break;
                at += 4;
                counted += 8;
                std::int64_t text = size32(b);
                text += text & 1;
                if (text >= 4096)
                    return counted;
                at += text;
                counted += text;
                if (id == fourCc("emdl")) {
                    char buffer[4096] = {};
                    reader_.read(at - text, buffer, static_cast<std::size_t>(text));
                    if (static_cast<std::int64_t>(std::strlen(buffer)) == text) {
                        at += 2;
                        counted += 2;
                    }
                }
                if (text > length)
                    return counted;
            }
        }
        return counted;
    }

    BlockReader reader_;
    const DisplayName& name_;
    RiffLayout layout_;
    int steps_ = 0;
    bool backedOut_ = false;
    bool formatAfterData_ = false;
    bool haveDs64_ = false;
    std::uint64_t ds64DataSize_ = 0;
};

} // namespace

RiffLayout checkRiffLayout(int fd, std::int64_t fileSize, const DisplayName& name) {
    return LayoutWalk(fd, fileSize, name).walk();
}
