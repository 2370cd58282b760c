#pragma once

#include <QString>
#include <cstdint>

// What the desktop asks of the player: the commands of the media controls and
// of a later start that hands its file over. The player runs each the way it
// runs a click on its own strip: while it waits for the disk or the sound
// server the command waits its turn, a failure is shown by the general error
// report, and the strip shows the outcome. A command the strip would not take
// at the moment (its button disabled, the About window or a modal box up)
// does nothing.
class PlayerCommands {
public:
    virtual ~PlayerCommands() = default;

    // The strip is enabled and no modal window is up.
    virtual bool takesCommands() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Stops and goes back to the start, so a later Play starts from the
    // beginning; the strip's own Stop only pauses.
    virtual void stopAtStart() = 0;
    // To the frame nearest this time of the open file, keeping the mode.
    virtual void seekTo(std::int64_t microseconds) = 0;
    // Plays the named file the way Open... plays the one chosen in its dialog.
    virtual void openFile(const QString& fileName) = 0;
    // The same for the media controls, whose requests may come in bursts: one
    // that comes while another waits its turn takes its place, and a request
    // that came before the warning of an earlier one was closed shows no
    // warning of its own when it is refused.
    virtual void openRequestedFile(const QString& fileName) = 0;
    // The strip, and whatever box it waits on, comes up from under other
    // windows and out of the task bar; also while it takes no commands.
    virtual void bringToFront() = 0;
    // As the strip's Exit.
    virtual void quit() = 0;
    // While the strip asks for its first file, its dialog takes this one as
    // chosen and closes, and the file plays; false when no such dialog is up.
    virtual bool answerStartUpDialog(const QString& fileName) = 0;

protected:
    PlayerCommands() = default;
    PlayerCommands(const PlayerCommands&) = default;
    PlayerCommands& operator=(const PlayerCommands&) = default;
};
