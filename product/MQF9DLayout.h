#pragma once

#include "MQF9DParameters.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

// Where the panel's controls sit, in editor pixels at 100 %: the editor places its controls here,
// the artwork generator draws their wells, scales and engravings here (at twice the size), and the
// tests look for them here.
namespace QLT::MQF9DLayout
{
struct Knob
{
    MQF9DParameters::Index parameter;
    const char* filmstrip;
    int numFrames;
    juce::Point<int> centre;
    int size;

    juce::Rectangle<int> bounds() const { return juce::Rectangle<int> (size, size).withCentre (centre); }
};

inline constexpr std::array<Knob, 3> knobs { {
    { MQF9DParameters::lowCut, "StepKnob_png", (int) MQF9DParameters::lowCutChoices.size(), { 456, 120 }, 120 },
    { MQF9DParameters::highCut, "StepKnob_png", (int) MQF9DParameters::highCutChoices.size(), { 819, 120 }, 120 },
    { MQF9DParameters::load, "KnobLoad_png", (int) MQF9DParameters::loadChoices.size(), { 1024, 126 }, 100 },
} };

inline const juce::Rectangle<int> powerSwitch { 214, 88, 80, 80 };

/** The logo on the panel, which opens the About overlay when clicked. */
inline const juce::Rectangle<int> logo { 17, 63, 110, 114 };

/** The footer strip under the panel, and where its controls sit, from the editor's corners. */
inline constexpr int footerHeight = 29;

inline juce::Rectangle<int> banner (juce::Rectangle<int> editor)
{
    return { editor.getX() + 2, editor.getBottom() - 27, 171, 27 };
}

/** The footer's middle, centred on the banner's and the settings button's line. */
inline juce::Rectangle<int> presetBar (juce::Rectangle<int> editor)
{
    return { editor.getRight() - 525, editor.getBottom() - 25, 170, 23 };
}

inline juce::Rectangle<int> settingsButton (juce::Rectangle<int> editor)
{
    return { editor.getRight() - 46, editor.getBottom() - 28, 23, 27 };
}

/** The About overlay's version line: its top left, measured from the overlay's top right corner. */
inline constexpr juce::Point<int> versionLineFromTopRight { 140, 15 };
} // namespace QLT::MQF9DLayout
