// Plays a file until a read of it blocks for good, then closes the device and
// ends: the stall test runs it with ReadStall preloaded and expects it to end.
#include "ReadStallControl.h"
#include "WaveAudioDevice.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    const ReadStallControl stall;
    if (argc != 2 || !stall.loaded()) {
        std::fprintf(stderr, "usage: LD_PRELOAD=libreadstall.so %s FILE.wav\n", argv[0]);
        return 2;
    }
    {
        WaveAudioDevice device(argv[1], [](std::uint64_t, WaveAudioDevice::Event) {});
        device.play(true);
        // Longer than any test runs: this read never returns.
        stall.delay(argv[1], 24L * 3600 * 1000);
        while (stall.waiting() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::puts("stalled");
        std::fflush(stdout);
    }
    std::puts("closed");
    return 0;
}
