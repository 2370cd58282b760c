#pragma once

#include "SampleFormat.h"

#include <alsa/asoundlib.h>

// Our sample encodings in ALSA's terms.
namespace AlsaFormat {

snd_pcm_format_t toAlsa(SampleFormat::Encoding encoding);

} // namespace AlsaFormat
