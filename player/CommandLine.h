#pragma once

#include <QStringList>

// The program's own reading of its command line, done before the toolkit
// sees it. "--help" or "--version" as the first argument asks for a text and
// nothing else. "--" ends the options: what follows it is kept from the
// toolkit, which would otherwise take names such as "-reverse" for its own.
// Any other first argument names the file to play, as it always has.
class CommandLine {
public:
    enum class Request { Run, Help, Version };

    explicit CommandLine(const QStringList& arguments);
    static CommandLine fromArgv(int argc, char** argv);

    Request request() const { return request_; }
    // How many of the leading arguments, the program's name first, the
    // toolkit may look at: all of those before "--".
    int toolkitArgumentCount() const { return toolkitArgumentCount_; }
    // The player window's command line: the program's name and what the
    // toolkit left of the arguments before "--", then all after it.
    QStringList playerArguments(const QStringList& toolkitArguments) const;

    static QString helpText();
    static QString versionText();

private:
    Request request_ = Request::Run;
    int toolkitArgumentCount_ = 0;
    QStringList afterOptions_;
};
