#include "MQF9DDsp.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace QLT
{
namespace
{
    constexpr auto pi = juce::MathConstants<double>::pi;

    // The network, source to load: series R, series C1, shunt L1, series C1 (third-order
    // high-pass T), series L2, shunt C2, series L2 (third-order low-pass T), load R.
    // Values in ohms, farads and henries, indexed by the "Z", "LowCut" and "HiCut" steps.
    constexpr std::array<double, MQF9DDsp::numLoadSteps> RLs { 500.0, 600.0 };
    constexpr std::array<double, MQF9DDsp::numLowCutSteps> C1s { 0.0001,   5.13e-06, 4.13e-06, 3.13e-06,
                                                                 2.13e-06, 1.13e-06, 6.3e-07,  3.8e-07,
                                                                 2.6e-07,  1.9e-07,  1.3e-07 };
    constexpr std::array<double, MQF9DDsp::numLowCutSteps> L1s { 15.6, 0.8,   0.5,   0.39,  0.26, 0.16,
                                                                 0.08, 0.052, 0.039, 0.026, 0.02 };
    constexpr std::array<double, MQF9DDsp::numHighCutSteps> C2s { 4e-07,   3.3e-07, 2.2e-07, 1.5e-07, 1.066e-07, 1e-07,
                                                                  7.5e-08, 6.8e-08, 5e-08,   3.9e-08, 7.7e-10 };
    constexpr std::array<double, MQF9DDsp::numHighCutSteps> L2s { 0.08,  0.052, 0.034, 0.025,  0.02, 0.016,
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
    Network networkPolynomials (int lowCutIndex, int highCutIndex, int loadIndex)
    {
        const auto R = RLs[(size_t) loadIndex];
        const auto C1 = C1s[(size_t) lowCutIndex];
        const auto L1 = L1s[(size_t) lowCutIndex];
        const auto C2 = C2s[(size_t) highCutIndex];
        const auto L2 = L2s[(size_t) highCutIndex];

        return { { 0.0, 0.0, 0.0, R * C1 * C1 * L1 },
                 { 1.0, R * (2.0 * C1 + C2), 2.0 * C1 * L1 + R * R * C1 * (C1 + C2) + L2 * (2.0 * C1 + C2),
                   2.0 * R * C1 * (C1 + C2) * (L1 + L2),
                   2.0 * C1 * (C1 + C2) * L1 * L2 + R * R * C1 * C1 * C2 * (L1 + L2) + C1 * C2 * L2 * L2,
                   R * C1 * C1 * C2 * L2 * (2.0 * L1 + L2), C1 * C1 * C2 * L1 * L2 * L2 } };
    }
} // namespace

MQF9DDsp::MQF9DDsp (BaseProcessor* owner)
    : BaseDsp (owner)
{
    latency = delayLength;
    clear (outgoingState);
    clear (incomingState);
    setFreq (lowCutStep, highCutStep, loadStep);
}

//==============================================================================
std::complex<double> MQF9DDsp::analogueResponse (int lowCutIndex, int highCutIndex, int loadIndex, double frequency)
{
    const auto network = networkPolynomials (lowCutIndex, highCutIndex, loadIndex);
    const std::complex<double> s { 0.0, 2.0 * pi * frequency };
    return 2.0 * DSP::polyval (network.numerator, s) / DSP::polyval (network.denominator, s);
}

MQF9DDsp::CoefficientSet MQF9DDsp::design (int lowCutIndex, int highCutIndex, int loadIndex, double filterRate)
{
    const auto network = networkPolynomials (lowCutIndex, highCutIndex, loadIndex);
    const auto R = RLs[(size_t) loadIndex];

    std::vector<std::complex<double>> zeros, poles;
    const auto numeratorScale = DSP::polyroots (network.numerator, zeros);
    const auto denominatorScale = DSP::polyroots (network.denominator, poles);

    // Equal source and load resistances halve the passband; the factor (R + R) / R restores it.
    const auto gain = denominatorScale / numeratorScale * ((R + R) / R);

    CoefficientSet sections {};
    DSP::zp2sos (sections.data(), filterRate, prewarpFrequency, std::move (zeros), std::move (poles), gain);
    return sections;
}

void MQF9DDsp::setFreq (int lowCutIndex, int highCutIndex, int loadIndex)
{
    lowCutStep = lowCutIndex;
    highCutStep = highCutIndex;
    loadStep = loadIndex;

    // Before the first preparation there is no rate to design for, and nothing is heard.
    if (sampleRate > 0.0)
        target = designs[designIndex (lowCutIndex, highCutIndex, loadIndex)];

    pending = true;
}

size_t MQF9DDsp::designIndex (int lowCutIndex, int highCutIndex, int loadIndex) noexcept
{
    return (size_t) ((lowCutIndex * numHighCutSteps + highCutIndex) * numLoadSteps + loadIndex);
}

int MQF9DDsp::oversamplingFactorFor (double rate) noexcept
{
    return rate < fourTimesBelow ? 4 : (rate < twiceBelow ? 2 : 1);
}

MQF9DDsp::InterpolationTable MQF9DDsp::makeInterpolationTable (int F)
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

//==============================================================================
void MQF9DDsp::prepareToPlay (double newSampleRate, int maximumBlockSize, int numInputs, int numOutputs)
{
    if (newSampleRate != sampleRate || maximumBlockSize != blockSize || numInputs != numInputChannels
        || numOutputs != numOutputChannels)
    {
        // Everything that allocates comes before the format is recorded, so a failed allocation
        // leaves the next preparation to do it all again.
        const auto newFactor = oversamplingFactorFor (newSampleRate);
        const auto table = makeInterpolationTable (newFactor);

        // Every design at the new filter rate, so that a change on the audio thread is a look-up.
        for (int lowCut = 0; lowCut < numLowCutSteps; ++lowCut)
            for (int highCut = 0; highCut < numHighCutSteps; ++highCut)
                for (int load = 0; load < numLoadSteps; ++load)
                    designs[designIndex (lowCut, highCut, load)] =
                        design (lowCut, highCut, load, newSampleRate * newFactor);

        sampleRate = newSampleRate;
        blockSize = maximumBlockSize;
        numInputChannels = numInputs;
        numOutputChannels = numOutputs;
        smoothing = 1.0 - std::exp (-1.0 / (fadeSeconds * sampleRate));
        activeGainIncrement = 1.0 / (fadeSeconds * sampleRate);
        factor = newFactor;
        fadeIncrement = 1.0 / (fadeSeconds * sampleRate * factor);

        interpolationTable = table;

        using namespace MQF9DParameters;
        targetMix = 1.0;
        setFreq (defaults[lowCut], defaults[highCut], defaults[load]);
    }

    currentMix = targetMix;
    activeGain = targetActiveGain;
    for (auto& line : lines)
        line.fill (0.0);
    clear (outgoingState);
    clear (incomingState);
    outgoing = target;
    incoming = target;
    incomingMap = makeStepMap (target, factor);
    outgoingMap = incomingMap;
    fadePosition = 1.0;
    pending = true;
}

void MQF9DDsp::parameterChanged (int index, float value)
{
    switch (index)
    {
        case MQF9DParameters::pow: targetMix = value > 0.5f ? 1.0 : 0.0; break;
        case MQF9DParameters::lowCut: setFreq ((int) value, highCutStep, loadStep); break;
        case MQF9DParameters::highCut: setFreq (lowCutStep, (int) value, loadStep); break;
        case MQF9DParameters::load: setFreq (lowCutStep, highCutStep, (int) value); break;
        default: break;
    }
}

int MQF9DDsp::numProcessedChannels() const noexcept
{
    return std::min ({ numInputChannels, numOutputChannels, maxChannels, numBufferChannels });
}

//==============================================================================
bool MQF9DDsp::useInstructionSet (MQF9DKernels::InstructionSet set) noexcept
{
    const auto kernel = MQF9DKernels::interpolate (set);

    if (kernel == nullptr)
        return false;

    interpolate = kernel;
    runBlocks = MQF9DKernels::runBlocks (set);
    return true;
}

void MQF9DDsp::stepMix() noexcept
{
    // Below single-precision resolution the power fade lands on its target, so that "Off" passes
    // the delayed input exactly and nothing from the filters can reach it.
    static constexpr double mixResolution = 0x1p-24;

    currentMix += (targetMix - currentMix) * smoothing;

    if (std::abs (targetMix - currentMix) < mixResolution)
        currentMix = targetMix;

    activeGain = targetActiveGain > activeGain ? std::min (activeGain + activeGainIncrement, targetActiveGain)
                                               : std::max (activeGain - activeGainIncrement, targetActiveGain);
}

// A non-finite or absurdly large input sample would stay in the recursive filters for ever, or
// take seconds to decay; the channel's filters start again from silence instead. Signals of unit
// amplitude keep every state below about 1e6, so a state beyond 1e20 (some 280 dB more) is
// never music.
void MQF9DDsp::clearBrokenStates (int numPairs) noexcept
{
    static constexpr double stateLimit = 1e20;

    for (size_t q = 0; q < (size_t) numPairs; ++q)
    {
        for (int lane = 0; lane < 2; ++lane)
        {
            auto sound = true;

            // Written so that NaN fails the comparison.
            for (size_t k = 0; k < 2 * numSections; ++k)
                sound = sound && std::abs (outgoingState[q][k][lane]) < stateLimit
                        && std::abs (incomingState[q][k][lane]) < stateLimit;

            if (! sound)
            {
                for (size_t k = 0; k < 2 * numSections; ++k)
                {
                    outgoingState[q][k][lane] = 0.0;
                    incomingState[q][k][lane] = 0.0;
                }
            }
        }
    }
}

void MQF9DDsp::clear (FilterState& state) noexcept
{
    for (auto& pair : state)
        for (auto& value : pair)
            value.setZero();
}

namespace
{
    /** One transposed direct-form II section: its output for x, its two states advanced. */
    template <typename Lanes>
    [[gnu::always_inline]] inline Lanes section (const Lanes& b0, const Lanes& b1, const Lanes& a1, const Lanes& b2,
                                                 const Lanes& a2, Lanes& s1, Lanes& s2, const Lanes& x) noexcept
    {
        const Lanes y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    /** One oversampled step of a coefficient set's cascade on one channel's six states. */
    double stepCascade (const MQF9DDsp::CoefficientSet& k, double* s, double x) noexcept
    {
        const auto y0 = section (k[0], k[1], k[2], k[3], k[4], s[0], s[1], x);
        const auto y1 = section (k[5], k[6], k[7], k[8], k[9], s[2], s[3], y0);
        return section (k[10], k[11], k[12], k[13], k[14], s[4], s[5], y1);
    }

    /** The crossfade from the outgoing filter's output to the incoming one's. */
    template <typename Lanes>
    Lanes crossfade (const Lanes& outgoing, const Lanes& incoming, double position) noexcept
    {
        return position < 1.0 ? Lanes (outgoing + (incoming - outgoing) * position) : incoming;
    }

    /** The three sections of one coefficient set in cascade, each a transposed direct-form II
        biquad with states (s1, s2), held as named values rather than arrays. */
    template <typename Lanes, typename State>
    struct Cascade
    {
        /** A fresh filter: every state zero. */
        explicit Cascade (const MQF9DDsp::CoefficientSet& set) noexcept
            : Cascade (
                set, State { Lanes::Zero(), Lanes::Zero(), Lanes::Zero(), Lanes::Zero(), Lanes::Zero(), Lanes::Zero() })
        {
        }

        Cascade (const MQF9DDsp::CoefficientSet& set, const State& state) noexcept
            : b00 (Lanes::Constant (set[0])),
              b10 (Lanes::Constant (set[1])),
              a10 (Lanes::Constant (set[2])),
              b20 (Lanes::Constant (set[3])),
              a20 (Lanes::Constant (set[4])),
              b01 (Lanes::Constant (set[5])),
              b11 (Lanes::Constant (set[6])),
              a11 (Lanes::Constant (set[7])),
              b21 (Lanes::Constant (set[8])),
              a21 (Lanes::Constant (set[9])),
              b02 (Lanes::Constant (set[10])),
              b12 (Lanes::Constant (set[11])),
              a12 (Lanes::Constant (set[12])),
              b22 (Lanes::Constant (set[13])),
              a22 (Lanes::Constant (set[14])),
              s10 (state[0]),
              s20 (state[1]),
              s11 (state[2]),
              s21 (state[3]),
              s12 (state[4]),
              s22 (state[5])
        {
        }

        [[gnu::always_inline]] Lanes step (const Lanes& x) noexcept
        {
            const Lanes y0 = section (b00, b10, a10, b20, a20, s10, s20, x);
            const Lanes y1 = section (b01, b11, a11, b21, a21, s11, s21, y0);
            return section (b02, b12, a12, b22, a22, s12, s22, y1);
        }

        void store (State& state) const noexcept { state = { s10, s20, s11, s21, s12, s22 }; }

        Lanes b00, b10, a10, b20, a20, b01, b11, a11, b21, a21, b02, b12, a12, b22, a22;
        Lanes s10, s20, s11, s21, s12, s22;
    };

    /** A settled chunk: the incoming filter alone, written out with every coefficient and state in
        a local variable (GCC keeps these in registers, but not the members of a Cascade). */
    template <int F, typename Lanes, typename State, typename Rows>
    void runSettled (const MQF9DDsp::CoefficientSet& set, State& state, const Rows& left, const Rows& right, int n,
                     Lanes* results) noexcept
    {
        const auto k = [&set] (size_t index) { return Lanes::Constant (set[index]); };
        const Lanes b00 = k (0), b10 = k (1), a10 = k (2), b20 = k (3), a20 = k (4);
        const Lanes b01 = k (5), b11 = k (6), a11 = k (7), b21 = k (8), a21 = k (9);
        const Lanes b02 = k (10), b12 = k (11), a12 = k (12), b22 = k (13), a22 = k (14);
        Lanes s10 = state[0], s20 = state[1], s11 = state[2], s21 = state[3], s12 = state[4], s22 = state[5];

        for (int i = 0; i < n; ++i)
        {
            for (size_t p = 0; p < (size_t) F; ++p)
            {
                const Lanes x (left[p][(size_t) i], right[p][(size_t) i]);
                const Lanes y0 = section (b00, b10, a10, b20, a20, s10, s20, x);
                const Lanes y1 = section (b01, b11, a11, b21, a21, s11, s21, y0);
                const Lanes y2 = section (b02, b12, a12, b22, a22, s12, s22, y1);

                if (p == 0)
                    results[i] = y2;
            }
        }

        state = { s10, s20, s11, s21, s12, s22 };
    }

    /** A chunk in a crossfade: both filters while the fade lasts, and at `swapStep` (if the chunk
        holds one) the adoption of the waiting design: the outgoing filter carries on exactly where
        the incoming one was, so nothing jumps, and the waiting design starts from silence. */
    template <int F, typename Lanes, typename State, typename Rows>
    void runFading (const MQF9DDsp::CoefficientSet& outgoingSet, State& outgoingState,
                    const MQF9DDsp::CoefficientSet& incomingSet, State& incomingState,
                    const MQF9DDsp::CoefficientSet& waitingSet, int swapStep, const double* fadeAt, const Rows& left,
                    const Rows& right, int n, Lanes* results) noexcept
    {
        Cascade<Lanes, State> outgoing (outgoingSet, outgoingState), incoming (incomingSet, incomingState);

        for (int i = 0; i < n; ++i)
        {
            for (int p = 0; p < F; ++p)
            {
                const auto step = i * F + p;

                if (step == swapStep)
                {
                    outgoing = incoming;
                    incoming = Cascade<Lanes, State> (waitingSet);
                }

                const Lanes x (left[(size_t) p][(size_t) i], right[(size_t) p][(size_t) i]);
                const Lanes y = incoming.step (x);
                const auto position = fadeAt[step];

                // Settled, the outgoing filter's output is weighted by zero and its state is
                // replaced at the next adoption, so it only needs to run during a fade.
                const Lanes result = position < 1.0 ? crossfade (outgoing.step (x), y, position) : y;

                // Only phase 0 reaches the output; the others only advance the states.
                if (p == 0)
                    results[i] = result;
            }
        }

        outgoing.store (outgoingState);
        incoming.store (incomingState);
    }
} // namespace

MQF9DKernels::StepMap MQF9DDsp::makeStepMap (const CoefficientSet& set, int F)
{
    // The cascade is linear: each column is its response to one state or one input at 1.
    using MQF9DKernels::StepMap;
    StepMap map {};

    for (size_t c = 0; c < map.columns.size(); ++c)
    {
        std::array<double, StepMap::numStates> states {};
        if (c < StepMap::numStates)
            states[c] = 1.0;

        for (int t = 0; t < StepMap::numSteps; ++t)
        {
            const auto y = stepCascade (set, states.data(), c == (size_t) (StepMap::numStates + t) ? 1.0 : 0.0);
            if (t % F == 0)
                map.columns[c][(size_t) (StepMap::numStates + t / F)] = y;
        }

        std::copy (states.begin(), states.end(), map.columns[c].begin());
    }

    return map;
}

template <typename Sample>
void MQF9DDsp::process (int numSamples, const Sample* const* inputs, Sample* const* outputs, bool bypassed)
{
    if (numSamples < 1)
        return;

    // While bypassed the filters keep running on the input, so leaving the bypass fades back
    // in from up-to-date states.
    targetActiveGain = bypassed ? 0.0 : 1.0;

    switch (factor)
    {
        case 4: processOversampled<4> (numSamples, inputs, outputs); break;
        case 2: processOversampled<2> (numSamples, inputs, outputs); break;
        default: processOversampled<1> (numSamples, inputs, outputs); break;
    }
}

template <int F, typename Sample>
void MQF9DDsp::processOversampled (int numSamples, const Sample* const* inputs, Sample* const* outputs)
{
    const auto numChannels = numProcessedChannels();
    const auto numPairs = (numChannels + 1) / 2;

    // Inputs are all read before any output is written, so the buffers may be the same.
    std::array<const Sample*, maxChannels> in {};
    std::array<Sample*, maxChannels> out {};
    std::copy (inputs, inputs + numChannels, in.begin());
    std::copy (outputs, outputs + numChannels, out.begin());

    for (int start = 0; start < numSamples; start += chunk)
    {
        const auto n = std::min (chunk, numSamples - start);

        for (size_t c = 0; c < (size_t) numChannels; ++c)
        {
            auto& line = lines[c];
            for (int i = 0; i < n; ++i)
                line[(size_t) (historyLength + i)] = (double) in[c][start + i];

            // Without oversampling the interpolator is the dry path's delay.
            if constexpr (F == 1)
            {
                std::copy_n (line.begin() + historyLength - delayLength, n, phases[c][0].begin());
            }
            else
            {
                std::array<double*, maxFactor> rows {};
                for (size_t p = 0; p < (size_t) F; ++p)
                    rows[p] = phases[c][p].data();

                interpolate (interpolationTable, F, line.data() + historyLength, n, rows.data());
            }
        }

        filterChunk<F> (n, numChannels);

        // Settled, the mix stays as it is; its fade is a serial chain worth skipping.
        if (currentMix == targetMix && activeGain == targetActiveGain)
            std::fill_n (mixAt.begin(), n, currentMix * activeGain);
        else
            for (int i = 0; i < n; ++i)
            {
                stepMix();
                mixAt[(size_t) i] = currentMix * activeGain;
            }

        for (size_t c = 0; c < (size_t) numChannels; ++c)
        {
            const auto* dry = lines[c].data() + historyLength - delayLength;
            const auto* filtered = phases[c][0].data();

            for (int i = 0; i < n; ++i)
            {
                const auto d = dry[i];
                const auto mix = mixAt[(size_t) i];
                out[c][start + i] = (Sample) (mix == 0.0 ? d : d + (filtered[i] - d) * mix);
            }

            // The last 32 samples become the next chunk's history.
            std::copy (lines[c].begin() + n, lines[c].begin() + n + historyLength, lines[c].begin());
        }
    }

    clearBrokenStates (numPairs);
}

int MQF9DDsp::scheduleFade (int numSteps) noexcept
{
    // Settled with nothing waiting, every step stays at 1.
    if (fadePosition >= 1.0 && ! pending)
    {
        std::fill_n (fadeAt.begin(), numSteps, 1.0);
        return -1;
    }

    // A local position stays in a register; the member would go through memory at every step,
    // since a store to fadeAt might change it.
    auto position = fadePosition;
    auto swapStep = -1;

    for (int step = 0; step < numSteps; ++step)
    {
        position = std::min (position + fadeIncrement, 1.0);

        if (position >= 1.0 && pending)
        {
            // The outgoing filter carries on exactly where the incoming one was, so nothing jumps.
            pending = false;
            position = 0.0;
            swapStep = step;
        }

        fadeAt[(size_t) step] = position;
    }

    fadePosition = position;
    return swapStep;
}

template <int F>
void MQF9DDsp::filterChunk (int n, int numChannels) noexcept
{
    // The crossfade's course through the chunk is common to every channel: its position at each
    // oversampled step, and the step at which a waiting design is adopted (at most one per
    // chunk, since the next needs a whole fade and a new design).
    const auto swapStep = scheduleFade (n * F);
    const auto settled = swapStep < 0 && fadeAt[0] >= 1.0;
    const auto outgoingSet = outgoing, incomingSet = incoming;

    if (swapStep >= 0)
    {
        outgoing = incoming;
        incoming = target;
    }

    if (runBlocks != nullptr)
        filterInBlocks<F> (n, numChannels, outgoingSet, incomingSet, swapStep, settled);
    else
        filterInPairs<F> (n, numChannels, outgoingSet, incomingSet, swapStep, settled);
}

template <int F>
void MQF9DDsp::filterInPairs (int n, int numChannels, const CoefficientSet& outgoingSet,
                              const CoefficientSet& incomingSet, int swapStep, bool settled) noexcept
{
    const auto numPairs = (numChannels + 1) / 2;

    // An odd channel is paired with silence.
    if (numChannels % 2 == 1)
        for (size_t p = 0; p < (size_t) F; ++p)
            phases[(size_t) numChannels][p].fill (0.0);

    // Each pair of channels runs through the chunk on its own, its states and coefficients in
    // registers; settled through the whole chunk, only the incoming filter runs.
    for (size_t q = 0; q < (size_t) numPairs; ++q)
    {
        const auto& left = phases[2 * q];
        const auto& right = phases[2 * q + 1];
        std::array<Lanes, chunk> results;

        if (settled)
            runSettled<F> (incomingSet, incomingState[q], left, right, n, results.data());
        else
            runFading<F> (outgoingSet, outgoingState[q], incomingSet, incomingState[q], target, swapStep, fadeAt.data(),
                          left, right, n, results.data());

        for (int i = 0; i < n; ++i)
        {
            phases[2 * q][0][(size_t) i] = results[(size_t) i][0];
            phases[2 * q + 1][0][(size_t) i] = results[(size_t) i][1];
        }
    }

    if (swapStep >= 0)
        adoptIdle (2 * numPairs);
}

template <int F>
void MQF9DDsp::filterInBlocks (int n, int numChannels, const CoefficientSet& outgoingSet,
                               const CoefficientSet& incomingSet, int swapStep, bool settled) noexcept
{
    constexpr auto blockSteps = MQF9DKernels::StepMap::numSteps;
    const auto numSteps = n * F;
    const auto numBlocks = numSteps / blockSteps;

    // Each channel's states and outputs, its own for the chunk.
    std::array<std::array<double, 2 * numSections>, maxChannels> in, out;
    std::array<std::array<double, chunk>, maxChannels> incomingOut, outgoingOut;
    std::array<std::array<const double*, maxFactor>, maxChannels> rows;

    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        for (size_t k = 0; k < 2 * numSections; ++k)
        {
            in[c][k] = incomingState[c / 2][k][(int) c % 2];
            out[c][k] = outgoingState[c / 2][k][(int) c % 2];
        }

        for (size_t p = 0; p < (size_t) F; ++p)
            rows[c][p] = phases[c][p].data();
    }

    const auto runWholeBlocks = [&] (int first, int count)
    {
        std::array<MQF9DKernels::FilterJob, 2 * maxChannels> jobs;
        auto numJobs = 0;

        for (size_t c = 0; c < (size_t) numChannels; ++c)
        {
            jobs[(size_t) numJobs++] = { &incomingMap, in[c].data(), rows[c].data(), incomingOut[c].data() };
            if (! settled)
                jobs[(size_t) numJobs++] = { &outgoingMap, out[c].data(), rows[c].data(), outgoingOut[c].data() };
        }

        if (count > 0)
            runBlocks (F, jobs.data(), numJobs, first, count);
    };

    const auto adoptStates = [&]
    {
        for (size_t c = 0; c < (size_t) numChannels; ++c)
        {
            out[c] = in[c];
            in[c].fill (0.0);
        }
    };

    // Where steps cannot run as one block (a block with the adoption inside it, and the
    // steps after the last whole block), the cascades run step by step.
    const auto runSteps = [&] (int from, int to)
    {
        for (auto step = from; step < to; ++step)
        {
            if (step == swapStep)
                adoptStates();

            const auto adopted = swapStep >= 0 && step >= swapStep;
            const auto& incomingNow = adopted ? target : incomingSet;
            const auto& outgoingNow = adopted ? incomingSet : outgoingSet;

            for (size_t c = 0; c < (size_t) numChannels; ++c)
            {
                const auto x = phases[c][(size_t) (step % F)][(size_t) (step / F)];
                const auto y = stepCascade (incomingNow, in[c].data(), x);
                const auto yo = settled ? 0.0 : stepCascade (outgoingNow, out[c].data(), x);

                if (step % F == 0)
                {
                    incomingOut[c][(size_t) (step / F)] = y;
                    outgoingOut[c][(size_t) (step / F)] = yo;
                }
            }
        }
    };

    const auto adoptMaps = [&]
    {
        outgoingMap = incomingMap;
        incomingMap = makeStepMap (target, F);
    };

    // An adoption in a whole block splits the blocks there; one after them happens step by step.
    const auto swapBlock = swapStep >= 0 ? swapStep / blockSteps : numBlocks;

    if (swapBlock < numBlocks)
    {
        runWholeBlocks (0, swapBlock);
        const auto next = swapStep % blockSteps == 0 ? swapBlock : swapBlock + 1;

        if (next == swapBlock)
            adoptStates();
        else
            runSteps (swapBlock * blockSteps, next * blockSteps);

        adoptMaps();
        runWholeBlocks (next, numBlocks - next);
    }
    else
    {
        runWholeBlocks (0, numBlocks);
    }

    runSteps (numBlocks * blockSteps, numSteps);

    if (swapStep >= numBlocks * blockSteps)
        adoptMaps();

    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        for (int i = 0; i < n; ++i)
            phases[c][0][(size_t) i] =
                crossfade (outgoingOut[c][(size_t) i], incomingOut[c][(size_t) i], fadeAt[(size_t) (i * F)]);

        for (size_t k = 0; k < 2 * numSections; ++k)
        {
            incomingState[c / 2][k][(int) c % 2] = in[c][k];
            outgoingState[c / 2][k][(int) c % 2] = out[c][k];
        }
    }

    if (swapStep >= 0)
        adoptIdle (numChannels);
}

// Channels not in this block's buffer take part in an adoption as they are.
void MQF9DDsp::adoptIdle (int firstChannel) noexcept
{
    for (auto c = (size_t) firstChannel; c < (size_t) maxChannels; ++c)
    {
        for (size_t k = 0; k < 2 * numSections; ++k)
        {
            outgoingState[c / 2][k][(int) c % 2] = incomingState[c / 2][k][(int) c % 2];
            incomingState[c / 2][k][(int) c % 2] = 0.0;
        }
    }
}

void MQF9DDsp::processFloat (int numSamples, const float* const* inputs, float* const* outputs)
{
    process (numSamples, inputs, outputs, false);
}

void MQF9DDsp::processDouble (int numSamples, const double* const* inputs, double* const* outputs)
{
    process (numSamples, inputs, outputs, false);
}

void MQF9DDsp::processBypassedFloat (int numSamples, const float* const* inputs, float* const* outputs)
{
    process (numSamples, inputs, outputs, true);
}

void MQF9DDsp::processBypassedDouble (int numSamples, const double* const* inputs, double* const* outputs)
{
    process (numSamples, inputs, outputs, true);
}
} // namespace QLT
