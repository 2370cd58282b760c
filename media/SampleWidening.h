#pragma once

#include "SampleFormat.h"

#include <cstddef>
#include <cstdint>

// 8-bit samples (unsigned PCM, A-law, mu-law) go to the sound server as
// 16-bit ones, which holds each of them exactly: a sink is then never fed
// the 8-bit formats' own silence by a server that knows it wrongly, and a
// pause ramps them as it does any 16-bit sound.
namespace SampleWidening {

// Whether samples of this format are widened.
bool widens(SampleFormat::Encoding encoding);
// The format the server is sent samples of this format in.
SampleFormat streamFormat(const SampleFormat& fileFormat);
// Widens `samples` 8-bit samples of `format` from `src` into `dst`.
void widen(SampleFormat::Encoding encoding, const void* src, std::int16_t* dst,
           std::size_t samples);

} // namespace SampleWidening
