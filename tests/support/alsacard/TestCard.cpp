// An ALSA playback device for the tests that behaves as a sound card does
// where none is: it takes the sound at its rate by the system clock, wakes
// its writer once a period, runs dry into an underrun, takes back what it has
// not played, and is held by one process at a time (a second open is refused
// as busy). It keeps nothing of the sound: a `file` device in front of it
// captures what is written.
//
//   pcm.card { type testcard lock "/path/lockfile" [formats [ "S16_LE" ... ]]
//              [chmap [ "FL" "FR" ... ]] }
//
// With a channel map it has its speakers in that fixed order for that many
// channels, and takes no other.

// libasound's headers name the entry point for a loadable plugin only so.
#define PIC
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <vector>

namespace {

struct TestCard {
    snd_pcm_ioplug_t io{};
    int lockFd = -1;
    int timerFd = -1;
    snd_pcm_uframes_t startHw = 0; // the hardware pointer when the clock started
    timespec startedAt{};
    snd_pcm_uframes_t availMin = 1;
    std::vector<unsigned> speakers; // its fixed channel map, if any
};

TestCard* card(snd_pcm_ioplug_t* io) {
    return static_cast<TestCard*>(io->private_data);
}

std::int64_t elapsedFrames(const TestCard& c) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t ns =
        (now.tv_sec - c.startedAt.tv_sec) * 1'000'000'000LL + (now.tv_nsec - c.startedAt.tv_nsec);
    return ns * c.io.rate / 1'000'000'000LL;
}

void armTimer(TestCard& c, bool on) {
    const long periodNs = static_cast<long>(c.io.period_size * 1'000'000'000ULL / c.io.rate);
    itimerspec spec{};
    if (on)
        spec.it_interval = spec.it_value = {periodNs / 1'000'000'000L, periodNs % 1'000'000'000L};
    timerfd_settime(c.timerFd, 0, &spec, nullptr);
}

int start(snd_pcm_ioplug_t* io) {
    TestCard& c = *card(io);
    c.startHw = io->hw_ptr;
    clock_gettime(CLOCK_MONOTONIC, &c.startedAt);
    armTimer(c, true);
    return 0;
}

int stop(snd_pcm_ioplug_t* io) {
    armTimer(*card(io), false);
    return 0;
}

// Played as far as the clock says; a card that reaches the end of what it
// was given underruns, unless it was told to drain, when it stops there.
snd_pcm_sframes_t pointer(snd_pcm_ioplug_t* io) {
    TestCard& c = *card(io);
    if (io->state != SND_PCM_STATE_RUNNING && io->state != SND_PCM_STATE_DRAINING)
        return static_cast<snd_pcm_sframes_t>(io->hw_ptr);
    const snd_pcm_uframes_t played = c.startHw + static_cast<snd_pcm_uframes_t>(elapsedFrames(c));
    if (played > io->appl_ptr) {
        if (io->state == SND_PCM_STATE_RUNNING)
            return -EPIPE;
        return static_cast<snd_pcm_sframes_t>(io->appl_ptr);
    }
    return static_cast<snd_pcm_sframes_t>(played);
}

snd_pcm_sframes_t transfer(snd_pcm_ioplug_t*, const snd_pcm_channel_area_t*, snd_pcm_uframes_t,
                           snd_pcm_uframes_t size) {
    return static_cast<snd_pcm_sframes_t>(size);
}

int swParams(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
    snd_pcm_sw_params_get_avail_min(params, &card(io)->availMin);
    return 0;
}

int pollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int, unsigned short* revents) {
    std::uint64_t ticks = 0;
    if (pfd[0].revents & POLLIN)
        (void)!read(card(io)->timerFd, &ticks, sizeof ticks);
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(io->pcm);
    const bool writable = avail < 0 || io->state != SND_PCM_STATE_RUNNING ||
                          static_cast<snd_pcm_uframes_t>(avail) >= card(io)->availMin;
    *revents = writable ? POLLOUT : 0;
    return 0;
}

// Its speakers into `map`, which has room for them.
void fillMap(snd_pcm_chmap_t& map, const std::vector<unsigned>& speakers) {
    map.channels = static_cast<unsigned>(speakers.size());
    std::memcpy(map.pos, speakers.data(), speakers.size() * sizeof(unsigned));
}

// Allocated as libasound frees them: with malloc, a list ended by null.
snd_pcm_chmap_query_t** queryChmaps(snd_pcm_ioplug_t* io) {
    const std::vector<unsigned>& speakers = card(io)->speakers;
    if (speakers.empty())
        return nullptr;
    auto** maps = static_cast<snd_pcm_chmap_query_t**>(calloc(2, sizeof(snd_pcm_chmap_query_t*)));
    maps[0] = static_cast<snd_pcm_chmap_query_t*>(
        calloc(1, sizeof(snd_pcm_chmap_query_t) + speakers.size() * sizeof(unsigned)));
    maps[0]->type = SND_CHMAP_TYPE_FIXED;
    fillMap(maps[0]->map, speakers);
    return maps;
}

snd_pcm_chmap_t* getChmap(snd_pcm_ioplug_t* io) {
    const std::vector<unsigned>& speakers = card(io)->speakers;
    if (speakers.empty() || io->channels != speakers.size())
        return nullptr;
    auto* map = static_cast<snd_pcm_chmap_t*>(
        calloc(1, sizeof(snd_pcm_chmap_t) + speakers.size() * sizeof(unsigned)));
    fillMap(*map, speakers);
    return map;
}

int close(snd_pcm_ioplug_t* io) {
    TestCard* c = card(io);
    ::close(c->timerFd);
    if (c->lockFd >= 0)
        ::close(c->lockFd);
    delete c;
    return 0;
}

const snd_pcm_ioplug_callback_t callbacks = [] {
    snd_pcm_ioplug_callback_t cb{};
    cb.start = start;
    cb.stop = stop;
    cb.pointer = pointer;
    cb.transfer = transfer;
    cb.sw_params = swParams;
    cb.poll_revents = pollRevents;
    cb.close = close;
    cb.query_chmaps = queryChmaps;
    cb.get_chmap = getChmap;
    return cb;
}();

int setConstraints(snd_pcm_ioplug_t* io, const std::vector<unsigned>& formats, unsigned channels) {
    // Mapped, as ALSA's converters ask of the device under them.
    const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
    int err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT,
                                            static_cast<unsigned>(formats.size()), formats.data());
    if (err >= 0)
        err = channels > 0 ? snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS,
                                                             channels, channels)
                           : snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 1000, 384000);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 256, 4 << 20);
    return err;
}

} // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(testcard) {
    (void)root;
    std::string lockPath;
    std::vector<unsigned> formats;
    std::vector<unsigned> speakers;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint"))
            continue;
        if (!strcmp(id, "lock")) {
            const char* path = nullptr;
            if (snd_config_get_string(n, &path) < 0)
                return -EINVAL;
            lockPath = path;
            continue;
        }
        if (!strcmp(id, "chmap")) {
            snd_config_iterator_t j, nextSpeaker;
            snd_config_for_each(j, nextSpeaker, n) {
                const char* speaker = nullptr;
                if (snd_config_get_string(snd_config_iterator_entry(j), &speaker) < 0)
                    return -EINVAL;
                const unsigned position = snd_pcm_chmap_from_string(speaker);
                if (position == SND_CHMAP_UNKNOWN)
                    return -EINVAL;
                speakers.push_back(position);
            }
            continue;
        }
        if (!strcmp(id, "formats")) {
            snd_config_iterator_t j, nextFormat;
            snd_config_for_each(j, nextFormat, n) {
                const char* name = nullptr;
                if (snd_config_get_string(snd_config_iterator_entry(j), &name) < 0)
                    return -EINVAL;
                const snd_pcm_format_t format = snd_pcm_format_value(name);
                if (format == SND_PCM_FORMAT_UNKNOWN)
                    return -EINVAL;
                formats.push_back(static_cast<unsigned>(format));
            }
            continue;
        }
        return -EINVAL;
    }
    if (formats.empty())
        for (int f = 0; f <= SND_PCM_FORMAT_LAST; ++f)
            if (snd_pcm_format_physical_width(static_cast<snd_pcm_format_t>(f)) > 0 &&
                f != SND_PCM_FORMAT_IMA_ADPCM && f != SND_PCM_FORMAT_MPEG &&
                f != SND_PCM_FORMAT_GSM)
                formats.push_back(static_cast<unsigned>(f));
    if (stream != SND_PCM_STREAM_PLAYBACK)
        return -EINVAL;

    auto* c = new TestCard;
    c->speakers = speakers;
    if (!lockPath.empty()) {
        c->lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (c->lockFd < 0 || flock(c->lockFd, LOCK_EX | LOCK_NB) < 0) {
            const int err = errno == EWOULDBLOCK ? EBUSY : errno;
            if (c->lockFd >= 0)
                ::close(c->lockFd);
            delete c;
            return -err;
        }
    }
    c->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    c->io.version = SND_PCM_IOPLUG_VERSION;
    c->io.name = "Brimtone test card";
    c->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC | SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    c->io.poll_fd = c->timerFd;
    c->io.poll_events = POLLIN;
    c->io.mmap_rw = 0;
    c->io.callback = &callbacks;
    c->io.private_data = c;
    int err = snd_pcm_ioplug_create(&c->io, name, stream, mode);
    if (err < 0) {
        ::close(c->timerFd);
        if (c->lockFd >= 0)
            ::close(c->lockFd);
        delete c;
        return err;
    }
    err = setConstraints(&c->io, formats, static_cast<unsigned>(speakers.size()));
    if (err < 0) {
        snd_pcm_ioplug_delete(&c->io);
        return err;
    }
    *pcmp = c->io.pcm;
    return 0;
}
extern "C" {
SND_PCM_PLUGIN_SYMBOL(testcard)
}
