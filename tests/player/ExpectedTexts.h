#pragma once

#include <QString>

// The program's boxes and dialogs as ScriptedPrompter logs them. The Open
// filter's two blanks are the program's own text; its filters are wave
// files, every sound file the player reads, then all files.
inline const QString openDialogFilters =
    "Windows PCM Waveform  (*.WAV *.wav);;"
    "Sound files (*.wav *.WAV *.wave *.WAVE *.rf64 *.RF64 *.w64 *.W64 *.aif *.AIF *.aiff *.AIFF "
    "*.aifc *.AIFC *.caf *.CAF *.au *.AU *.snd *.SND *.flac *.FLAC *.ogg *.OGG *.oga *.OGA *.opus "
    "*.OPUS *.mp3 *.MP3);;"
    "All files (*)";
inline QString openDialogLine(const QString& name = {}) {
    return QString("open dialog [%1] \"%2\"").arg(openDialogFilters, name);
}
inline QString saveDialogLine(const QString& name) {
    return QString("save dialog [Windows PCM Waveform (*.WAV *.wav)] \"%1\"").arg(name);
}
inline QString errorLine(const QString& reason) {
    return QString("error box \"Brimtone 1.0\": %1.").arg(reason);
}
inline const QString noFileLine =
    "information box \"Information\": You did not specify a file to play!";
inline const QString busyLine = "warning box \"Warning\": Sound card busy!.";
inline const QString noDeviceLine = errorLine("No MCI device open");
// The error report of a play cut short by the loss of the sound server,
// whatever the server's own words for it.
inline bool isServerLostLine(const QString& line) {
    return line.startsWith(errorLine("The sound server was lost: ").chopped(1)) &&
           line.endsWith('.');
}
