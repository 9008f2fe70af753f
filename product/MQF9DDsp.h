#pragma once

#include "MQF9DKernels.h"
#include "MQF9DNetwork.h"
#include "MQF9DParameters.h"
#include "qlt_dsp.h"

#include <algorithm>
#include <array>
#include <vector>

namespace QLT
{
/** The product's signal path in real time: the network's sections on a 4, 2 or 1 times
    oversampled signal, with 50 ms crossfades between designs, a smoothed power switch and a
    bypass fade, all behind a constant latency of 16 samples. The designs come from MQF9DNetwork.h;
    each runs as its exact equivalent at the host rate (MQF9DKernels::HostRateFilter), on a kernel,
    and oversampled only for the rest of the host sample in which a crossfade adopts it.
*/
class MQF9DDsp : public BaseDsp
{
public:
    static constexpr int maxChannels = 8;
    // The interpolator's linear phase delays by half its 32 past samples; the dry path matches it.
    static constexpr int delayLength = (MQF9DNetwork::numTaps - 1) / 2;

    /** Crossfades, the power fade (its time constant) and the bypass fade all take 50 ms. */
    static constexpr double fadeSeconds = 0.05;

    explicit MQF9DDsp (BaseProcessor* owner);

    void prepareToPlay (double newSampleRate, int maximumBlockSize, int numInputs, int numOutputs) override;
    void releaseResources() override {}
    void parameterChanged (int index, float value) override;
    void processFloat (int numSamples, const float* const* inputs, float* const* outputs) override;
    void processDouble (int numSamples, const double* const* inputs, double* const* outputs) override;
    void processBypassedFloat (int numSamples, const float* const* inputs, float* const* outputs) override;
    void processBypassedDouble (int numSamples, const double* const* inputs, double* const* outputs) override;

    /** The network's steps to crossfade to. */
    void setSteps (int lowCutStep, int highCutStep, int loadStep);

    /** Runs on this kernel from now on. The fastest one this processor runs is chosen at construction. */
    void useKernel (const MQF9DKernels::Kernel& newKernel) noexcept { kernel = &newKernel; }

private:
    // The engine's tests read its course through a probe of their own.
    friend struct MQF9DDspProbe;

    using States = std::array<MQF9DKernels::State, maxChannels>;
    using Filter = MQF9DKernels::HostRateFilter;

    template <typename Sample>
    void process (int numSamples, const Sample* const* inputs, Sample* const* outputs, bool bypassed);

    /** A block of at most a chunk, with no fade of any kind under way, straight through the kernel. */
    template <typename Sample>
    void processSettled (int n, const Sample* const* inputs, Sample* const* outputs, int numChannels) noexcept;
    /** A chunk of the input into the lines, where the filters and the dry path read it. */
    template <typename Sample>
    void storeChunk (const Sample* const* inputs, int start, int n, int numChannels) noexcept;
    void markAbsurdInput (int n, int numChannels) noexcept;
    bool anyAbsurd (const double* x, int n) const noexcept;
    /** The input, delayed as the filters' output is: for a rate the network is not designed for. */
    template <typename Sample>
    void processDry (int numSamples, const Sample* const* inputs, Sample* const* outputs, int numChannels) noexcept;
    /** No design waiting and the last crossfade done. */
    bool isCrossfadeSettled() const noexcept;
    /** The power and bypass mix at its target. */
    bool isMixSettled() const noexcept;
    void filterChunk (int n, int numChannels) noexcept;
    int scheduleFade (int numSteps) noexcept;
    void adopt (int sample, int phase, int numChannels) noexcept;
    const double* chunkInput (std::size_t channel) const noexcept;
    /** The power and bypass mix at each host sample of a chunk, while it fades. */
    void mixChunk (int n) noexcept;
    void stepMix() noexcept;
    void checkStates (int n, int numChannels) noexcept;
    void clearBrokenStates (int n, int numChannels, bool outgoingRan) noexcept;
    void moveHistoryBack (int numChannels) noexcept;
    int numProcessedChannels() const noexcept;
    static std::size_t designIndex (int lowCutStep, int highCutStep, int loadStep) noexcept;
    static std::vector<double> makeFadeCurve (double increment);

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
    MQF9DNetwork::InterpolationTable interpolationTable {};
    const MQF9DKernels::Kernel* kernel = &MQF9DKernels::fastest();

    // Blocks run in chunks of host samples; the crossfade's course is laid out a chunk at a time.
    static constexpr int chunk = 128;
    // Each channel's input goes into a line after the samples before it that the kernels read (the
    // interpolator's history, whose middle is the dry delay). The line is moved back only when it is
    // full, so that short blocks cost little.
    static constexpr int historyLength = MQF9DKernels::historyLength;
    static constexpr int lineCapacity = 512;
    std::array<std::array<double, historyLength + lineCapacity>, maxChannels> lines {};
    int linePosition = 0;
    // Per chunk: each filter's output.
    std::array<std::array<double, chunk>, maxChannels> filtered {};
    std::array<std::array<double, chunk>, maxChannels> fadingOut {};
    std::array<double, chunk> fadeAt {};
    std::array<double, chunk> mixAt {};

    // Every design at the current rate, made at preparation.
    std::vector<Filter> designs { Filter {} };
    MQF9DNetwork::Coefficients target {};
    std::size_t targetIndex = 0;
    const Filter* outgoing = designs.data();
    const Filter* incoming = designs.data();
    States outgoingStates {}, incomingStates {};
    double fadeIncrement = 0.0;
    // The crossfade's position at each oversampled step after an adoption, added up step by step as
    // the fade is defined, and the step at which it reaches 1; then one chunk's steps of 1 more.
    std::vector<double> fadeCurve { 1.0 };
    int fadeLength = 0;
    int fadeStep = 0;
    bool pending = false;
    // Since the filters' states were last checked: the samples, and whether the outgoing filter ran.
    int uncheckedSamples = 0;
    bool outgoingMoved = false;
    // Per channel, the checks still to reset its filters for an absurd input sample.
    std::array<int, maxChannels> absurdChecksLeft {};
    bool rateRefused = false;
};
} // namespace QLT
