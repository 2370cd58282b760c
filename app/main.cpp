#include "CommandLine.h"
#include "DisplayCheck.h"
#include "Launch.h"
#include "ProgramInfo.h"
#include "WindowPart.h"

#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <memory>
#include <string>

// The program's entry, small and without the toolkit: it starts the sound
// first and loads the window part after, so the toolkit's start-up does not
// delay the sound.
namespace {

// How long the launcher lets the early play start before it loads the window
// part. Loading the toolkit maps and relocates tens of megabytes, read from
// the disk on a cold cache: while the first sound is read and written, that
// would hold it up. A start that takes longer than this (a stalled medium, a
// sink that does not start, a server that does not answer) goes on while the
// window part loads, which it holds back by this much at most.
constexpr std::chrono::milliseconds earlyStartPatience{300};

// The window part lies beside the media core, which the dynamic loader found
// through the launcher's run path. Its full name is asked for, as a sanitizer
// that wraps dlopen would search its own run path instead.
std::string windowPartPath() {
    Dl_info core{};
    if (!dladdr(reinterpret_cast<void*>(&EarlyPlay::open), &core) || !core.dli_fname)
        return WindowPart::library;
    const std::string corePath = core.dli_fname;
    return corePath.substr(0, corePath.rfind('/') + 1) + WindowPart::library;
}

int runWindowPart(int argc, char** argv, std::unique_ptr<Launch> launch) {
    void* library = dlopen(windowPartPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = library ? dlsym(library, WindowPart::entry) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "%s: cannot load its windows: %s\n", ProgramInfo::command, dlerror());
        return CommandLine::failureStatus;
    }
    // The library stays loaded to the end: its objects live until exit.
    return reinterpret_cast<decltype(&brimtone_window_main)>(entry)(argc, argv, launch.release());
}

} // namespace

int main(int argc, char* argv[]) {
    // Answered without the window part, so they need no display.
    const CommandLine commandLine(argc, argv);
    if (commandLine.request() != CommandLine::Request::Run)
        return commandLine.answer(stdout, stderr);

    auto launch = std::make_unique<Launch>();
    launch->lock = PlayerLock::take();
    // A player that runs already takes the file: this start must not sound.
    if (launch->lock.state() != PlayerLock::State::HeldByAnother) {
        aimToolkitAtX();
        // The sound server is reached on the early play's thread while the
        // display is asked here; the sound starts only once the display has
        // answered. A file that does not open here is opened again by the
        // window, which tells the user why it failed.
        if (commandLine.file())
            launch->early = EarlyPlay::open(*commandLine.file());
        if (!displayAnswers())
            return CommandLine::failureStatus;
        if (launch->early && !launch->early->play())
            launch->early.reset();
        if (launch->early)
            launch->early->waitUntilStarted(earlyStartPatience);
    }
    return runWindowPart(argc, argv, std::move(launch));
}
