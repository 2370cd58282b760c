/*
 * Finds out, before the toolkit starts, whether a platform named in QT_QPA_PLATFORM can show the
 * windows, and words the complaint when none can. The names are taken in order: xcb is tried by
 * opening a connection to the X server, another name by looking for its plugin file, and the first
 * that passes settles it. With the variable unset or empty, xcb alone is tried, which is also what
 * aimToolkitAtX writes there.
 */
#include "DisplayCheck.h"

#include "ProgramInfo.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>
#include <xcb/xcb.h>

namespace {

constexpr std::string_view x11Platform = "xcb";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // Unset and set but empty come out alike, and the callers treat them alike.
    return value ? value : "";
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    // Empty parts are dropped: "a;;b" gives "a" and "b", and an empty text gives no parts. After
    // the last part `from` is size + 1, which ends the loop.
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t to = std::min(text.find(separator, from), text.size());
        if (to > from)
            parts.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return parts;
}

// The platforms the toolkit tries, in order: QT_QPA_PLATFORM holds them
// separated by ';', each with its options after a ':'.
std::vector<std::string> platformsNamed(const std::string& setting) {
    std::vector<std::string> names;
    for (const std::string& entry : split(setting, ';'))
        names.push_back(entry.substr(0, entry.find(':')));
    return names;
}

// Whether one of the folders the toolkit loads platforms from holds a plugin
// of that name; by the plugins' file names, libq<name>..., as Qt's own are.
bool toolkitHasPlatform(const std::string& name) {
    std::vector<std::string> folders{BRIMTONE_QT_PLATFORM_PLUGINS};
    for (const std::string& folder : split(environment("QT_PLUGIN_PATH"), ':'))
        folders.push_back(folder + "/platforms");
    folders.push_back(environment("QT_QPA_PLATFORM_PLUGIN_PATH"));
    const std::string prefix = "libq" + name;
    for (const std::string& folder : folders) {
        std::error_code error;
        // A folder that is missing, or an empty name from an unset variable, sets `error` and
        // yields no entries, so the search goes on with the next folder.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string file = entry.path().filename().string();
            if (file.starts_with(prefix) && file.ends_with(".so"))
                return true;
        }
    }
    return false;
}

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

std::optional<std::string> x11Problem() {
    const std::string display = environment("DISPLAY");
    // xcb_connect returns a connection object even when it fails.
    const std::unique_ptr<xcb_connection_t, Disconnect> connection(
        xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr));
    if (!xcb_connection_has_error(connection.get()))
        return std::nullopt;
    const std::string named = display.empty() ? "(DISPLAY is not set)" : "\"" + display + "\"";
    return std::string(ProgramInfo::command) + ": cannot open the X display " + named +
           ": the strip needs an X server, or XWayland under Wayland";
}

} // namespace

void aimToolkitAtX() {
    // An empty value counts as no choice, so setenv has to overwrite: without the 1 an empty
    // variable would stay empty.
    if (environment("QT_QPA_PLATFORM").empty())
        setenv("QT_QPA_PLATFORM", x11Platform.data(), 1);
}

std::optional<std::string> displayProblem() {
    const std::string setting = environment("QT_QPA_PLATFORM");
    std::optional<std::string> problem;
    for (const std::string& platform :
         platformsNamed(setting.empty() ? std::string(x11Platform) : setting)) {
        if (platform == x11Platform) {
            problem = x11Problem();
            if (!problem)
                return std::nullopt;
        } else if (toolkitHasPlatform(platform)) {
            return std::nullopt;
        }
    }
    // An X display that failed is reported ahead of a missing plugin: for "wayland;xcb" with
    // neither usable, the user reads about the display.
    if (problem)
        return problem;
    return std::string(ProgramInfo::command) + ": the toolkit has no platform \"" + setting +
           "\": unset QT_QPA_PLATFORM, and the strip shows on X";
}

bool displayAnswers() {
    const std::optional<std::string> problem = displayProblem();
    if (problem)
        std::fprintf(stderr, "%s\n", problem->c_str());
    return !problem;
}
