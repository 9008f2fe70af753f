#pragma once

// What the Windows build's plug-in and this machine's own engine both process, for a comparison of
// their outputs: a fixed input and a fixed series of settings, computed alike on every platform.

#include "MQF9DParameters.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace test::comparison
{
constexpr double pi = 3.14159265358979323846;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numBlocks = 96;
constexpr int numChannels = 2;

struct Change
{
    int block;
    QLT::MQF9DParameters::Steps steps;
};

// A crossfade between designs at each change, then the power switched off and on again.
inline constexpr std::array<Change, 4> changes { {
    { 0, { 1, 5, 5, 1 } }, // "250 CPS", "6 KCS", "600 Ohm"
    { 30, { 1, 3, 7, 0 } },
    { 55, { 0, 3, 7, 0 } },
    { 75, { 1, 3, 7, 0 } },
} };

/** A slow sweep under noise from a fixed integer generator, different in each channel. */
inline std::vector<std::vector<double>> input()
{
    std::vector<std::vector<double>> channels (numChannels, std::vector<double> (numBlocks * blockSize));
    std::uint64_t state = 1;

    for (int c = 0; c < numChannels; ++c)
        for (size_t n = 0; n < channels[(size_t) c].size(); ++n)
        {
            state = state * 6364136223846793005u + 1442695040888963407u;
            const auto noise = (double) (state >> 11) / 9007199254740992.0 - 0.5;
            const auto t = (double) n / sampleRate;
            channels[(size_t) c][n] = 0.4 * std::sin (2.0 * pi * (20.0 + 4000.0 * t) * t * (c + 1)) + 0.2 * noise;
        }

    return channels;
}
} // namespace test::comparison
