#pragma once

// What a sound device tells its owner, on the sound server's thread: the
// server began to play the stream's sound, at its start or after it ran dry;
// the play of a generation ended; the play failed, as the server or the
// stream was lost or the file could not be read; or the stream's volume
// changed on the server, whoever changed it.
enum class DeviceEvent { Started, Ended, Failed, VolumeChanged };
