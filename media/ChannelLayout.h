#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The speaker a channel of a frame is meant for.
enum class Speaker : std::uint8_t {
    Mono,
    FrontLeft,
    FrontRight,
    FrontCenter,
    Lfe,
    RearLeft,
    RearRight,
    FrontLeftOfCenter,
    FrontRightOfCenter,
    RearCenter,
    SideLeft,
    SideRight,
    TopCenter,
    TopFrontLeft,
    TopFrontCenter,
    TopFrontRight,
    TopRearLeft,
    TopRearCenter,
    TopRearRight,
    // Channels no speaker is named for: Aux0, Aux0 + 1, ...
    Aux0,
};

// Which speaker each channel of a frame is for, as the file tells or its
// format's usual order implies. The source of the sound speaks this; only a
// sink turns it into its output's own description.
struct ChannelLayout {
    static constexpr std::size_t maxChannels = 32;

    std::uint8_t channels = 0;
    std::array<Speaker, maxChannels> speakers{};

    static constexpr Speaker aux(int n) {
        return static_cast<Speaker>(static_cast<int>(Speaker::Aux0) + n);
    }
    bool operator==(const ChannelLayout&) const = default;
};
