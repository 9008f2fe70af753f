#pragma once

#include "qlt_gui.h"

namespace QLT
{
/** The product's editor: the shared frame, laid out by the processor's createEditor. */
class MQF9DEditor : public BaseEditor
{
public:
    using BaseEditor::BaseEditor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MQF9DEditor)
};
} // namespace QLT
