/*
 * Builds the player's argument list, the file's name decoded from the system's bytes to a QString.
 */
#include "PlayerArguments.h"

#include "CommandLine.h"
#include "ProgramInfo.h"
#include "SystemFileName.h"

QStringList playerArguments(const CommandLine& commandLine) {
    QStringList arguments{ProgramInfo::command};
    if (const std::optional<std::string>& file = commandLine.file())
        arguments << fileNameFromSystem(QByteArray::fromStdString(*file));
    return arguments;
}
