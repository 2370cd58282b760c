#pragma once

#include "ReasonedError.h"

// Raised by the media player when the wave audio device refuses a command.
// The text is the device's own, the reason why in the device's words.
class EMCIDeviceError : public ReasonedError {
public:
    using ReasonedError::ReasonedError;
};
