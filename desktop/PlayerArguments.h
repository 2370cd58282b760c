#pragma once

#include <QStringList>

class CommandLine;

// The player window's command line: the program's name, then the file to
// play if one was named.
QStringList playerArguments(const CommandLine& commandLine);
