#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The program's reading of its command line, in plain C++ over the bytes the
// system hands over, so that it can run before any toolkit is loaded and a
// file name stays exactly the name of the file. Only the first argument
// counts, and no toolkit ever sees it:
// - "--help" and "--version" ask for a text and nothing else;
// - any other argument that starts with "--" is an unrecognised option;
// - "--" makes the argument after it the file, whatever it looks like;
// - anything else names the file to play (so "-x" is a file).
// Arguments after the file are ignored.
class CommandLine {
public:
    enum class Request { Run, Help, Version, UnrecognizedOption };

    // Exit statuses besides success, as GNU programs use them.
    static constexpr int failureStatus = 1;
    static constexpr int usageStatus = 2;

    // `arguments` is argv: the program's name first.
    explicit CommandLine(const std::vector<std::string>& arguments);
    CommandLine(int argc, const char* const* argv);

    Request request() const { return request_; }
    // The file to play, for Run; nothing when none was named. An empty name
    // counts as named (and fails to open, as any other missing file would).
    const std::optional<std::string>& file() const { return file_; }

    // For every request but Run: prints its text (help and version on
    // standard output, an unrecognised option on standard error) and
    // returns the exit status.
    int answer(std::FILE* output, std::FILE* errors) const;

    static std::string helpText();
    static std::string versionText();
    // The lines for an unrecognised option, as getopt words them.
    static std::string unrecognizedOptionText(const std::string& option);

private:
    Request request_ = Request::Run;
    std::optional<std::string> file_;
    std::string option_;
};
