#pragma once

#include "DeviceReasons.h"

#include <cstdint>
#include <optional>

// The chunks of a RIFF, RIFX or RF64 wave file, found by walking them the way
// libsndfile's wave reader will: its own order, its own idea of where each
// chunk ends, and the lists inside list chunks, where an entry named "data"
// sends it back to the top level in the middle of the list. Refuses, before
// libsndfile reads a byte, what makes that walk loop or reach outside the
// file: entries running past their list's end (an entry size that wraps
// around sends libsndfile's list parser back to where it was, for ever) and
// a second format chunk of an RF64 file. Other containers do not come here.
struct RiffLayout {
    struct Format {
        // The chunk's own size.
        std::uint32_t size = 0;
        std::uint16_t tag = 0;
        std::uint16_t channels = 0;
        std::uint32_t rate = 0;
        std::uint16_t blockAlign = 0;
        std::uint16_t bitsPerSample = 0;
        // Of the block encodings (ADPCM, GSM 6.10), where the chunk says; 0 otherwise.
        std::uint16_t samplesPerBlock = 0;
        // WAVE_FORMAT_EXTENSIBLE only.
        std::optional<std::uint32_t> channelMask;
        std::uint16_t subFormatTag = 0;
    };

    bool rf64 = false;
    bool bigEndian = false;
    std::uint32_t riffSize = 0;
    // The format chunk libsndfile takes (the first one), if any.
    std::optional<Format> format;
    // The data chunk libsndfile takes (the last one it meets), if any.
    std::int64_t dataOffset = -1;
    std::uint32_t dataSize = 0;
    // The data chunks met at the top level.
    int dataChunks = 0;
    // The sample count of the first fact chunk, if any.
    std::optional<std::uint32_t> factFrames;
};

// Throws EMCIDeviceError naming the file.
RiffLayout checkRiffLayout(int fd, std::int64_t fileSize, const DisplayName& name);
