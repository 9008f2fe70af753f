/*
 * Checks a digital filter of three second-order sections against the analogue network it models.
 * The helpers either evaluate the sections on the unit circle or turn their coefficients back into
 * analogue poles, and network::response then serves as the reference. The tests go from the root
 * finder and the section builder to whole designs, and end with corners and levels measured on the
 * analogue response in dB. Coefficients lie five to a section in the order b0, b1, a1, b2, a2, and
 * the index arithmetic throughout depends on that order.
 */
#include "MQF9DNetwork.h"
#include "network.h"
#include "qlt_dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using Complex = std::complex<double>;
namespace MQF9DNetwork = QLT::MQF9DNetwork;

// Multiplies the three section responses at z = e^(j 2 pi f / rate). The denominator's leading 1
// is implied, so a1 sits at index 2 and a2 at index 4, with b2 between them.
Complex sectionsResponse (const MQF9DNetwork::Coefficients& set, double frequency, double rate)
{
    const auto zInv = std::polar (1.0, -2.0 * M_PI * frequency / rate);
    Complex h { 1.0 };

    for (int k = 0; k < 3; ++k)
    {
        const auto* c = set.data() + 5 * k;
        h *= (c[0] + c[1] * zInv + c[3] * zInv * zInv) / (1.0 + c[2] * zInv + c[4] * zInv * zInv);
    }

    return h;
}

// Gives the K of s = K (z - 1) / (z + 1) that makes the digital and analogue frequencies agree at
// fw. The cap at 0.995 of Nyquist keeps the tangent's argument below pi / 2: at a rate of 4000, fw
// becomes 1990 instead of 2000. At 8000 the tangent is 1 and K is 4000 pi.
double prewarpConstant (double rate)
{
    const auto fw = std::min (2000.0, 0.995 * rate / 2.0);
    return 2.0 * M_PI * fw / std::tan (M_PI * fw / rate);
}

/** The analogue poles of a design: the sections' poles in z mapped back through the bilinear map. */
std::vector<Complex> analoguePoles (const MQF9DNetwork::Coefficients& set, double rate)
{
    const auto K = prewarpConstant (rate);
    std::vector<Complex> poles;

    for (int k = 0; k < 3; ++k)
    {
        const auto a1 = set[(size_t) (5 * k + 2)], a2 = set[(size_t) (5 * k + 4)];
        // The root is taken as a complex number so that a negative discriminant gives a conjugate
        // pair instead of NaN. With a positive one the imaginary part is exactly zero, which lets
        // a test tell real poles by comparing with 0.0.
        const auto root = std::sqrt (Complex (a1 * a1 - 4.0 * a2));

        for (const auto z : { (-a1 + root) / 2.0, (-a1 - root) / 2.0 })
            poles.push_back (K * (z - 1.0) / (z + 1.0));
    }

    return poles;
}

/** How close the ladder's 1/H comes to zero at s, against the same a relative step 1e-4 away:
    about the pole's relative error over 1e-4 near a pole, about 1 elsewhere. */
double ladderNearness (int lowCut, int highCut, int load, Complex s)
{
    const auto inverse = [&] (Complex x) { return std::abs (1.0 / network::response (lowCut, highCut, load, x)); };
    // Dividing by the smaller neighbour cancels the overall scale of 1/H, so one threshold serves
    // every setting.
    return inverse (s) / std::min (inverse (s * 1.0001), inverse (s * 0.9999));
}

// Compares two root lists regardless of order. Both are taken by value, so sorting leaves the
// caller's list as it was, and callers can still check individual entries afterwards.
void expectRoots (std::vector<Complex> actual, std::vector<Complex> expected)
{
    const auto byValue = [] (Complex a, Complex b)
    { return a.real() != b.real() ? a.real() < b.real() : a.imag() < b.imag(); };
    std::sort (actual.begin(), actual.end(), byValue);
    std::sort (expected.begin(), expected.end(), byValue);
    // A size mismatch leaves this function at once, which keeps the loop from indexing past the
    // shorter list; the calling test carries on.
    ASSERT_EQ (actual.size(), expected.size());

    for (size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_NEAR (actual[i].real(), expected[i].real(), 1e-12);
        EXPECT_NEAR (actual[i].imag(), expected[i].imag(), 1e-12);
    }
}
} // namespace

// Coefficients run from the constant term upwards: { 3, 2 } means 3 + 2x, with root -1.5 and
// return value 1/2. The same vector is reused for each call, so polyroots must replace its old
// contents or the size check fails.
TEST (Polyroots, solvesSmallPolynomialsAndReturnsTheReciprocalLeadingCoefficient)
{
    std::vector<Complex> roots;

    EXPECT_DOUBLE_EQ (QLT::DSP::polyroots ({ 0.0, 0.0, 0.0, 4.0 }, roots), 0.25);
    expectRoots (roots, { 0.0, 0.0, 0.0 });

    EXPECT_DOUBLE_EQ (QLT::DSP::polyroots ({ 3.0, 2.0 }, roots), 0.5);
    expectRoots (roots, { -1.5 });

    EXPECT_DOUBLE_EQ (QLT::DSP::polyroots ({ 2.0, 3.0, 1.0 }, roots), 1.0);
    expectRoots (roots, { -1.0, -2.0 });
    // Exact comparison, not a tolerance: real roots must carry no rounding residue in the
    // imaginary part.
    EXPECT_EQ (roots[0].imag(), 0.0);
    EXPECT_EQ (roots[1].imag(), 0.0);

    QLT::DSP::polyroots ({ 5.0, 2.0, 1.0 }, roots);
    expectRoots (roots, { { -1.0, 2.0 }, { -1.0, -2.0 } });
    EXPECT_EQ (roots[0], std::conj (roots[1]));
}

TEST (NetworkDesign, everyDesignHasThePolesOfTheLadder)
{
    // The limit of 1e-3 on a step of 1e-4 allows a relative pole error of about 1e-7. Each rate
    // covers 2 x 11 x 11 = 242 designs, with six poles apiece.
    for (const auto rate : { 176400.0, 192000.0 })
        for (int load = 0; load < 2; ++load)
            for (int lowCut = 0; lowCut < 11; ++lowCut)
                for (int highCut = 0; highCut < 11; ++highCut)
                    for (const auto& pole : analoguePoles (MQF9DNetwork::design (lowCut, highCut, load, rate), rate))
                        EXPECT_LT (ladderNearness (lowCut, highCut, load, pole), 1e-3)
                            << lowCut << " " << highCut << " " << load << " " << pole;
}

// The section count is half the longer list, rounded up: 3 zeros and 6 poles give 3 sections, one
// lone pole gives 1, and empty lists write nothing.
TEST (Zp2sos, writesOneSectionPerPairOfTheLongerRootList)
{
    struct Case
    {
        int zeros, poles, sections;
    };

    for (const auto& c : { Case { 3, 6, 3 }, Case { 0, 1, 1 }, Case { 0, 0, 0 } })
    {
        std::array<double, 25> destination;
        // The marker value shows which entries were written. All five coefficients of a section
        // must be stored, even those that are zero, and the spare room makes extra sections show
        // up in the count.
        destination.fill (99.0);
        QLT::DSP::zp2sos (destination.data(), 48000.0, 1000.0, std::vector<Complex> ((size_t) c.zeros, 0.0),
                          std::vector<Complex> ((size_t) c.poles, -100.0), 1.0);

        const auto written =
            std::count_if (destination.begin(), destination.end(), [] (double x) { return x != 99.0; });
        EXPECT_EQ (written, 5 * c.sections) << c.zeros << "/" << c.poles;
    }

    // A single real pole: first order, b2 = a2 = 0.
    std::array<double, 5> section {};
    QLT::DSP::zp2sos (section.data(), 48000.0, 1000.0, {}, { -100.0 }, 100.0);
    EXPECT_EQ (section[3], 0.0);
    EXPECT_EQ (section[4], 0.0);
    EXPECT_NEAR ((section[0] + section[1]) / (1.0 + section[2]), 1.0, 1e-12); // unity at DC
}

TEST (Zp2sos, prewarpsAtTheGivenFrequencyClampedBelowNyquist)
{
    struct Case
    {
        double rate, K;
    };

    // One zero at 0 over one pole at -1 gives b0 = K / (K + 1), so b0 reveals K.
    for (const auto& c : { Case { 192000.0, 383862.9 }, Case { 176400.0, 352650.8 }, Case { 8000.0, 4000.0 * M_PI },
                           Case { 4000.0, 2.0 * M_PI * 1990.0 / std::tan (M_PI * 1990.0 / 4000.0) } })
    {
        std::array<double, 5> section {};
        QLT::DSP::zp2sos (section.data(), c.rate, 2000.0, { 0.0 }, { -1.0 }, 1.0);
        // Inverts b0 = K / (K + 1). The tolerance leaves room for the table's one decimal: 0.05 in
        // 352650.8 is about 1.4e-7.
        const auto K = section[0] / (1.0 - section[0]);
        EXPECT_NEAR (K / c.K, 1.0, 2e-7) << c.rate;
    }
}

// Each zero at s = 0 becomes a factor 1 - 1/z, and each missing zero, lying at infinity, becomes 1
// + 1/z. The first section takes two origin zeros, giving 1, -2, 1. The second takes the third one
// plus one at infinity, giving 1, 0, -1.
TEST (Zp2sos, zerosAtTheOriginGiveDifferencingNumerators)
{
    std::array<double, 15> sections {};
    QLT::DSP::zp2sos (sections.data(), 96000.0, 2000.0, { 0.0, 0.0, 0.0 },
                      { { -300.0, 900.0 }, { -300.0, -900.0 }, { -20.0, 40.0 }, { -20.0, -40.0 }, -5.0, -70000.0 },
                      1e9);

    EXPECT_NEAR (sections[1] / sections[0], -2.0, 1e-12);
    EXPECT_NEAR (sections[3] / sections[0], 1.0, 1e-12);
    EXPECT_EQ (sections[5 + 1], 0.0);
    EXPECT_NEAR (sections[5 + 3] / sections[5 + 0], -1.0, 1e-12);
}

TEST (Zp2sos, orderOfTheInputRootsDoesNotMatter)
{
    const std::vector<Complex> poles { -3.0,    { -10.0, 20.0 },   { -10.0, -20.0 },
                                       -1000.0, { -200.0, 900.0 }, { -200.0, -900.0 } };
    std::array<double, 15> reference {};
    QLT::DSP::zp2sos (reference.data(), 48000.0, 2000.0, { 0.0, 0.0, 0.0 }, poles, 1e6);

    // Conjugate partners stay adjacent in all three orders. What changes is which partner comes
    // first and where the pairs and the real poles stand.
    for (const auto& order : { std::vector<int> { 5, 4, 3, 2, 1, 0 }, std::vector<int> { 0, 3, 4, 5, 1, 2 },
                               std::vector<int> { 1, 2, 0, 4, 5, 3 } })
    {
        std::vector<Complex> shuffled;

        for (auto i : order)
            shuffled.push_back (poles[(size_t) i]);

        std::array<double, 15> sections {};
        QLT::DSP::zp2sos (sections.data(), 48000.0, 2000.0, { 0.0, 0.0, 0.0 }, shuffled, 1e6);

        for (size_t i = 0; i < sections.size(); ++i)
            EXPECT_NEAR (sections[i], reference[i], 1e-12 * std::abs (reference[i]));
    }
}

TEST (NetworkDesign, workedExampleAtFortyEightKilohertz)
{
    const auto set = MQF9DNetwork::design (0, 10, 0, 192000.0);
    // One row per section. The last row's numerator is in the ratio 1 : 2 : 1, as its two zeros
    // both lie at infinity.
    const std::array<double, 15> expected { 1.09098e6,  -2.18197e6, -1.99992,  1.09098e6,  0.999917,
                                            0.142612,   0.0,        1.66858,   -0.142612,  0.869287,
                                            3.21555e-6, 6.43109e-6, -0.868503, 3.21555e-6, -0.13138 };

    for (size_t i = 0; i < expected.size(); ++i)
    {
        // A ratio cannot be formed with an expected zero, so that entry gets an absolute limit.
        // The relative limit of 5e-6 matches rounding to six significant digits.
        if (expected[i] == 0.0)
            EXPECT_LT (std::abs (set[i]), 1e-12) << i;
        else
            EXPECT_NEAR (set[i] / expected[i], 1.0, 5e-6) << i;
    }
}

TEST (NetworkDesign, sectionsMatchTheAnalogueNetworkForEveryStepAndRate)
{
    for (const auto hostRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto rate = hostRate * MQF9DNetwork::oversamplingFactorFor (hostRate);
        const auto K = prewarpConstant (rate);

        for (int load = 0; load < 2; ++load)
            for (int lowCut = 0; lowCut < 11; ++lowCut)
                for (int highCut = 0; highCut < 11; ++highCut)
                {
                    const auto set = MQF9DNetwork::design (lowCut, highCut, load, rate);
                    auto worst = 0.0;

                    for (auto f = 20.0; f <= 20000.0; f *= 1.05)
                    {
                        const auto digital = sectionsResponse (set, f, rate);
                        // The bilinear map sends digital frequency f to K tan(pi f / rate), so the
                        // network is evaluated there and not at 2 pi f. This removes frequency
                        // warping from the comparison; the two frequencies coincide at the prewarp
                        // point.
                        const auto analogue =
                            network::response (lowCut, highCut, load, { 0.0, K * std::tan (M_PI * f / rate) });
                        worst =
                            std::max (worst, std::abs (20.0 * std::log10 (std::abs (digital) / std::abs (analogue))));
                    }

                    EXPECT_LT (worst, 0.001) << hostRate << " Hz, steps " << lowCut << "/" << highCut << "/" << load;
                }
    }
}

TEST (NetworkDesign, sectionOneHasItsZeroAtTheOrigin)
{
    for (int lowCut = 0; lowCut < 11; ++lowCut)
    {
        const auto set = MQF9DNetwork::design (lowCut, lowCut, 1, 176400.0);
        EXPECT_EQ (set[5 + 1], 0.0);
        EXPECT_NEAR (set[1] / set[0], -2.0, 1e-9);
    }
}

// Raising lowCut moves the lower corner up and lowering highCut moves the upper one down, so the
// corners meet at high lowCut and low highCut. The bounds of 6 apply only to designs without a
// real pole, 29 out of 242.
TEST (NetworkDesign, closeCornersGiveThreeComplexPolePairsInTwentyNineCases)
{
    auto count = 0;

    for (int load = 0; load < 2; ++load)
        for (int lowCut = 0; lowCut < 11; ++lowCut)
            for (int highCut = 0; highCut < 11; ++highCut)
            {
                const auto poles = analoguePoles (MQF9DNetwork::design (lowCut, highCut, load, 192000.0), 192000.0);

                if (std::none_of (poles.begin(), poles.end(), [] (Complex p) { return p.imag() == 0.0; }))
                {
                    ++count;
                    EXPECT_GE (lowCut, 6);
                    EXPECT_LE (highCut, 6);
                }
            }

    EXPECT_EQ (count, 29);
}

TEST (NetworkDesign, analogueResponseIsTheNetwork)
{
    for (const auto f : { 20.0, 1000.0, 1620.0, 15000.0 })
        for (int step = 0; step < 11; ++step)
        {
            // Here s is the plain 2 pi f with no warping, because analogueResponse involves no
            // sample rate. The complex ratio checks phase as well as magnitude.
            const auto expected = network::response (step, 10 - step, step % 2, { 0.0, 2.0 * M_PI * f });
            EXPECT_LT (std::abs (MQF9DNetwork::analogueResponse (step, 10 - step, step % 2, f) / expected - 1.0), 1e-9);
        }
}

namespace
{
double designDb (int lowCut, int highCut, int load, double frequency)
{
    return 20.0 * std::log10 (std::abs (MQF9DNetwork::analogueResponse (lowCut, highCut, load, frequency)));
}

/** The -3 dB point between `from` (in the passband) and `to`, or infinity. */
double corner (int lowCut, int highCut, int load, double from, double to)
{
    // Infinity stands for "no corner in the range": it fails a comparison with a finite expected
    // value but passes a "greater than" check.
    return MQF9DNetwork::corner (lowCut, highCut, load, from, to).value_or (std::numeric_limits<double>::infinity());
}
} // namespace

TEST (NetworkDesign, passbandIsUnityWithBothSectionsOff)
{
    for (int load = 0; load < 2; ++load)
        EXPECT_NEAR (designDb (0, 10, load, 1000.0), 0.0, 0.001);
}

TEST (NetworkDesign, cornerFrequenciesOfEveryStep)
{
    struct Corner
    {
        bool lowCut;
        int step;
        // at500 applies to load 0 and at600 to load 1. unit is the resolution of the listed
        // values; a tolerance of 0.6 units covers their rounding, so 1330 with unit 10 accepts
        // 1324 to 1336.
        double at500, at600, unit;
    };

    const Corner corners[] = {
        { true, 0, 2.8, 2.9, 0.1 },   { true, 1, 54, 57, 1 },          { true, 2, 79, 85, 1 },
        { true, 3, 102, 110, 1 },     { true, 4, 152, 165, 1 },        { true, 5, 260, 277, 1 },
        { true, 6, 499, 539, 1 },     { true, 7, 788, 845, 1 },        { true, 8, 1080, 1150, 10 },
        { true, 9, 1570, 1690, 10 },  { true, 10, 2130, 2260, 10 },    { false, 0, 1330, 1280, 10 },
        { false, 1, 1770, 1680, 10 }, { false, 2, 2680, 2530, 10 },    { false, 3, 3820, 3620, 10 },
        { false, 4, 5130, 4900, 10 }, { false, 5, 5820, 5500, 10 },    { false, 6, 7530, 7160, 10 },
        { false, 7, 8840, 8300, 10 }, { false, 8, 11600, 11000, 100 }, { false, 9, 14700, 13900, 100 },
    };

    for (const auto& c : corners)
    {
        for (int load = 0; load < 2; ++load)
        {
            const auto expected = load == 0 ? c.at500 : c.at600;
            // The other section stays at its widest step so that only one edge is measured. Both
            // searches start in the passband: 10 kHz is above the highest low-cut corner, 2260 Hz,
            // and 300 Hz is below the lowest high-cut corner, 1280 Hz.
            const auto measured =
                c.lowCut ? corner (c.step, 10, load, 10000.0, 0.5) : corner (0, c.step, load, 300.0, 200000.0);
            EXPECT_NEAR (measured, expected, 0.6 * c.unit)
                << (c.lowCut ? "LowCut " : "HiCut ") << c.step << ", load " << load;
        }
    }

    // Step 10 of the high cut has no table row because its corner lies beyond 100 kHz; finding
    // none counts as a pass.
    for (int load = 0; load < 2; ++load)
        EXPECT_GT (corner (0, 10, load, 300.0, 100000.0), 100000.0);
}

TEST (NetworkDesign, lowCutFallsAtThirdOrder)
{
    // Third order falls 18 dB per octave. From the 54 Hz corner down to 20 Hz is about 1.4
    // octaves, or roughly 26 dB, close to the expected -27; second order would give only about 17.
    EXPECT_NEAR (designDb (1, 10, 0, 20.0), -27.0, 0.5);
    EXPECT_NEAR (designDb (1, 10, 0, 50.0), -4.2, 0.1);
}

TEST (NetworkDesign, overlappingSectionsGiveANarrowBandPass)
{
    for (int load = 0; load < 2; ++load)
    {
        // Scans in 1 Hz steps for the maximum. Taken alone, the low cut's corner (2130 Hz at load
        // 0) lies above the high cut's (1330 Hz), yet together they peak between the two at almost
        // unity.
        auto peak = 1000.0;
        for (auto f = 1000.0; f < 2500.0; f += 1.0)
            if (designDb (10, 0, load, f) > designDb (10, 0, load, peak))
                peak = f;

        const auto peakDb = designDb (10, 0, load, peak);
        EXPECT_NEAR (peak, 1620.0, 20.0) << load;
        EXPECT_NEAR (peakDb, -0.1, 0.1) << load;

        // Walks away from the peak in 0.5 Hz steps until the level is 3 dB below the peak itself,
        // not below 0 dB. The 1 Hz stop window is wider than a step, so the walk cannot jump over
        // `to`; ending there would fail the checks below.
        const auto halfPower = [&] (double from, double to)
        {
            auto f = from;
            while (designDb (10, 0, load, f) - peakDb > -3.0 && std::abs (f - to) > 1.0)
                f += to > from ? 0.5 : -0.5;
            return f;
        };

        EXPECT_NEAR (halfPower (peak, 1000.0), 1560.0, 10.0) << load;
        EXPECT_NEAR (halfPower (peak, 2500.0), 1690.0, 10.0) << load;
        EXPECT_NEAR (designDb (10, 0, load, 2000.0), -15.0, 1.0) << load;
    }
}
