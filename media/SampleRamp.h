#pragma once

#include "SampleFormat.h"

#include <cstddef>
#include <cstdint>

// Linear ramps of the gain over a few milliseconds, so that a pause and its
// resume do not click. Frame i of a ramp of n frames has the gain
// (n - i) / (n + 1) going down and (i + 1) / (n + 1) going up: never 0 or 1,
// and every step moves the same way. Integer samples are rounded toward 0.
namespace SampleRamp {

enum class Direction { Down, Up };

// The frames of a ramp at this rate: 5 ms, and at least one.
std::size_t framesFor(std::uint32_t rate);
// Whether ramps apply to this sample format (PCM and float; not A-law or
// mu-law, whose codes do not scale).
bool applies(const SampleFormat& format);
// Scales `count` frames that are frames `first`, `first + 1`, ... of a ramp
// of `rampFrames` frames; frames past the ramp's end stay as they are.
void apply(void* frames, std::size_t count, const SampleFormat& format, Direction direction,
           std::size_t first, std::size_t rampFrames);
// Scales every sample of `count` frames by `gain`, a volume of at most 1,
// which is rounded to 1/65536; a gain of 1 leaves them as they are.
void applyGain(void* frames, std::size_t count, const SampleFormat& format, double gain);

} // namespace SampleRamp
