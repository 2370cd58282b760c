#pragma once

// The commands the soak gives the media player, besides setting Notify.
enum class SoakCommand { OpenSound, OpenUnplayable, Play, Pause, Stop, Rewind, Close, Mode };

inline const char* nameOf(SoakCommand command) {
    switch (command) {
    case SoakCommand::OpenSound:
        return "Open";
    case SoakCommand::OpenUnplayable:
        return "Open (unplayable)";
    case SoakCommand::Play:
        return "Play";
    case SoakCommand::Pause:
        return "Pause";
    case SoakCommand::Stop:
        return "Stop";
    case SoakCommand::Rewind:
        return "Rewind";
    case SoakCommand::Close:
        return "Close";
    case SoakCommand::Mode:
        return "Mode";
    }
    return "?";
}

// The commands that refuse to run without an open device.
inline bool needsOpenDevice(SoakCommand command) {
    switch (command) {
    case SoakCommand::Play:
    case SoakCommand::Pause:
    case SoakCommand::Stop:
    case SoakCommand::Rewind:
        return true;
    default:
        return false;
    }
}
