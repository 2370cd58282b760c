#pragma once

#include "ChannelLayout.h"
#include "SampleFormat.h"

#include <alsa/asoundlib.h>

// Our sample encodings and speakers in ALSA's terms.
namespace AlsaFormat {

snd_pcm_format_t toAlsa(SampleFormat::Encoding encoding);
// SND_CHMAP_UNKNOWN for a channel no speaker is named for.
unsigned toAlsa(Speaker speaker);

} // namespace AlsaFormat
