#include "SoundSinkFactory.h"

#include "AlsaSink.h"
#include "EMCIDeviceError.h"
#include "PulseConnection.h"
#include "PulseSink.h"

// The one place that chooses the output: the sound server where one answers,
// ALSA's default device where none does.
std::unique_ptr<SoundSink> makeSoundSink(SoundSinkListener& listener) {
    try {
        return std::make_unique<PulseSink>(listener);
    } catch (const EMCIDeviceError& noServer) {
        try {
            return std::make_unique<AlsaSink>(listener);
        } catch (const EMCIDeviceError& noDevice) {
            throw EMCIDeviceError(std::string(noServer.what()) + "; " + noDevice.what());
        }
    }
}

SoundOutputKeeper::SoundOutputKeeper() {
    PulseConnection::keep(true);
}

SoundOutputKeeper::~SoundOutputKeeper() {
    PulseConnection::keep(false);
}
