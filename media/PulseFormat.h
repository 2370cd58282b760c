#pragma once

#include "SampleFormat.h"

#include <pulse/sample.h>

// The sound server's description of a sample format.
pa_sample_spec toPulseSpec(const SampleFormat& format);
