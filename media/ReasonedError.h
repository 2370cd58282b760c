#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// An error whose text says what failed and whose reason, where the text does
// not say, tells why; both in UTF-8 without a closing period. The general
// error report shows the reason beside the text.
class ReasonedError : public std::runtime_error {
public:
    explicit ReasonedError(const std::string& text, std::string reason = {})
        : std::runtime_error(text)
        , reason_(std::move(reason)) {}

    // May be empty.
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};
