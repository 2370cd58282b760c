// The toolkit's side meets the media layer through TMediaPlayer and Save As
// through CopySoundFile; neither of them, nor the strip's and the desktop's
// own headers, brings the sound libraries' headers along. Compiling this file
// is the check.
#include "CopySoundFile.h"
#include "HandOff.h"
#include "MprisAdaptors.h"
#include "MprisService.h"
#include "PlayerArguments.h"
#include "PlayerCommands.h"
#include "TMediaPlayer.h"
#include "brimtone.h"

#ifdef SNDFILE_1
#error "libsndfile's header reaches the toolkit's side"
#endif
#ifdef PA_CHANNELS_MAX
#error "libpulse's headers reach the toolkit's side"
#endif
