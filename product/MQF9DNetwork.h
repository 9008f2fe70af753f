#pragma once

#include "MQF9DParameters.h"

#include <array>
#include <complex>
#include <optional>

// The passive network the product models, turned into the digital filter the engine runs: the
// component tables, the analogue response, the three sections, and the interpolation filter that
// feeds them an oversampled signal. Nothing here runs on the audio thread.
namespace QLT::MQF9DNetwork
{
/** The network is a cascade of this many second-order sections; the engine and its kernels take it from here. */
inline constexpr int numSections = 3;

/** Three sections of b0, b1, a1, b2, a2, normalised by a0, applied in order. */
using Coefficients = std::array<double, 5 * numSections>;

/** The interpolator: each of its up to 4 phases has 33 taps (the prototype 32 F + 1). */
inline constexpr int numTaps = 33;
inline constexpr int maxFactor = 4;
using InterpolationTable = std::array<std::array<double, numTaps>, maxFactor>;

/** Host rates below these run four and two times oversampled. */
inline constexpr double fourTimesBelow = 50000.0;
inline constexpr double twiceBelow = 100000.0;

inline constexpr int numLowCutSteps = (int) MQF9DParameters::lowCutChoices.size();
inline constexpr int numHighCutSteps = (int) MQF9DParameters::highCutChoices.size();
inline constexpr int numLoadSteps = (int) MQF9DParameters::loadChoices.size();

/** The network's transfer function, with its passband gain of 1/2 restored to 1. */
std::complex<double> analogueResponse (int lowCutStep, int highCutStep, int loadStep, double frequency);

/** The frequency where the analogue response first falls 3 dB below its passband, walking from `from`
    (in the passband) towards `to`; none if it stays above all the way. */
std::optional<double> corner (int lowCutStep, int highCutStep, int loadStep, double from, double to);

/** The network's sections at the rate the filter runs at. */
Coefficients design (int lowCutStep, int highCutStep, int loadStep, double filterRate);

/** The host rates the network is designed for; no host should send another, and one that does gets
    the signal dry. NaN is none of them. */
inline constexpr double lowestRate = 8000.0, highestRate = 768000.0;
constexpr bool supportsRate (double rate) noexcept
{
    return rate >= lowestRate && rate <= highestRate;
}

int oversamplingFactorFor (double rate) noexcept;

/** The linear-phase interpolator for an oversampling factor, split into its phases. */
InterpolationTable makeInterpolationTable (int factor);
} // namespace QLT::MQF9DNetwork
