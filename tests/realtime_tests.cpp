// What the audio thread must never do: produce subnormal numbers after a signal dies away.

#include "MQF9DParameters.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
/** Subnormal output samples after an impulse just above the subnormal range: every filter state
    decays into that range within a second, where after a real signal it takes minutes. */
template <typename Sample>
int64_t countSubnormalsAfterATinyImpulse (int program)
{
    auto processor = test::makeProcessor();
    processor->setProcessingPrecision (std::is_same_v<Sample, double> ? juce::AudioProcessor::doublePrecision
                                                                      : juce::AudioProcessor::singlePrecision);
    processor->prepareToPlay (48000.0, 512);
    test::processBlock<Sample> (*processor);
    processor->setCurrentProgram (program);

    juce::AudioBuffer<Sample> buffer (2, 512);
    juce::MidiBuffer midi;
    int64_t subnormals = 0;

    for (int block = 0; block < 48000 / 512; ++block)
    {
        buffer.clear();
        if (block == 10)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, 0, std::numeric_limits<Sample>::min() * Sample (1000));

        processor->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 512; ++n)
                subnormals += std::fpclassify (buffer.getSample (c, n)) == FP_SUBNORMAL ? 1 : 0;
    }

    return subnormals;
}
} // namespace

TEST (RealTime, aDecayingSignalNeverTurnsSubnormal)
{
    for (int program = 0; program < (int) QLT::MQF9DParameters::programs.size(); ++program)
    {
        EXPECT_EQ (countSubnormalsAfterATinyImpulse<float> (program), 0) << "program " << program;
        EXPECT_EQ (countSubnormalsAfterATinyImpulse<double> (program), 0) << "program " << program;
    }
}

TEST (RealTime, blocksOfAnySizeGiveTheSameOutput)
{
    // Hosts may exceed the block size they prepared with; the result must not depend on it.
    const auto render = [] (const std::vector<int>& sizes)
    {
        auto processor = test::makeProcessor();
        test::parameter (*processor, "LowCut").setValueNotifyingHost (0.5f);
        processor->prepareToPlay (44100.0, 64);

        std::vector<float> output;
        juce::MidiBuffer midi;
        int n = 0;

        for (const auto size : sizes)
        {
            juce::AudioBuffer<float> buffer (2, size);
            for (int i = 0; i < size; ++i, ++n)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, (float) std::sin (0.01 * n * (c + 1)));

            processor->processBlock (buffer, midi);
            output.insert (output.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + size);
        }

        return output;
    };

    EXPECT_EQ (render ({ 4096, 4096 }), render (std::vector<int> (128, 64)));
    EXPECT_EQ (render ({ 1, 4095, 7, 4089 }), render (std::vector<int> (128, 64)));
}
