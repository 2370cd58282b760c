#include "StreamTransport.h"

#include "SampleRamp.h"

#include <algorithm>

namespace {

using Usec = StreamTransport::Usec;
constexpr Usec usecPerSecond = 1'000'000;
constexpr Usec usecPerMs = 1'000;

// How much sound the server is asked to hold. A sink that mixes far ahead and
// takes back what it mixed, as a sound card driven by the server's timer
// does, is given a long buffer: the server then runs the card at a long
// latency and wakes it seldom. Commands stay prompt all the same: a pause
// rewrites what the server holds and the sink takes it back. Other sinks keep
// a shorter buffer, which they cannot use for sleeping, and which a pause on
// them must wait out.
constexpr Usec nearTarget = 1000 * usecPerMs;
constexpr Usec farTarget = 4500 * usecPerMs;
// At most this many bytes of a far target, so that a high rate keeps within
// what the server may hold of one stream, and the ring, which holds what the
// server holds, near a megabyte. 4.5 s of 44.1 kHz stereo fit.
constexpr std::size_t farTargetBytes = 800 * 1024;
// Well below half the target: a request of half the target or more makes the
// server pick a very short latency instead.
constexpr Usec minimumRequest = 250 * usecPerMs;
// The reader keeps what the server holds and has not played, which a pause
// rewrites, and this much ahead of it: enough to ride out a slow disk and the
// server's answers coming seldom, never the whole file. At a high rate that
// time is bounded in bytes, since the memory is the ring's own.
constexpr Usec readAhead = 1500 * usecPerMs;
constexpr std::size_t readAheadBytes = 384 * 1024;
// A sink that mixes far ahead holds seconds of the sound itself, and the ring
// lets go of what has sounded only when the server next answers. By then the
// sink asks for as much again, which must be ready, and a little more.
constexpr Usec farReadAhead = 250 * usecPerMs;
// A rewrite placed from the server's answer must still find its first frame
// untaken when it reaches the server: room for the answer's way here, the
// rewrite's way there, and what this thread may wait in between.
constexpr Usec rewriteAllowance = 8 * usecPerMs;
// An answer older than this says little more by being older.
constexpr Usec longestAge = 500 * usecPerMs;
// A sink that mixes this far ahead takes back what it mixed when the stream
// is rewritten; waiting for it to play what it mixed would make a pause slow.
constexpr Usec farAhead = 60 * usecPerMs;
// What a fade out before the stream goes may wait for the server's answers,
// and the longest it may wait, whatever the sink.
constexpr Usec fadeOutAllowance = 50 * usecPerMs;
constexpr Usec longestFadeOut = 1000 * usecPerMs;
// The silence after a ramp down lasts at least this long, so that the stream
// does not run dry before it is corked.
constexpr Usec haltSilence = 250 * usecPerMs;

} // namespace

StreamTransport::StreamTransport(std::uint32_t rate, std::size_t frameBytes)
    : rate_(rate)
    , frameBytes_(frameBytes) {}

std::int64_t StreamTransport::framesOf(Usec usec) const {
    return static_cast<std::int64_t>(usec * rate_ / usecPerSecond);
}

Usec StreamTransport::usecOf(std::int64_t frames) const {
    return static_cast<Usec>(std::max<std::int64_t>(frames, 0)) * usecPerSecond / rate_;
}

std::size_t StreamTransport::rampFrames() const {
    return SampleRamp::framesFor(rate_);
}

std::size_t StreamTransport::bytesOf(Usec usec) const {
    return static_cast<std::size_t>(framesOf(usec)) * frameBytes_;
}

std::size_t StreamTransport::targetBytes(bool farAhead) const {
    const std::size_t near = bytesOf(nearTarget);
    if (!farAhead)
        return near;
    const std::size_t most = farTargetBytes / frameBytes_ * frameBytes_;
    return std::max(near, std::min(bytesOf(farTarget), most));
}

StreamTransport::Buffer StreamTransport::buffer(bool farAhead) const {
    Buffer buffer;
    buffer.requestBytes = bytesOf(minimumRequest);
    buffer.targetBytes = targetBytes(farAhead);
    if (!farAhead) {
        buffer.ringFrames =
            (buffer.targetBytes + std::min(bytesOf(readAhead), readAheadBytes)) / frameBytes_;
        return buffer;
    }
    // The server asks for what the sink took each time it wakes.
    buffer.ringFrames =
        (buffer.targetBytes + sinkLatencyBytes(buffer) + bytesOf(farReadAhead)) / frameBytes_;
    return buffer;
}

// The server gives the sink about half the target, less two minimum requests.
std::size_t StreamTransport::sinkLatencyBytes(const Buffer& buffer) {
    const std::size_t target = buffer.targetBytes;
    const std::size_t request = buffer.requestBytes;
    return target > 2 * request ? (target - 2 * request) / 2 : 0;
}

// Such a sink is one the server lets sleep between long blocks: asking it
// often what it has played would wake it as often. It holds about the latency
// the stream's buffer asks of it. A sink that says its latency follows its
// streams, yet holds far less, keeps a latency of its own, as a pipe does that
// takes a pipe's worth at once, and takes back nothing it took.
bool StreamTransport::mixesFarAhead(bool sinkRewinds, const Timing& timing) const {
    const Usec asked =
        usecOf(static_cast<std::int64_t>(sinkLatencyBytes(buffer(true)) / frameBytes_));
    return sinkRewinds && timing.sinkBlockUsec > farAhead && timing.sinkBlockUsec >= asked / 2;
}

std::int64_t StreamTransport::readFrameAtRequest(std::int64_t written, std::int64_t requested,
                                                 std::int64_t target) {
    return written + requested - target;
}

std::int64_t StreamTransport::playedFrame(const Timing& timing) const {
    return timing.readFrame - framesOf(timing.sinkUsec);
}

// Past the sink's read index and the blocks the sink takes at once, or, on a
// sink that mixes far ahead and takes back what it mixed, past what has
// sounded by the time the rewrite arrives.
std::int64_t StreamTransport::untakenFrame(const Timing& timing, bool sinkRewinds) const {
    const Usec age = std::min(timing.ageUsec, longestAge);
    const Usec travel = 2 * age + rewriteAllowance;
    if (mixesFarAhead(sinkRewinds, timing))
        return playedFrame(timing) + framesOf(age + travel);
    // A sink that does not take back what it mixed may take up to two of its
    // blocks at once.
    return timing.readFrame + framesOf(2 * timing.sinkBlockUsec + travel);
}

std::int64_t StreamTransport::heardFileFrame(const Timing& timing, bool corked, std::int64_t offset,
                                             std::int64_t start, std::int64_t written,
                                             std::int64_t confirmed) const {
    const std::int64_t frame = corked ? timing.readFrame : playedFrame(timing);
    return std::max(confirmed, std::clamp(frame - offset, start, written));
}

// From the first frame untaken: a ramp down, then silence over the rest of
// what the server was given and a little more, so that the stream does not
// run dry before it is corked.
StreamTransport::RampDown StreamTransport::placeRampDown(std::int64_t untaken,
                                                         const Stretch& stretch) const {
    const auto ramp = static_cast<std::int64_t>(rampFrames());
    RampDown plan;
    if (stretch.resumed && untaken <= stretch.start) {
        plan.kind = RampDown::Kind::Silence;
        plan.writeFrom = stretch.start;
        plan.silenceEnd = std::max(stretch.given, stretch.start + framesOf(haltSilence));
        return plan;
    }
    // A ramp up that may sound already ends before the ramp down begins.
    const std::int64_t from =
        std::max(untaken, stretch.resumed ? stretch.start + ramp : stretch.start);
    const std::int64_t fileFrom = from - stretch.offset;
    const std::int64_t fileGiven = stretch.given - stretch.offset;
    if (fileFrom >= stretch.fileFrames || (stretch.allGiven && fileFrom >= fileGiven)) {
        plan.kind = RampDown::Kind::PlaysOut;
        return plan;
    }
    // Past what the server was given, the frames before the ramp go too.
    plan.writeFrom = std::min(from, stretch.given);
    plan.rampFrom = from;
    plan.rampFileFrame = fileFrom;
    plan.rampEnd = from + std::min(ramp, stretch.fileFrames - fileFrom);
    plan.silenceEnd = std::max(stretch.given, plan.rampEnd + framesOf(haltSilence));
    return plan;
}

std::int64_t StreamTransport::placeRampUp(std::optional<std::int64_t> untaken, std::int64_t rampEnd,
                                          std::int64_t silenceEnd) const {
    // Without an answer, after the silence: what the stream was given ends
    // there, so the sink cannot have taken it.
    return std::max(untaken.value_or(silenceEnd), rampEnd);
}

// As long as the silence after a ramp down, which is all a halted stream
// holds past its ramp when it was given less.
bool StreamTransport::holdsEnoughToResume(std::int64_t held, bool complete) const {
    return complete || held >= framesOf(haltSilence);
}

std::optional<Usec> StreamTransport::corkAfter(std::optional<std::int64_t> played,
                                               std::int64_t rampEnd) const {
    const std::int64_t after = rampEnd + framesOf(corkSlack);
    if (!played)
        return Usec{0};
    if (*played >= after)
        return std::nullopt;
    return usecOf(after - *played);
}

Usec StreamTransport::fadeOutLimit(Usec sinkBlockUsec) const {
    return std::min(usecOf(static_cast<std::int64_t>(rampFrames())) + 3 * sinkBlockUsec +
                        2 * corkSlack + fadeOutAllowance,
                    longestFadeOut);
}

Usec StreamTransport::soundEndsAt(Usec fromAt, std::int64_t fromFrame, std::int64_t last) const {
    return fromAt + usecOf(last - fromFrame);
}

// A sink that mixes far ahead may take a short sound whole the moment it
// starts, and the server then says it drained: the end is no sooner than the
// last frame can have sounded.
StreamTransport::End StreamTransport::hasEnded(std::optional<std::int64_t> readFrame,
                                               std::int64_t last, Usec now, Usec endsAt) const {
    if (readFrame && *readFrame < last)
        return End::NotYet;
    if (now < endsAt)
        return End::Later;
    return End::Ended;
}
