#pragma once

#include <cstddef>
#include <cstdint>
#include <pulse/sample.h>

// 8-bit samples (unsigned PCM, A-law, mu-law) go to the sound server as
// 16-bit ones, which holds each of them exactly: a sink is then never fed
// the 8-bit formats' own silence by a server that knows it wrongly, and a
// pause ramps them as it does any 16-bit sound.
namespace SampleWidening {

// Whether samples of this format are widened.
bool widens(pa_sample_format_t format);
// The format the server is sent samples of this format in.
pa_sample_spec streamSpec(const pa_sample_spec& fileSpec);
// Widens `samples` 8-bit samples of `format` from `src` into `dst`.
void widen(pa_sample_format_t format, const void* src, std::int16_t* dst, std::size_t samples);

} // namespace SampleWidening
