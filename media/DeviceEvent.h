#pragma once

// What a sound device tells its owner, on the sound server's thread: the
// play of a generation ended; the play failed, as the server or the stream
// was lost or the file could not be read; or the stream's volume changed on
// the server, whoever changed it.
enum class DeviceEvent { Ended, Failed, VolumeChanged };
