#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// Writes RIFF/WAVE files byte by byte, so that a test gets exactly the damage
// it describes: sizes that lie, chunks missing or out of order, fields out of
// range. No library in between tidies anything up.
namespace riff {

QByteArray littleEndian16(std::uint16_t value);
QByteArray littleEndian32(std::uint32_t value);

enum class Pad { Yes, No };

// A chunk: its id, its size (the body's own unless `size` says otherwise) and
// the body, with the pad byte that an odd-sized body needs unless told not to.
QByteArray chunk(const char* id, const QByteArray& body, std::optional<std::uint32_t> size = {},
                 Pad pad = Pad::Yes);

// The fields of a "fmt " chunk; the byte rate and the block align follow from
// the others unless given.
struct Format {
    static constexpr std::uint16_t pcm = 1;
    static constexpr std::uint16_t extensible = 0xfffe;

    std::uint16_t tag = pcm;
    std::uint16_t channels = 2;
    std::uint32_t rate = 44100;
    std::uint16_t bitsPerSample = 16;
    std::optional<std::uint16_t> blockAlign;
    // What follows the size of the extension; an extensible format has one.
    std::optional<QByteArray> extension;
};

QByteArray formatChunk(const Format& format);
// The "fmt " chunk of plain PCM with these fields.
QByteArray pcmFormatChunk(std::uint16_t channels, std::uint32_t rate, std::uint16_t bitsPerSample);

// The extension of WAVE_FORMAT_EXTENSIBLE: valid bits, channel mask, sub-format.
QByteArray extensibleExtension(std::uint16_t validBits, std::uint32_t channelMask,
                               const QByteArray& subFormatGuid);

// "RIFF", the size of the form (its real size unless `size` says otherwise),
// "WAVE" and the chunks.
QByteArray waveForm(const QByteArray& chunks, std::optional<std::uint32_t> size = {});

// Writes a wave file of 16-bit stereo whose sizes say `riffSize` and
// `dataSize`, as a recorder leaves them when it cannot go back to write them:
// `silence` bytes of samples (a hole, in a sparse file), then `sound`, then
// half a frame that never was finished. False when it cannot be written.
bool writeUnsizedWave(const QString& path, std::uint32_t riffSize, std::uint32_t dataSize,
                      qint64 silence, const QByteArray& sound);

// Sets the sample count of the first fact chunk among the top-level chunks
// of a little-endian wave file. False when it has none or cannot be written.
bool setFactFrames(const QString& path, std::uint32_t frames);

} // namespace riff
