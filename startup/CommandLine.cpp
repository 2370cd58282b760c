#include "CommandLine.h"

#include "ProgramInfo.h"

namespace {

const std::string endOfOptions = "--";

bool isLongOption(const std::string& argument) {
    return argument.size() > endOfOptions.size() && argument.starts_with(endOfOptions);
}

std::vector<std::string> argumentsOf(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

// Writes all of the text and flushes it, so that a full disk or a closed
// pipe is noticed.
bool print(std::FILE* stream, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
           std::fflush(stream) == 0;
}

} // namespace

CommandLine::CommandLine(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2)
        return;
    const std::string& first = arguments[1];
    if (first == "--help") {
        request_ = Request::Help;
    } else if (first == "--version") {
        request_ = Request::Version;
    } else if (first == endOfOptions) {
        if (arguments.size() > 2)
            file_ = arguments[2];
    } else if (isLongOption(first)) {
        request_ = Request::UnrecognizedOption;
        option_ = first;
    } else {
        file_ = first;
    }
}

CommandLine::CommandLine(int argc, const char* const* argv)
    : CommandLine(argumentsOf(argc, argv)) {}

int CommandLine::answer(std::FILE* output, std::FILE* errors) const {
    switch (request_) {
    case Request::Help:
        return print(output, helpText()) ? 0 : failureStatus;
    case Request::Version:
        return print(output, versionText()) ? 0 : failureStatus;
    case Request::UnrecognizedOption:
        print(errors, unrecognizedOptionText(option_));
        return usageStatus;
    case Request::Run:
        break;
    }
    return 0;
}

// The examples are also those of the manual page; a test holds the two together.
std::string CommandLine::helpText() {
    return std::string("Usage: ") + ProgramInfo::command +
           " [FILE.wav]\n"
           "  or:  " +
           ProgramInfo::command +
           " -- FILE.wav\n"
           "Play a wave sound file from a small strip of buttons that stays on top of\n"
           "all other windows. Without FILE, ask for one. If a player already runs in\n"
           "this desktop session, FILE plays in that one instead.\n"
           "\n"
           "  --help     display this help and exit\n"
           "  --version  output version information and exit\n"
           "  --         take the next argument as FILE even if it starts with '-'\n"
           "\n"
           "Only the first argument is read; any others are ignored.\n"
           "\n"
           "Examples:\n"
           "  brimtone song.wav       Play song.wav.\n"
           "  brimtone                Ask for a file, then play it.\n"
           "  brimtone -- --take.wav  Play a file whose name starts with '--'.\n"
           "\n"
           "Exit status: 0 if all went well, 1 if the display cannot be opened,\n"
           "2 for an unrecognized option.\n"
           "\n"
           "Report bugs to: <" +
           ProgramInfo::bugReports + ">\n" + ProgramInfo::name + " home page: <" +
           ProgramInfo::homePage + ">\n";
}

std::string CommandLine::versionText() {
    return std::string(ProgramInfo::name) + " " + ProgramInfo::version + "\n" + "Copyright (C) " +
           ProgramInfo::copyrightYear + " the " + ProgramInfo::name +
           " developers.\n"
           "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::string CommandLine::unrecognizedOptionText(const std::string& option) {
    return std::string(ProgramInfo::command) + ": unrecognized option '" + option + "'\n" +
           "Try '" + ProgramInfo::command + " --help' for more information.\n";
}
