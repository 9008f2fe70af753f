#pragma once

#include "MQF9DKernels.h"
#include "MQF9DParameters.h"
#include "qlt_dsp.h"

#include <Eigen/Core>

#include <array>
#include <complex>

namespace QLT
{
/** The product's signal path: the passive network's three sections, run on a 4, 2 or 1 times
    oversampled signal with 50 ms crossfades between designs and a smoothed power switch.
*/
class MQF9DDsp : public BaseDsp
{
public:
    static constexpr int maxChannels = 8;
    static constexpr int numTaps = MQF9DKernels::numTaps;
    static constexpr int maxFactor = MQF9DKernels::maxFactor;
    // The interpolator's linear phase delays by half its 32 past samples; the dry path matches it.
    static constexpr int delayLength = (numTaps - 1) / 2;
    static constexpr int numSections = 3;

    /** Crossfades, the power fade (its time constant) and the bypass fade all take 50 ms. */
    static constexpr double fadeSeconds = 0.05;

    /** Host rates below these run four and two times oversampled, so that the filter runs at
        176.4 kHz or more at every common rate. */
    static constexpr double fourTimesBelow = 50000.0;
    static constexpr double twiceBelow = 100000.0;
    static constexpr int numLowCutSteps = (int) MQF9DParameters::lowCutChoices.size();
    static constexpr int numHighCutSteps = (int) MQF9DParameters::highCutChoices.size();
    static constexpr int numLoadSteps = (int) MQF9DParameters::loadChoices.size();

    /** Three sections of b0, b1, a1, b2, a2, normalised by a0, applied in order. */
    using CoefficientSet = std::array<double, 5 * numSections>;
    using InterpolationTable = MQF9DKernels::Taps;

    explicit MQF9DDsp (BaseProcessor* owner);

    void prepareToPlay (double newSampleRate, int maximumBlockSize, int numInputs, int numOutputs) override;
    void releaseResources() override {}
    void parameterChanged (int index, float value) override;
    void processFloat (int numSamples, const float* const* inputs, float* const* outputs) override;
    void processDouble (int numSamples, const double* const* inputs, double* const* outputs) override;
    void processBypassedFloat (int numSamples, const float* const* inputs, float* const* outputs) override;
    void processBypassedDouble (int numSamples, const double* const* inputs, double* const* outputs) override;

    void setFreq (int lowCutIndex, int highCutIndex, int loadIndex);

    //==============================================================================
    /** The network's transfer function, with its passband gain of 1/2 restored to 1. */
    static std::complex<double> analogueResponse (int lowCutIndex, int highCutIndex, int loadIndex, double frequency);
    static CoefficientSet design (int lowCutIndex, int highCutIndex, int loadIndex, double filterRate);
    static int oversamplingFactorFor (double rate) noexcept;
    static InterpolationTable makeInterpolationTable (int factor);
    static MQF9DKernels::StepMap makeStepMap (const CoefficientSet& set, int factor);

    int getOversamplingFactor() const noexcept { return factor; }
    double getCurrentMix() const noexcept { return currentMix; }
    double getCrossfadePosition() const noexcept { return fadePosition; }
    double getCrossfadeIncrement() const noexcept { return fadeIncrement; }
    bool isDesignPending() const noexcept { return pending; }
    const CoefficientSet& getTargetSet() const noexcept { return target; }
    const CoefficientSet& getIncomingSet() const noexcept { return incoming; }

    /** Runs the interpolation on the given instruction set from now on; false if this processor
        lacks it. The fastest one available is chosen at construction. */
    bool useInstructionSet (MQF9DKernels::InstructionSet set) noexcept;

private:
    // States are kept by pairs of channels, one per lane, as the step-by-step filters run them.
    using Lanes = Eigen::Array2d;
    static constexpr int maxPairs = maxChannels / 2;
    using FilterState = std::array<std::array<Lanes, 2 * numSections>, maxPairs>;

    template <typename Sample>
    void process (int numSamples, const Sample* const* inputs, Sample* const* outputs, bool bypassed);

    template <int F, typename Sample>
    void processOversampled (int numSamples, const Sample* const* inputs, Sample* const* outputs);

    void stepMix() noexcept;
    int scheduleFade (int numSteps) noexcept;
    template <int F>
    void filterChunk (int n, int numChannels) noexcept;
    template <int F>
    void filterInPairs (int n, int numChannels, const CoefficientSet& outgoingSet, const CoefficientSet& incomingSet,
                        int swapStep, bool settled) noexcept;
    template <int F>
    void filterInBlocks (int n, int numChannels, const CoefficientSet& outgoingSet, const CoefficientSet& incomingSet,
                         int swapStep, bool settled) noexcept;
    void adoptIdle (int firstChannel) noexcept;
    void clearBrokenStates (int numPairs) noexcept;
    static void clear (FilterState& state) noexcept;
    static size_t designIndex (int lowCutIndex, int highCutIndex, int loadIndex) noexcept;
    int numProcessedChannels() const noexcept;

    double smoothing = 0.0;
    double currentMix = 1.0;
    double targetMix = 1.0;
    // Host bypass fades linearly, so that once bypassed the output is exactly the delayed input.
    double activeGain = 1.0;
    double targetActiveGain = 1.0;
    double activeGainIncrement = 0.0;
    int lowCutStep = MQF9DParameters::defaults[MQF9DParameters::lowCut];
    int highCutStep = MQF9DParameters::defaults[MQF9DParameters::highCut];
    int loadStep = MQF9DParameters::defaults[MQF9DParameters::load];
    int factor = 1;
    InterpolationTable interpolationTable {};
    MQF9DKernels::Interpolate interpolate = MQF9DKernels::interpolate (MQF9DKernels::fastest());
    MQF9DKernels::RunBlocks runBlocks = MQF9DKernels::runBlocks (MQF9DKernels::fastest());

    // Blocks run in chunks of host samples. Each channel's input lies in a line after the 32 samples
    // before it (the interpolator's history, whose middle is the 16-sample dry delay).
    static constexpr int chunk = 64;
    static_assert (chunk % MQF9DKernels::width == 0);
    static constexpr int historyLength = numTaps - 1;
    std::array<std::array<double, historyLength + chunk>, maxChannels> lines {};
    // Interpolated phases by channel, phase and host sample; one more channel of silence pairs an odd one.
    std::array<std::array<std::array<double, chunk>, maxFactor>, maxChannels + 1> phases {};
    std::array<double, chunk * maxFactor> fadeAt {};
    std::array<double, chunk> mixAt {};
    std::array<CoefficientSet, numLowCutSteps * numHighCutSteps * numLoadSteps> designs {};
    CoefficientSet outgoing {};
    CoefficientSet incoming {};
    CoefficientSet target {};
    FilterState outgoingState;
    FilterState incomingState;
    // The block kernel's form of the outgoing and incoming sets.
    MQF9DKernels::StepMap outgoingMap {};
    MQF9DKernels::StepMap incomingMap {};
    double fadePosition = 1.0;
    double fadeIncrement = 0.0;
    bool pending = false;
};
} // namespace QLT
