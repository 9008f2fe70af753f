#pragma once

#include "qlt_gui.h"

namespace QLT
{
/** The product's editor: the shared frame with the power switch and the three knobs, every part
    placed where MQF9DLayout says. */
class MQF9DEditor : public BaseEditor
{
public:
    explicit MQF9DEditor (BaseProcessor& processor);

    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MQF9DEditor)
};
} // namespace QLT
