#include "SoundSinkFactory.h"

#include "PulseConnection.h"
#include "PulseSink.h"

// The one place that chooses the output.
std::unique_ptr<SoundSink> makeSoundSink(SoundSinkListener& listener) {
    return std::make_unique<PulseSink>(listener);
}

SoundOutputKeeper::SoundOutputKeeper() {
    PulseConnection::keep(true);
}

SoundOutputKeeper::~SoundOutputKeeper() {
    PulseConnection::keep(false);
}
