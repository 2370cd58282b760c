#pragma once

#include "SoundSink.h"

#include <memory>

// The sink the sound goes to, reached as far as it can be at once; throws
// EMCIDeviceError when there is none.
std::unique_ptr<SoundSink> makeSoundSink(SoundSinkListener& listener);
