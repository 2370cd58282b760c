#include "Launch.h"

#include "DisplayCheck.h"

#include <cstdio>
#include <cstdlib>

// A Wayland session lets no window place itself or stay above the others; the
// strip needs both, so it runs on XWayland where there is one, unless the user
// chose a platform.
void preferXWayland() {
    const char* display = std::getenv("DISPLAY");
    if (std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM") && display && *display)
        setenv("QT_QPA_PLATFORM", "xcb", 1);
}

bool displayAnswers() {
    const std::optional<std::string> problem = displayProblem();
    if (problem)
        std::fprintf(stderr, "%s\n", problem->c_str());
    return !problem;
}
