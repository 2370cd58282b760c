#include "SoundSinkFactory.h"

#include "PulseSink.h"

// The one place that chooses the output.
std::unique_ptr<SoundSink> makeSoundSink(SoundSinkListener& listener) {
    return std::make_unique<PulseSink>(listener);
}
