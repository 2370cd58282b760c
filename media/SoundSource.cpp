/*
 * Hands the reader's frames to the sink, straight through or, for 8-bit encodings, by way of
 * narrow_, which grows to the largest request and is then reused.
 */
#include "SoundSource.h"

#include "SampleWidening.h"

#include <utility>

SampleFormat SoundSource::sinkFormatOf(const SampleFormat& fileFormat) {
    return SampleWidening::streamFormat(fileFormat);
}

// format_ is declared before reader_ and so is initialized first, while `file` has not yet been
// moved from.
SoundSource::SoundSource(WaveFile file, std::size_t firstFrames, Progress progress)
    : format_(sinkFormatOf(file.sampleFormat()))
    , reader_(std::move(file), firstFrames, std::move(progress)) {}

void SoundSource::stop() {
    reader_.stop();
}

std::size_t SoundSource::copy(std::int64_t first, void* dst, std::size_t count) {
    const SampleFormat& fileFormat = file().sampleFormat();
    if (!SampleWidening::widens(fileFormat.encoding))
        return reader_.copy(first, dst, count);
    const std::size_t channels = fileFormat.channels;
    if (narrow_.size() < count * channels)
        narrow_.resize(count * channels);
    // The ring may hold fewer frames than asked for; only those got are widened, 100 stereo frames
    // being 200 samples.
    const std::size_t got = reader_.copy(first, narrow_.data(), count);
    SampleWidening::widen(fileFormat.encoding, narrow_.data(), static_cast<std::int16_t*>(dst),
                          got * channels);
    return got;
}
