#pragma once

#include "SampleFormat.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class SoundSource;

// What stopped a play short: the output went away or refused the sound, or
// the file could not be read.
enum class SoundFailure { None, Output, File };

// What a sink tells about the sound it plays. It is called on the sink's own
// thread, or on the caller's within a verb, always with the sink's lock held:
// it takes its own locks only after that one, and never calls the sink back.
class SoundSinkListener {
public:
    // The output has begun to play the sound, at its start or after it ran
    // dry.
    virtual void sinkStarted() = 0;
    // The play has sounded its last frame.
    virtual void sinkEnded() = 0;
    // The play stopped for good; `reason` is a sentence for the user.
    virtual void sinkFailed(SoundFailure failure, const std::string& reason) = 0;
    // The output's volume for this sound changed, whoever changed it.
    virtual void sinkVolumeChanged(double volume) = 0;

protected:
    ~SoundSinkListener() = default;
};

// Plays a source's frames on an output, steered by a few verbs from the
// owner's thread. Every verb returns at once, but open(); the sound follows
// and its end or failure comes to the listener. A sound that stops or moves
// while it sounds fades out first, a resumed one fades in: no cut clicks.
//
// The sink's lock is recursive: the owner takes it around a command that
// reads its own state and then calls verbs, so that no event comes between.
class SoundSink {
public:
    // Stops the output; no event comes once it returns. The source must be
    // stopped first (see SoundSource::stop()), as its reports reach the sink.
    virtual ~SoundSink() = default;

    virtual void lock() = 0;
    virtual void unlock() = 0;

    // How many frames the first write takes: the ring starts that big, so
    // the reader has read what starts the sound by the time it is asked for.
    virtual std::size_t firstBlockFrames(const SampleFormat& format) const = 0;
    // Makes the stream for the source's format and waits, bounded, until it
    // is ready; throws EMCIDeviceError when the output refuses it. When
    // `startWanted` is set by the time the output is ready, the sound starts
    // as the stream is made; returns whether it did. The source outlives the
    // sink.
    virtual bool open(SoundSource& source, const std::atomic<bool>* startWanted) = 0;
    // Called on the source's reader thread as frames or the end arrive.
    virtual void sourceProgressed(bool ended) = 0;

    // Sounds from where the play stands: from the start, from the frame a
    // move went to, or on from the pause's fade with a fade in.
    virtual void start() = 0;
    // Fades out where the sound is and stays there; resumed by start().
    virtual void pause() = 0;
    // The play goes on from `frame` in its current state: a sounding one
    // fades out where it is and in at the new place; nothing given before
    // sounds afterwards.
    virtual void moveTo(std::int64_t frame) = 0;
    // Before the sink goes: fades out a sounding play and waits until the
    // fade has sounded, for at most the fade and a block of the output.
    virtual void fadeOut() = 0;
    // The linear volume; 1.0 leaves every sample unchanged.
    virtual void setVolume(double volume) = 0;

    // The source's frame now sounding, from any thread, without waiting.
    virtual std::int64_t position() const = 0;
};
