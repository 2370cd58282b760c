#pragma once

#include <stdexcept>
#include <string>

// Raised by the media player when the wave audio device refuses a command.
// The text is the device's own, in UTF-8, without a closing period.
class EMCIDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
