#include "AlsaSink.h"

#include "SampleRamp.h"
#include "SoundSource.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>

namespace {

// A card may be fetching the frames just past its hardware pointer; what a
// pause takes back leaves these to it.
constexpr StreamTransport::Usec rewindGuardUsec = 2'000;
// The ring holds what the device holds, which a pause takes back, and this
// much ahead of it, to ride out a slow disk.
constexpr StreamTransport::Usec readAheadUsec = 1'000'000;
// A draining device is asked again after what it holds has played, at the
// latest: not every one wakes its writer when it has drained.
constexpr int longestDrainWaitMs = 250;

} // namespace

AlsaSink::AlsaSink(SoundSinkListener& listener)
    : listener_(listener)
    , wakeup_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

AlsaSink::~AlsaSink() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake();
    if (thread_.joinable())
        thread_.join();
    snd_pcm_drop(pcm_.get());
}

std::size_t AlsaSink::firstBlockFrames(const SampleFormat& format) const {
    return static_cast<std::size_t>(
        StreamTransport(format.rate, format.frameBytes()).framesOf(AlsaPcm::periodUsec));
}

bool AlsaSink::open(SoundSource& source, const std::atomic<bool>* startWanted) {
    const std::lock_guard lock(mutex_);
    pcm_.configure(source.format(), source.file().channelLayout());
    source_ = &source;
    block_.resize(static_cast<std::size_t>(pcm_.periodFrames()) * source.format().frameBytes());
    source.reserve(
        static_cast<std::size_t>(pcm_.bufferFrames() + transport().framesOf(readAheadUsec)));
    const bool startNow = startWanted && startWanted->load();
    if (startNow) {
        wantsSound_ = true;
        beginStretch();
    }
    thread_ = std::thread(&AlsaSink::run, this);
    return startNow && !failed_;
}

void AlsaSink::sourceProgressed(bool ended) {
    if (ended || waitsForFrames_)
        wake();
}

void AlsaSink::start() {
    const std::lock_guard lock(mutex_);
    if (failed_ || wantsSound_)
        return;
    wantsSound_ = true;
    // A device still playing out a fade starts the next stretch once it has.
    if (motion_ == Motion::Idle)
        beginStretch();
    wake();
}

void AlsaSink::pause() {
    const std::lock_guard lock(mutex_);
    if (failed_ || !wantsSound_)
        return;
    wantsSound_ = false;
    halt(std::nullopt);
    wake();
}

void AlsaSink::moveTo(std::int64_t frame) {
    const std::lock_guard lock(mutex_);
    if (failed_)
        return;
    wake();
    if (wantsSound_ && motion_ == Motion::Running && !rampDownFrom_) {
        halt(frame);
        return;
    }
    next_ = frame;
    nextRampsUp_ = frame > 0;
    // The end of the sound that plays out now is no longer the end.
    if (motion_ != Motion::Idle && !rampDownFrom_)
        rampDownFrom_ = rampDownEnd_ = written_;
    standAt(frame);
}

void AlsaSink::fadeOut() {
    std::unique_lock lock(mutex_);
    if (failed_ || !wantsSound_)
        return;
    pause();
    const auto limit = std::chrono::microseconds(transport().fadeOutLimit(AlsaPcm::bufferUsec));
    drainedOrFailed_.wait_for(lock, limit, [this] { return motion_ == Motion::Idle || failed_; });
}

void AlsaSink::setVolume(double volume) {
    const std::lock_guard lock(mutex_);
    volume_ = std::max(volume, 0.0);
}

std::int64_t AlsaSink::position() const {
    return position_.frame(pcm_.format().rate);
}

StreamTransport AlsaSink::transport() const {
    return StreamTransport(pcm_.format().rate, pcm_.format().frameBytes());
}

void AlsaSink::wake() {
    const std::uint64_t one = 1;
    (void)!write(wakeup_.get(), &one, sizeof one);
}

// Sleeps on the device's descriptors while it has no room, on the wakeup
// alone while there is nothing to give it.
void AlsaSink::run() {
    std::vector<pollfd> fds;
    for (;;) {
        int timeoutMs = -1;
        int pcmFds = 0;
        {
            const std::lock_guard lock(mutex_);
            if (quit_)
                return;
            fds.assign(1, pollfd{wakeup_.get(), POLLIN, 0});
            if (motion_ != Motion::Idle && !failed_ && !waitsForFrames_) {
                pcmFds = std::max(snd_pcm_poll_descriptors_count(pcm_.get()), 0);
                fds.resize(1 + static_cast<std::size_t>(pcmFds));
                pcmFds = std::max(snd_pcm_poll_descriptors(pcm_.get(), fds.data() + 1,
                                                           static_cast<unsigned>(pcmFds)),
                                  0);
                fds.resize(1 + static_cast<std::size_t>(pcmFds));
            }
            if (motion_ == Motion::Draining) {
                snd_pcm_sframes_t delay = 0;
                if (snd_pcm_delay(pcm_.get(), &delay) < 0)
                    delay = 0;
                timeoutMs = std::clamp<int>(static_cast<int>(transport().usecOf(delay) / 1000) + 5,
                                            5, longestDrainWaitMs);
            }
        }
        poll(fds.data(), fds.size(), timeoutMs);
        std::uint64_t wakeups = 0;
        (void)!read(wakeup_.get(), &wakeups, sizeof wakeups);
        const std::lock_guard lock(mutex_);
        if (quit_)
            return;
        if (pcmFds > 0) {
            // A plugin's descriptors tell what they tell only through this.
            unsigned short revents = 0;
            snd_pcm_poll_descriptors_revents(pcm_.get(), fds.data() + 1,
                                             static_cast<unsigned>(pcmFds), &revents);
        }
        serve();
    }
}

void AlsaSink::serve() {
    if (!source_ || failed_)
        return;
    switch (motion_) {
    case Motion::Idle:
        if (wantsSound_)
            beginStretch();
        break;
    case Motion::Running:
        fill();
        break;
    case Motion::Draining:
        // Moves the pointer on, and stops a device that has drained.
        snd_pcm_avail_update(pcm_.get());
        if (snd_pcm_state(pcm_.get()) != SND_PCM_STATE_DRAINING)
            drained();
        break;
    }
    readPosition();
}

// The device starts afresh at next_, with a ramp up where the sound goes on
// after a fade.
void AlsaSink::beginStretch() {
    stretchStart_ = next_;
    rampsUp_ = nextRampsUp_;
    written_ = 0;
    rampDownFrom_.reset();
    const SoundSource::Extent extent = source_->extent();
    if (next_ < extent.begin || next_ > extent.end)
        source_->seek(next_);
    const int prepared = snd_pcm_prepare(pcm_.get());
    if (prepared < 0) {
        fail("ALSA's default sound device failed", prepared);
        return;
    }
    motion_ = Motion::Running;
    standAt(next_);
    fill();
}

// Gives the device what it has room for, up to the end of the stretch, and
// starts it once it holds a period or the whole stretch.
void AlsaSink::fill() {
    snd_pcm_t* pcm = pcm_.get();
    while (written_ < stretchEnd()) {
        const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm);
        if (room < 0) {
            if (!recover(room))
                return;
            continue;
        }
        if (room == 0)
            break;
        const std::size_t count = nextBlock(std::min<std::int64_t>(room, stretchEnd() - written_));
        if (count == 0)
            break;
        const snd_pcm_sframes_t put = snd_pcm_writei(pcm, block_.data(), count);
        if (put == -EAGAIN)
            break;
        if (put < 0) {
            if (!recover(put))
                return;
            continue;
        }
        written_ += put;
        if (static_cast<std::size_t>(put) < count)
            break;
    }
    // What the device can no longer take back is not needed again.
    source_->release(stretchStart_ + std::max<std::int64_t>(written_ - pcm_.bufferFrames(), 0));
    if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED && written_ > 0 &&
        (written_ >= pcm_.periodFrames() || written_ >= stretchEnd())) {
        const int started = snd_pcm_start(pcm);
        if (started < 0 && !recover(started))
            return;
        if (started == 0)
            listener_.sinkStarted();
    }
    drainOnceWritten();
}

// Copies the next frames of the stretch into the block, with the stretch's
// ramps and the volume; how many there were.
std::size_t AlsaSink::nextBlock(std::int64_t count) {
    const SampleFormat& format = pcm_.format();
    const std::int64_t most = pcm_.periodFrames();
    // Set before the copy, so that frames arriving after it wake the thread.
    waitsForFrames_ = true;
    const std::size_t got = source_->copy(stretchStart_ + written_, block_.data(),
                                          static_cast<std::size_t>(std::min(count, most)));
    if (got == 0)
        return 0;
    waitsForFrames_ = false;
    arrangeChannels(got);
    const std::size_t ramp = transport().rampFrames();
    if (rampsUp_ && written_ < static_cast<std::int64_t>(ramp))
        SampleRamp::apply(block_.data(), got, format, SampleRamp::Direction::Up,
                          static_cast<std::size_t>(written_), ramp);
    if (rampDownFrom_ && written_ + static_cast<std::int64_t>(got) > *rampDownFrom_) {
        const std::int64_t before = std::max<std::int64_t>(*rampDownFrom_ - written_, 0);
        SampleRamp::apply(block_.data() + static_cast<std::size_t>(before) * format.frameBytes(),
                          got - static_cast<std::size_t>(before), format,
                          SampleRamp::Direction::Down,
                          static_cast<std::size_t>(written_ + before - *rampDownFrom_),
                          static_cast<std::size_t>(rampDownEnd_ - *rampDownFrom_));
    }
    SampleRamp::applyGain(block_.data(), got, format, volume_);
    return got;
}

// Puts the block's channels in the device's order of its speakers.
void AlsaSink::arrangeChannels(std::size_t frames) {
    const std::vector<std::size_t>& order = pcm_.channelOrder();
    if (order.empty())
        return;
    const std::size_t sampleBytes = pcm_.format().sampleBytes();
    const std::size_t frameBytes = pcm_.format().frameBytes();
    frame_.resize(frameBytes);
    for (std::size_t f = 0; f < frames; ++f) {
        unsigned char* at = block_.data() + f * frameBytes;
        std::memcpy(frame_.data(), at, frameBytes);
        for (std::size_t d = 0; d < order.size(); ++d)
            std::memcpy(at + d * sampleBytes, frame_.data() + order[d] * sampleBytes, sampleBytes);
    }
}

// Where the stretch ends, in its own frames: after its ramp down, or where
// the sound (or what can be read of it) ends.
std::int64_t AlsaSink::stretchEnd() const {
    if (rampDownFrom_)
        return rampDownEnd_;
    const SoundSource::Extent extent = source_->extent();
    std::int64_t end = source_->frames();
    if (extent.ends())
        end = std::min(end, extent.end);
    return std::max<std::int64_t>(end - stretchStart_, 0);
}

bool AlsaSink::endsTheSound() const {
    return !rampDownFrom_;
}

void AlsaSink::drainOnceWritten() {
    if (motion_ != Motion::Running || written_ < stretchEnd())
        return;
    if (written_ == 0) {
        drained();
        return;
    }
    const int result = snd_pcm_drain(pcm_.get());
    if (result < 0 && result != -EAGAIN) {
        if (recover(result))
            drained();
        return;
    }
    motion_ = Motion::Draining;
    if (snd_pcm_state(pcm_.get()) != SND_PCM_STATE_DRAINING)
        drained();
}

// The stretch has sounded: the sound has ended or failed there, or the next
// stretch starts where the fade left off, or the device stays idle.
void AlsaSink::drained() {
    motion_ = Motion::Idle;
    drainedOrFailed_.notify_all();
    if (endsTheSound()) {
        const std::int64_t end = stretchStart_ + written_;
        const SoundSource::Extent extent = source_->extent();
        wantsSound_ = false;
        next_ = end;
        standAt(end);
        if (!extent.error.empty() && end < source_->frames()) {
            failed_ = true;
            listener_.sinkFailed(SoundFailure::File, extent.error);
        } else {
            listener_.sinkEnded();
        }
        return;
    }
    if (wantsSound_)
        beginStretch();
}

// Takes back what the device holds and has not played, as far as it lets
// it, and ends the stretch with a ramp down there: written next, it sounds
// after what the device keeps. The sound goes on at `target`, or where the
// ramp down began.
void AlsaSink::halt(std::optional<std::int64_t> target) {
    const auto goOn = [&](std::int64_t frame) {
        next_ = target.value_or(frame);
        nextRampsUp_ = target ? *target > 0 : true;
        standAt(next_);
    };
    if (motion_ != Motion::Running || rampDownFrom_) {
        if (target)
            goOn(*target);
        return;
    }
    snd_pcm_t* pcm = pcm_.get();
    const std::int64_t given = written_;
    const std::int64_t soundEnd = stretchEnd();
    const std::int64_t guard =
        snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING ? transport().framesOf(rewindGuardUsec) : 0;
    // The pointer as of now: what may be taken back shrinks as it plays.
    snd_pcm_avail_update(pcm);
    const std::int64_t back = std::max<std::int64_t>(snd_pcm_rewindable(pcm) - guard, 0);
    if (back > 0) {
        const snd_pcm_sframes_t taken = snd_pcm_rewind(pcm, static_cast<snd_pcm_uframes_t>(back));
        if (taken > 0)
            written_ -= taken;
    }
    StreamTransport::Stretch stretch;
    stretch.given = given;
    stretch.offset = -stretchStart_;
    stretch.resumed = rampsUp_;
    stretch.fileFrames = source_->frames();
    stretch.allGiven = given >= soundEnd;
    const StreamTransport::RampDown plan = transport().placeRampDown(written_, stretch);
    switch (plan.kind) {
    case StreamTransport::RampDown::Kind::Ramp:
        rampDownFrom_ = plan.rampFrom;
        rampDownEnd_ = plan.rampEnd;
        goOn(plan.rampFileFrame);
        break;
    case StreamTransport::RampDown::Kind::Silence:
        // Nothing of the resumed stretch has sounded: its start is where the
        // last fade left off.
        rampDownFrom_ = rampDownEnd_ = written_;
        goOn(stretchStart_);
        break;
    case StreamTransport::RampDown::Kind::PlaysOut:
        // Every frame left sounds before a ramp could.
        rampDownFrom_ = rampDownEnd_ = soundEnd;
        goOn(stretchStart_ + soundEnd);
        break;
    }
    fill();
}

// An underrun (the source was late) starts the device afresh where the sound
// stands; a suspended device is woken. False, after the failure is
// reported, when the device cannot go on.
bool AlsaSink::recover(long error) {
    snd_pcm_t* pcm = pcm_.get();
    if (error == -ESTRPIPE && snd_pcm_resume(pcm) == 0)
        return true;
    if (error == -EPIPE || error == -ESTRPIPE) {
        if (rampDownFrom_) {
            drained();
            return false;
        }
        stretchStart_ += written_;
        written_ = 0;
        rampsUp_ = false;
        const int prepared = snd_pcm_prepare(pcm);
        if (prepared == 0)
            return true;
        error = prepared;
    }
    fail("ALSA's default sound device failed", error);
    return false;
}

void AlsaSink::fail(const std::string& what, long error) {
    failed_ = true;
    motion_ = Motion::Idle;
    position_.stop();
    drainedOrFailed_.notify_all();
    listener_.sinkFailed(SoundFailure::Output, what + ": " + snd_strerror(static_cast<int>(error)));
}

// The frame sounding now, from what the device says it holds; the position
// stands still while a fade plays out or the device has not started.
void AlsaSink::readPosition() {
    if (motion_ == Motion::Idle || failed_ || rampDownFrom_)
        return;
    const snd_pcm_state_t state = snd_pcm_state(pcm_.get());
    snd_pcm_sframes_t delay = 0;
    if ((state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_DRAINING) ||
        snd_pcm_delay(pcm_.get(), &delay) < 0)
        return;
    const std::int64_t played = std::clamp<std::int64_t>(written_ - delay, 0, written_);
    position_.sounds(stretchStart_ + played, true, stretchStart_ + written_);
}

void AlsaSink::standAt(std::int64_t frame) {
    position_.standAt(frame);
}
