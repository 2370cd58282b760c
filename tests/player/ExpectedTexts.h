#pragma once

#include <QString>

// The program's boxes and dialogs as ScriptedPrompter logs them. The Open
// filter's two blanks are the program's own text.
inline QString openDialogLine(const QString& name = {}) {
    return QString("open dialog [Windows PCM Waveform  (*.WAV *.wav)] \"%1\"").arg(name);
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
