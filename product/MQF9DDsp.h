#pragma once

#include "qlt_dsp.h"

#include <array>
#include <memory>

namespace QLT
{
/** The product's signal path. */
class MQF9DDsp : public BaseDsp
{
public:
    static constexpr int maxChannels = 8;
    static constexpr int delayLength = 16;

    explicit MQF9DDsp (BaseProcessor* owner);

    void prepareToPlay (double newSampleRate, int maximumBlockSize, int numInputs, int numOutputs) override;
    void releaseResources() override {}
    void parameterChanged (int index, float value) override;
    void processFloat (int numSamples, const float* const* inputs, float* const* outputs) override;
    void processDouble (int numSamples, const double* const* inputs, double* const* outputs) override;
    void processBypassedFloat (int numSamples, const float* const* inputs, float* const* outputs) override;
    void processBypassedDouble (int numSamples, const double* const* inputs, double* const* outputs) override;

    void setFreq (int lowCutIndex, int highCutIndex, int loadIndex);

private:
    template <typename Sample>
    void process (int numSamples, const Sample* const* inputs, Sample* const* outputs);

    template <typename Sample>
    void processBypassed (int numSamples, const Sample* const* inputs, Sample* const* outputs);

    int numProcessedChannels() const noexcept;

    double targetMix = 1.0;
    int lowCutStep = 0;
    int highCutStep = 10;
    int loadStep = 0;
    std::unique_ptr<DSP::CircularBuffer> dryDelay;
};
} // namespace QLT
