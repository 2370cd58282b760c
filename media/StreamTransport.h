#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// Where the sound goes, worked out from what the sound server says of its
// stream: what to write, where a ramp goes, when the sound has ended, which
// frame sounds now. It asks the server nothing and keeps nothing; the device
// gives it the server's answers and its own bookkeeping, and follows what it
// says. Times are in microseconds; frames are the stream's unless named the
// file's.
class StreamTransport {
public:
    using Usec = std::uint64_t;

    // The stream's timing as the server last told it.
    struct Timing {
        std::int64_t readFrame = 0; // the next frame the server takes from the stream
        Usec sinkUsec = 0;          // what the sink took and has yet to play
        Usec sinkBlockUsec = 0;     // the sink's configured latency: what it may take at once
        Usec ageUsec = 0;           // how long ago the server answered
    };

    // How much sound the stream asks the server to hold, and how much the
    // reader keeps for it.
    struct Buffer {
        std::size_t requestBytes = 0; // the server asks for at least this much at a time
        std::size_t targetBytes = 0;  // the server holds this much
        std::size_t ringFrames = 0;   // the reader keeps this much
    };

    // Where a pause's ramp down goes, in the stream's frames.
    struct RampDown {
        enum class Kind {
            // Write [writeFrom, rampFrom) from the file, the ramp down from
            // the file to rampEnd, then silence to silenceEnd.
            Ramp,
            // Nothing of a resumed stretch was taken yet: the last ramp down
            // stands, and silence from writeFrom to silenceEnd replaces what
            // followed it.
            Silence,
            // Every frame there is sounds before a ramp could: the sound
            // plays to its end.
            PlaysOut,
        };
        Kind kind = Kind::Ramp;
        std::int64_t writeFrom = 0;
        std::int64_t rampFrom = 0;
        std::int64_t rampEnd = 0;
        std::int64_t silenceEnd = 0;
        std::int64_t rampFileFrame = 0; // the file's frame at rampFrom
    };

    // What the device knows of the stretch of play a pause cuts.
    struct Stretch {
        std::int64_t start = 0;      // its first frame
        std::int64_t given = 0;      // the frame after the last one handed to the server
        std::int64_t offset = 0;     // the stream's frame less the file's
        bool resumed = false;        // it began with a ramp up
        std::int64_t fileFrames = 0; // the file's length
        bool allGiven = false;       // the server has every frame of the file there is
    };

    // What the answer to "has the sound ended?" says.
    enum class End { NotYet, Later, Ended };

    StreamTransport(std::uint32_t rate, std::size_t frameBytes);

    std::int64_t framesOf(Usec usec) const;
    // None when there are none.
    Usec usecOf(std::int64_t frames) const;
    std::size_t rampFrames() const;

    Buffer buffer(bool farAhead) const;
    // Whether the sink is one that mixes far ahead and takes back what it
    // mixed, as a sound card driven by the server's timer does: one whose
    // latency follows its streams and which holds about what the stream's
    // buffer asks of it.
    bool mixesFarAhead(bool sinkRewinds, const Timing& timing) const;
    // The frame now sounding.
    std::int64_t playedFrame(const Timing& timing) const;
    // How far the server has read, as its request for more tells: it asks
    // for `requested` frames to hold `target` again, with `written` given.
    static std::int64_t readFrameAtRequest(std::int64_t written, std::int64_t requested,
                                           std::int64_t target);
    // The first frame a rewrite sent now still finds untaken.
    std::int64_t untakenFrame(const Timing& timing, bool sinkRewinds) const;
    // The file's frame the server says has sounded, at least `confirmed`, in
    // [start, written) of the file's frames; a corked stream holds nothing
    // in the sink.
    std::int64_t heardFileFrame(const Timing& timing, bool corked, std::int64_t offset,
                                std::int64_t start, std::int64_t written,
                                std::int64_t confirmed) const;
    RampDown placeRampDown(std::int64_t untaken, const Stretch& stretch) const;
    // Where the resume's ramp up goes: past what the sink took, when the
    // server answered, past the pause's silence otherwise, and never before
    // the ramp down has ended.
    std::int64_t placeRampUp(std::optional<std::int64_t> untaken, std::int64_t rampEnd,
                             std::int64_t silenceEnd) const;
    // Whether the reader holds enough frames from the resume's first one for
    // the resume to write at once: `held` of them, `complete` when the sound
    // or what can be read of it ends there.
    bool holdsEnoughToResume(std::int64_t held, bool complete) const;
    // After a pause whose ramp ends at `rampEnd`, with `played` sounding
    // (none when the server did not answer): none when the stream may be
    // corked now, how long to wait before asking again otherwise.
    std::optional<Usec> corkAfter(std::optional<std::int64_t> played, std::int64_t rampEnd) const;
    // How long a fade out before the stream goes may take to sound, on a sink
    // that takes `sinkBlockUsec` at once: the sink holds up to a block, the
    // ramp may be placed two blocks past that, and the server answers twice.
    Usec fadeOutLimit(Usec sinkBlockUsec) const;
    // When the frame after `last` sounds, from the stream's last start:
    // `fromFrame` sounded at `fromAt`.
    Usec soundEndsAt(Usec fromAt, std::int64_t fromFrame, std::int64_t last) const;
    // Whether a drained stream has sounded its last frame before `last`: the
    // server's read index (none when it did not answer), at `now`, when the
    // clock says the last frame sounds at `endsAt`.
    End hasEnded(std::optional<std::int64_t> readFrame, std::int64_t last, Usec now,
                 Usec endsAt) const;

    // The stream is corked this long after its ramp down has sounded.
    static constexpr Usec corkSlack = 10'000;

private:
    std::size_t targetBytes(bool farAhead) const;
    // The latency the server gives the sink for a stream of this buffer.
    static std::size_t sinkLatencyBytes(const Buffer& buffer);
    std::size_t bytesOf(Usec usec) const;

    std::uint32_t rate_;
    std::size_t frameBytes_;
};
