#pragma once

#include "qlt_base_processor.h"

namespace QLT
{
/** The product processor: declares the four stepped parameters and the factory programs. */
class MQF9DProcessor : public BaseProcessor
{
public:
    MQF9DProcessor() = default;
    ~MQF9DProcessor() override;

    void createParameters() override;
    void createPresets() override;
    juce::AudioProcessorEditor* createEditor() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MQF9DProcessor)
};
} // namespace QLT
