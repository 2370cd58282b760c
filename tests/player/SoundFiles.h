#pragma once

#include "WavFixture.h"

// A 16-bit stereo wave file at 44100 Hz, in the format of the capturing sink,
// so the sink receives its data bytes unchanged.
inline constexpr int soundRate = 44100;

inline WavFixture writeSound(const QString& path, double seconds) {
    return WavFixture::write(path, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, soundRate, 2,
                                    static_cast<sf_count_t>(seconds * soundRate)});
}
