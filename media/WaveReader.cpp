#include "WaveReader.h"

#include "SampleRing.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A stopped reader waits this long for a call on the file in progress (a read
// or the close) before it leaves the thread to finish alone; a thread between
// calls ends at once.
constexpr auto readPatience = std::chrono::milliseconds(25);

} // namespace

struct WaveReader::Shared {
    Shared(WaveFile wave, std::size_t capacityFrames, Progress onProgress)
        : file(std::move(wave))
        , ring(file.bytesPerFrame(), capacityFrames)
        , chunkFrames(chunkFor(capacityFrames))
        , progress(std::move(onProgress)) {}

    // A quarter of the ring per read: few wake-ups, and the ring never runs
    // low while a read is under way.
    static std::size_t chunkFor(std::size_t capacityFrames) {
        return std::max<std::size_t>(capacityFrames / 4, 1);
    }

    void announce(bool ended) {
        const std::lock_guard lock(progressMutex);
        if (progress)
            progress(ended);
    }

    // Only the reader's thread touches the file after the start.
    WaveFile file;

    mutable std::mutex mutex;
    std::condition_variable wake;
    SampleRing ring;
    std::size_t chunkFrames;
    // The ring grows on the reader's thread between reads, since a read
    // fills the ring's own memory.
    std::size_t wantedCapacity = 0;
    bool complete = false;
    std::string error;
    // Counts the seeks, so that a read begun before one is dropped.
    std::uint64_t seeks = 0;
    bool seekPending = false;
    std::int64_t seekTo = 0;
    bool stopping = false;
    // The thread is in a call on the file, which may block.
    bool inFile = false;
    bool finished = false;
    std::condition_variable finishedChanged;

    std::mutex progressMutex;
    Progress progress;
};

WaveReader::WaveReader(WaveFile file, std::size_t capacityFrames, Progress progress)
    : shared_(std::make_shared<Shared>(std::move(file), capacityFrames, std::move(progress))) {
    std::thread(run, shared_).detach();
}

WaveReader::~WaveReader() {
    stop();
}

void WaveReader::stop() {
    {
        // Waits for a report under way, so none reaches the owner afterwards.
        const std::lock_guard lock(shared_->progressMutex);
        shared_->progress = nullptr;
    }
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopping)
        return;
    shared_->stopping = true;
    shared_->wake.notify_all();
    Shared& s = *shared_;
    s.finishedChanged.wait(lock, [&s] { return s.finished || s.inFile; });
    s.finishedChanged.wait_for(lock, readPatience, [&s] { return s.finished; });
}

const WaveFile& WaveReader::file() const {
    return shared_->file;
}

WaveReader::Extent WaveReader::extent() const {
    const std::lock_guard lock(shared_->mutex);
    return {shared_->ring.begin(), shared_->ring.end(), shared_->complete, shared_->error};
}

std::size_t WaveReader::copy(std::int64_t first, void* dst, std::size_t count) const {
    const std::lock_guard lock(shared_->mutex);
    const SampleRing& ring = shared_->ring;
    if (first < ring.begin() || first >= ring.end())
        return 0;
    count = std::min(count, static_cast<std::size_t>(ring.end() - first));
    ring.copy(first, dst, count);
    return count;
}

void WaveReader::release(std::int64_t frame) {
    bool roomForARead = false;
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->ring.release(frame);
        roomForARead = shared_->ring.space() >= shared_->chunkFrames;
    }
    // Told once the lock is let go, so that the reader does not wake only to
    // wait for it.
    if (roomForARead)
        shared_->wake.notify_one();
}

void WaveReader::reserve(std::size_t capacityFrames) {
    const std::lock_guard lock(shared_->mutex);
    shared_->wantedCapacity = std::max(shared_->wantedCapacity, capacityFrames);
    shared_->wake.notify_all();
}

void WaveReader::seek(std::int64_t frame) {
    const std::lock_guard lock(shared_->mutex);
    shared_->ring.reset(frame);
    shared_->seekTo = frame;
    shared_->complete = false;
    shared_->error.clear();
    ++shared_->seeks;
    shared_->seekPending = true;
    shared_->wake.notify_all();
}

// The larger ring's memory is claimed with the lock let go: the sound server's
// thread copies from the ring under that lock, and a megabyte of fresh pages
// would hold up the sound's first write. Only the frames held move under it.
void WaveReader::growRing(Shared& s, std::unique_lock<std::mutex>& lock) {
    const std::size_t capacity = s.wantedCapacity;
    lock.unlock();
    SampleRing room(s.file.bytesPerFrame(), capacity);
    room.claimPages();
    lock.lock();
    s.ring.growInto(std::move(room));
    s.chunkFrames = Shared::chunkFor(s.ring.capacity());
}

void WaveReader::run(std::shared_ptr<Shared> shared) {
    Shared& s = *shared;
    std::unique_lock lock(s.mutex);
    // Woken for a chunk's room, the reader fills the ring up: a ring left
    // short of a read would hold less ahead than the server may ask for.
    bool filling = false;
    while (!s.stopping) {
        const std::uint64_t seeks = s.seeks;
        if (s.ring.capacity() < s.wantedCapacity) {
            growRing(s, lock);
            continue;
        }
        if (s.seekPending) {
            s.seekPending = false;
            const std::int64_t frame = s.seekTo;
            s.inFile = true;
            lock.unlock();
            s.file.seekToFrame(frame);
            lock.lock();
            s.inFile = false;
            continue;
        }
        if (s.complete || !s.error.empty() || s.ring.space() < (filling ? 1 : s.chunkFrames)) {
            filling = false;
            s.wake.wait(lock);
            continue;
        }
        filling = true;
        std::size_t wanted = 0;
        std::byte* into = s.ring.freeRun(s.chunkFrames, wanted);
        s.inFile = true;
        lock.unlock();
        const std::size_t got = s.file.readFrames(into, wanted);
        const std::string error = got < wanted ? s.file.readError() : std::string();
        lock.lock();
        s.inFile = false;
        // What was read before a rewind belongs to the old position.
        if (seeks != s.seeks)
            continue;
        s.ring.commit(got);
        if (!error.empty())
            s.error = error;
        else if (got < wanted)
            s.complete = true;
        const bool ended = s.complete || !s.error.empty();
        lock.unlock();
        s.announce(ended);
        lock.lock();
    }
    // The file is let go of before the end is told, so that whoever stopped
    // the reader finds it closed; the close is a call on the file like a read.
    s.inFile = true;
    s.finishedChanged.notify_all();
    lock.unlock();
    s.file.close();
    lock.lock();
    s.inFile = false;
    s.finished = true;
    s.finishedChanged.notify_all();
}
