#include "MQF9DNetwork.h"

#include "qlt_dsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace QLT::MQF9DNetwork
{
namespace
{
    constexpr auto pi = std::numbers::pi;

    // The network, source to load: series R, series C1, shunt L1, series C1 (third-order
    // high-pass T), series L2, shunt C2, series L2 (third-order low-pass T), load R.
    // Values in ohms, farads and henries, indexed by the "Z", "LowCut" and "HiCut" steps.
    constexpr std::array<double, numLoadSteps> RLs { 500.0, 600.0 };
    constexpr std::array<double, numLowCutSteps> C1s { 0.0001,  5.13e-06, 4.13e-06, 3.13e-06, 2.13e-06, 1.13e-06,
                                                       6.3e-07, 3.8e-07,  2.6e-07,  1.9e-07,  1.3e-07 };
    constexpr std::array<double, numLowCutSteps> L1s {
        15.6, 0.8, 0.5, 0.39, 0.26, 0.16, 0.08, 0.052, 0.039, 0.026, 0.02
    };
    constexpr std::array<double, numHighCutSteps> C2s { 4e-07,   3.3e-07, 2.2e-07, 1.5e-07, 1.066e-07, 1e-07,
                                                        7.5e-08, 6.8e-08, 5e-08,   3.9e-08, 7.7e-10 };
    constexpr std::array<double, numHighCutSteps> L2s { 0.08,  0.052, 0.034, 0.025,  0.02, 0.016,
                                                        0.013, 0.01,  0.008, 0.0065, 0.001 };

    // The bilinear map is exact at this frequency, in the middle of the band the network shapes.
    constexpr double prewarpFrequency = 2000.0;

    // The interpolator passes up to 0.95 of the host Nyquist frequency: 0.95 pi radians per host sample.
    constexpr double interpolatorCutoff = 2.9845130209103035;
    static_assert (interpolatorCutoff == 0.95 * pi);

    // Its Dolph-Chebyshev window has 72 dB side lobes: a ripple ratio of 10^(72 / 20), and the
    // window's scale 2 / ratio.
    constexpr double windowRipple = 3981.0717055349733;
    constexpr double windowScale = 0.0005023772863019159;
    static_assert (windowScale == 2.0 / windowRipple);

    struct Network
    {
        std::vector<double> numerator, denominator;
    };

    // Load voltage over source voltage, in ascending powers of s.
    Network networkPolynomials (int lowCutStep, int highCutStep, int loadStep)
    {
        const auto R = RLs[(size_t) loadStep];
        const auto C1 = C1s[(size_t) lowCutStep];
        const auto L1 = L1s[(size_t) lowCutStep];
        const auto C2 = C2s[(size_t) highCutStep];
        const auto L2 = L2s[(size_t) highCutStep];

        return { { 0.0, 0.0, 0.0, R * C1 * C1 * L1 },
                 { 1.0, R * (2.0 * C1 + C2), 2.0 * C1 * L1 + R * R * C1 * (C1 + C2) + L2 * (2.0 * C1 + C2),
                   2.0 * R * C1 * (C1 + C2) * (L1 + L2),
                   2.0 * C1 * (C1 + C2) * L1 * L2 + R * R * C1 * C1 * C2 * (L1 + L2) + C1 * C2 * L2 * L2,
                   R * C1 * C1 * C2 * L2 * (2.0 * L1 + L2), C1 * C1 * C2 * L1 * L2 * L2 } };
    }
} // namespace

std::complex<double> analogueResponse (int lowCutStep, int highCutStep, int loadStep, double frequency)
{
    const auto network = networkPolynomials (lowCutStep, highCutStep, loadStep);
    const std::complex<double> s { 0.0, 2.0 * pi * frequency };
    return 2.0 * DSP::polyval (network.numerator, s) / DSP::polyval (network.denominator, s);
}

std::optional<double> corner (int lowCutStep, int highCutStep, int loadStep, double from, double to)
{
    const auto below = [&] (double f)
    { return std::abs (analogueResponse (lowCutStep, highCutStep, loadStep, f)) < std::pow (10.0, -3.0 / 20.0); };

    // A fine scan to the first step below, then bisection within it.
    const auto ratio = to > from ? 1.001 : 1.0 / 1.001;
    auto f = from;
    while (! below (f * ratio))
        if ((f *= ratio) > std::max (from, to) || f < std::min (from, to))
            return {};

    auto inside = f, outside = f * ratio;
    for (int i = 0; i < 60; ++i)
    {
        const auto middle = std::sqrt (inside * outside);
        (below (middle) ? outside : inside) = middle;
    }

    return inside;
}

Coefficients design (int lowCutStep, int highCutStep, int loadStep, double filterRate)
{
    const auto network = networkPolynomials (lowCutStep, highCutStep, loadStep);
    const auto R = RLs[(size_t) loadStep];

    std::vector<std::complex<double>> zeros, poles;
    const auto numeratorScale = DSP::polyroots (network.numerator, zeros);
    const auto denominatorScale = DSP::polyroots (network.denominator, poles);

    // Equal source and load resistances halve the passband; the factor (R + R) / R restores it.
    const auto gain = denominatorScale / numeratorScale * ((R + R) / R);

    Coefficients sections {};
    DSP::zp2sos (sections.data(), filterRate, prewarpFrequency, std::move (zeros), std::move (poles), gain);
    return sections;
}

int oversamplingFactorFor (double rate) noexcept
{
    return rate < fourTimesBelow ? 4 : (rate < twiceBelow ? 2 : 1);
}

InterpolationTable makeInterpolationTable (int F)
{
    // Linear-phase low-pass of 32 F + 1 taps: a sinc cut at 0.95 of the host Nyquist frequency
    // under a 72 dB Dolph-Chebyshev window, split into F polyphase rows of 33 taps.
    const auto cutoff = F == 1 ? pi : interpolatorCutoff / F;
    const auto gain = F * cutoff / pi;
    const auto order = 32 * F;
    const auto centre = order / 2;
    const auto ripple = windowRipple;
    const auto c = windowScale;
    const auto x0 = std::cosh (std::acosh (ripple) / order);

    std::vector<double> chebyshev ((size_t) centre + 1, 0.0);
    auto sum0 = 0.0;

    for (int k = 1; k <= centre; ++k)
    {
        const auto x = x0 * std::cos (k * pi / (order + 1));
        chebyshev[(size_t) k] =
            std::abs (x) <= 1.0 ? std::cos (order * std::acos (x)) : std::cosh (order * std::acosh (x));
        sum0 += chebyshev[(size_t) k];
    }

    const auto window = [&] (int n)
    {
        auto sum1 = 0.0;

        for (int k = 1; k <= centre; ++k)
            sum1 += chebyshev[(size_t) k] * std::cos (2.0 * pi * k * (n - centre) / (order + 1));

        return (1.0 + c * sum1) / (1.0 + c * sum0);
    };

    // At F = 1 the cut is at the host Nyquist frequency, where the sinc is the pure delay it
    // describes (sin (pi k) would round to about 1e-16 k).
    const auto sinc = [&] (int n)
    {
        const auto a = cutoff * (n - centre);
        return std::abs (a) <= 2.220446049250313e-16 ? 1.0 : (F == 1 ? 0.0 : std::sin (a) / a);
    };

    InterpolationTable result {};

    for (int p = 0; p < F; ++p)
    {
        for (int j = 0; j < numTaps; ++j)
        {
            const auto n = F * j + p;
            result[(size_t) p][(size_t) j] = n > order ? 0.0 : gain * sinc (n) * window (n);
        }
    }

    return result;
}
} // namespace QLT::MQF9DNetwork
