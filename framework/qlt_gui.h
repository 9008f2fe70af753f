#pragma once

#include "qlt_base_processor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace QLT
{
/** A rotary control drawn as one frame of a vertical filmstrip, chosen by its value. */
class Knob : public juce::Slider
{
public:
    /** `centreAndSize` holds the knob's centre as its position and the knob's size as its size. */
    Knob (const juce::String& resourceName, int numFrames, juce::Rectangle<int> centreAndSize);

    void paint (juce::Graphics&) override;

    juce::Image image;
    int numFrames;
    int frameWidth;
    int frameHeight;
    juce::Point<int> drawSize;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

/** A two-state switch drawn from a filmstrip: on above, off below. */
class Toggle : public juce::ToggleButton
{
public:
    Toggle() = default;

    void setImage (const juce::Image& newImage, int numFrames);
    void paint (juce::Graphics&) override;

    juce::Image image;
    int frameWidth = 0;
    int frameHeight = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Toggle)
};

/** A push button drawn from a filmstrip: frame 0 up, frame 1 held down. */
class ImageButton : public juce::Button
{
public:
    ImageButton (const juce::Image& image, int numFrames, juce::Rectangle<int> bounds);

    void setImage (const juce::Image& newImage, int newNumFrames);
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Image image;
    int numFrames = 1;
    int frameWidth = 0;
    int frameHeight = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageButton)
};

/** An invisible click area over part of a picture. */
class TransparentButton : public juce::Button
{
public:
    TransparentButton() : juce::Button ("TransparentButton") {}

    void paintButton (juce::Graphics&, bool, bool) override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransparentButton)
};

/** The About overlay: shown by bringing it to the front, hidden by any click on it. */
class About : public juce::Component
{
public:
    About();

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent&) override;

    juce::Label versionLabel;
    juce::ImageComponent aboutImage { "AboutBackground" };
    juce::String versionText;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (About)
};

/** The editor frame every product shares: the panel picture, the footer buttons, the About
    overlay and the binding of the product's controls to its parameters. Its size is fixed by
    the panel picture.
*/
class BaseEditor : public juce::AudioProcessorEditor
{
public:
    explicit BaseEditor (BaseProcessor& processor);
    ~BaseEditor() override;

    void addKnob (Knob* knob, int parameterIndex);

    void paint (juce::Graphics&) override;
    void resized() override;
    int getControlParameterIndex (juce::Component&) override;

    BaseProcessor& processor;
    int footerHeight = 29;
    int editorWidth = 0;
    int editorHeight = 0;
    juce::ImageComponent background { {} };
    ImageButton settingsButton { {}, 1, {} };
    TransparentButton aboutButton;
    ImageButton bannerButton { {}, 1, {} };
    About about;
    juce::OwnedArray<Knob> knobs;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachments;
    juce::OwnedArray<Toggle> toggles;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachments;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BaseEditor)
};
} // namespace QLT
