#pragma once

#include <optional>
#include <string>

// The strip places itself and stays above the other windows, which only X
// lets a window do (on Wayland, XWayland): the toolkit goes to X unless the
// user chose its platform. It changes the environment, so it comes before
// any thread starts.
void aimToolkitAtX();

// Whether the toolkit can show the windows, asked before it starts: where it
// cannot, it aborts the program (and leaves a core), so the program ends
// with a plain line instead, before any sound. Nothing here needs the
// toolkit. Returns nothing when the X display answers, or when the platform
// the user chose is one the toolkit has (offscreen, say: then the rest is
// the toolkit's to judge). Otherwise returns the line that tells the user
// what is wrong.
std::optional<std::string> displayProblem();

// Asks the display and waits for its answer; when the display does not
// answer, prints why and returns false.
bool displayAnswers();
