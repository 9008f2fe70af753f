// Ten minutes of noise through the three designs with the slowest poles at 44.1 and 48 kHz, settled:
// the engine's largest distance from the literal oversampled engine in long double, minute by
// minute, relative to the peak. Rounding that piled up in the recursions would show as growth.

#include "MQF9DDsp.h"
#include "reference_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
namespace Network = QLT::MQF9DNetwork;

constexpr int minutes = 10;
constexpr int blockSize = 512;

/** How close the design's slowest pole comes to the unit circle at the filter rate. */
double slowestPole (const Network::Coefficients& sections)
{
    // Each section takes five consecutive coefficients, of which offsets 2 and 4 are read as a1
    // and a2 of z² + a1 z + a2.
    double largest = 0.0;
    for (std::size_t j = 0; j < (std::size_t) Network::numSections; ++j)
    {
        const auto a1 = sections[5 * j + 2], a2 = sections[5 * j + 4];
        // The complex root also covers conjugate pairs, where the discriminant is negative: a1 =
        // -1.8 and a2 = 0.82 give -0.04, a root of 0.2i and poles at 0.9 ± 0.1i, of magnitude
        // 0.906.
        const auto root = std::sqrt (std::complex<double> (a1 * a1 - 4.0 * a2));
        largest = std::max ({ largest, std::abs ((-a1 + root) / 2.0), std::abs ((-a1 - root) / 2.0) });
    }

    return largest;
}

// Designs every combination of the three steps and keeps the three whose largest pole magnitude is
// highest, since such poles forget a rounding error most slowly.
std::vector<std::array<int, 3>> slowestDesigns (double rate)
{
    std::vector<std::pair<double, std::array<int, 3>>> all;
    // Pole radii depend on the rate a design is made for, so the ranking uses the oversampled
    // rate, not the host's.
    const auto filterRate = rate * Network::oversamplingFactorFor (rate);
    for (int lowCut = 0; lowCut < Network::numLowCutSteps; ++lowCut)
        for (int highCut = 0; highCut < Network::numHighCutSteps; ++highCut)
            for (int load = 0; load < Network::numLoadSteps; ++load)
                all.push_back (
                    { slowestPole (Network::design (lowCut, highCut, load, filterRate)), { lowCut, highCut, load } });

    std::sort (all.begin(), all.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::array<int, 3>> result;
    for (std::size_t i = 0; i < 3; ++i)
        result.push_back (all[i].second);
    return result;
}

void measure (double rate, const std::array<int, 3>& steps)
{
    QLT::MQF9DDsp dsp (nullptr);
    dsp.prepareToPlay (rate, blockSize, 1, 1);
    // Where long double is no wider than double, as with MSVC, the reference rounds as coarsely as
    // a double engine would.
    ReferenceEngineOf<long double> reference;
    reference.prepare (rate, 1);

    for (int i = 0; i < 3; ++i)
    {
        // The steps go to parameters 1 to 3; parameter 0 keeps its default in both engines.
        dsp.parameterChanged (i + 1, (float) steps[(std::size_t) i]);
        reference.parameterChanged (i + 1, (float) steps[(std::size_t) i]);
    }

    std::printf ("%6.1f kHz, LowCut %2d, HiCut %2d, Z %d:", rate / 1000.0, steps[0], steps[1], steps[2]);
    // Seeded once per design, so each gets the same noise, which runs on across the minutes
    // without repeating per minute.
    std::mt19937 random (3);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);
    std::vector<std::vector<double>> block (1, std::vector<double> (blockSize));
    // Truncated to whole blocks: 5167 at 44.1 kHz (from 5167.97), exactly 5625 at 48 kHz.
    const auto blocksPerMinute = (long) (60.0 * rate / blockSize);

    for (int minute = 0; minute < minutes; ++minute)
    {
        // Both restart each minute while the engines keep their states, so a growing error shows
        // as rising figures.
        double worst = 0.0, peak = 0.0;
        for (long b = 0; b < blocksPerMinute; ++b)
        {
            for (auto& x : block[0])
                x = noise (random);

            // Copied before the engine overwrites the block in place, so both filter the same
            // input.
            auto expected = block;
            reference.process (blockSize, expected);
            double* channel = block[0].data();
            dsp.processDouble (blockSize, &channel, &channel);

            for (std::size_t n = 0; n < (std::size_t) blockSize; ++n)
            {
                worst = std::max (worst, std::abs (block[0][n] - expected[0][n]));
                peak = std::max (peak, std::abs (expected[0][n]));
            }
        }

        std::printf (" %.1e", worst / peak);
        // The line has no newline until the last minute, so without a flush the progress could
        // stay buffered.
        std::fflush (stdout);
    }

    std::printf ("\n");
}
} // namespace

int main()
{
    std::printf ("Largest error relative to the peak, minute by minute (kernel %s)\n",
                 QLT::MQF9DKernels::fastest().name);
    for (const auto rate : { 44100.0, 48000.0 })
        for (const auto& steps : slowestDesigns (rate))
            measure (rate, steps);
}
