#pragma once

#include <cstddef>
#include <optional>
#include <string>

// What a file is, as its first bytes tell, before libsndfile reads it: which
// of the device's two ways of opening it takes it, and what a refusal calls
// it. Nothing here decides that a file plays; libsndfile's reader does.
struct SoundContainer {
    enum class Kind { Wave, Aiff, Wave64, Caf, Au, Flac, Ogg, Mp3, Midi, Unknown };

    Kind kind = Kind::Unknown;
    // As a sentence names it: "an AIFF file".
    std::string name;
    // The sample size an AIFF file's COMM chunk gives, where the first bytes
    // hold it.
    std::optional<int> aiffSampleBits;

    bool isWave() const { return kind == Kind::Wave; }
    bool holdsSound() const { return kind != Kind::Midi; }
    bool isKnown() const { return kind != Kind::Unknown; }
};

// `head` is the file's first bytes, as many as it has up to headBytes.
SoundContainer identifyContainer(const unsigned char* head, std::size_t size);

inline constexpr std::size_t containerHeadBytes = 4096;
