#pragma once

#include "SoundSink.h"

#include <memory>

// The sink the sound goes to, reached as far as it can be at once; throws
// EMCIDeviceError when there is none.
std::unique_ptr<SoundSink> makeSoundSink(SoundSinkListener& listener);

// While one lives, what the sinks share (the connection to a sound server)
// stays between one sink and the next, so that an open after a close finds
// it ready. It is made with the first sink, not by the keeper.
class SoundOutputKeeper {
public:
    SoundOutputKeeper();
    ~SoundOutputKeeper();
    SoundOutputKeeper(const SoundOutputKeeper&) = delete;
    SoundOutputKeeper& operator=(const SoundOutputKeeper&) = delete;
};
