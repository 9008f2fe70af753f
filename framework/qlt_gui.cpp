#include "qlt_gui.h"

#include "CommonBinaryData.h"
#include "PluginBinaryData.h"

#include <cmath>

namespace QLT
{
namespace
{
    juce::Image productImage (const juce::String& resourceName)
    {
        int size = 0;
        const auto* data = PluginBinaryData::getNamedResource (resourceName.toRawUTF8(), size);
        return juce::ImageCache::getFromMemory (data, size);
    }

    juce::Image frameworkImage (const char* resourceName)
    {
        int size = 0;
        const auto* data = CommonBinaryData::getNamedResource (resourceName, size);
        return juce::ImageCache::getFromMemory (data, size);
    }
} // namespace

//==============================================================================
Knob::Knob (const juce::String& resourceName, int frames, juce::Rectangle<int> centreAndSize)
    : juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox),
      image (productImage (resourceName)),
      numFrames (frames),
      frameWidth (image.getWidth()),
      frameHeight (image.getHeight() / frames),
      drawSize (centreAndSize.getWidth(), centreAndSize.getHeight())
{
    setBounds (centreAndSize.getX() - drawSize.x / 2, centreAndSize.getY() - drawSize.y / 2, drawSize.x, drawSize.y);
}

void Knob::paint (juce::Graphics& g)
{
    const auto range = getRange();
    const auto frame = (int) ((double) (numFrames - 1) / (range.getEnd() - range.getStart()) * (getValue() - range.getStart()));
    g.drawImage (image, 0, 0, drawSize.x, drawSize.y, 0, frame * frameHeight, frameWidth, frameHeight);
}

//==============================================================================
void Toggle::setImage (const juce::Image& newImage, int numFrames)
{
    image = newImage;
    frameWidth = image.getWidth();
    frameHeight = image.getHeight() / numFrames;
    repaint();
}

void Toggle::paint (juce::Graphics& g)
{
    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, getToggleState() ? 0 : frameHeight, frameWidth, frameHeight);
}

//==============================================================================
ImageButton::ImageButton (const juce::Image& newImage, int frames, juce::Rectangle<int> bounds)
    : juce::Button ("ImageButton")
{
    setBounds (bounds);
    setImage (newImage, frames);
}

void ImageButton::setImage (const juce::Image& newImage, int newNumFrames)
{
    image = newImage;
    numFrames = newNumFrames;
    frameWidth = image.getWidth();
    frameHeight = image.getHeight() / numFrames;
    repaint();
}

void ImageButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, shouldDrawButtonAsDown ? frameHeight : 0, frameWidth, frameHeight);
}

//==============================================================================
About::About()
    : juce::Component ("About"),
      versionText ("VERSION " JucePlugin_VersionString " BUILD " + juce::String (QLT_BUILD_NUMBER))
{
    setOpaque (true);
    aboutImage.setImage (juce::ImageCache::getFromMemory (PluginBinaryData::About_png, PluginBinaryData::About_pngSize));
    aboutImage.addMouseListener (this, false);
    addAndMakeVisible (aboutImage);

    const juce::Font font (juce::Typeface::createSystemTypefaceFor (CommonBinaryData::source_sans_pro_otf, CommonBinaryData::source_sans_pro_otfSize));
    const auto width = std::ceil (font.withHeight (16.0f).getStringWidthFloat (versionText));
    versionLabel.setSize ((int) width, (int) font.getHeight());
    versionLabel.setText (versionText, juce::dontSendNotification);
    versionLabel.setFont (font);
    addAndMakeVisible (versionLabel);
}

void About::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void About::resized()
{
    aboutImage.setBounds (getLocalBounds());
    versionLabel.setTopLeftPosition (getWidth() - versionLabel.getWidth() - 115, 115);
}

void About::mouseUp (const juce::MouseEvent&)
{
    toBack();
}

//==============================================================================
BaseEditor::BaseEditor (BaseProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p)
{
    settingsButton.setName ("ImageButton");
    aboutButton.setName ("TransparentButton");
    setOpaque (true);

    const auto panel = juce::ImageCache::getFromMemory (PluginBinaryData::Background_png, PluginBinaryData::Background_pngSize);
    editorWidth = panel.getWidth() / 2;
    editorHeight = panel.getHeight() / 2 + footerHeight;
    setBounds (0, 0, editorWidth, editorHeight);

    addAndMakeVisible (background);
    background.addMouseListener (this, false);
    background.setImage (panel);

    addAndMakeVisible (bannerButton);
    bannerButton.setImage (frameworkImage ("banner_png"), 2);
    bannerButton.onClick = [] { juce::URL (JucePlugin_ManufacturerWebsite).launchInDefaultBrowser(); };

    addAndMakeVisible (settingsButton);
    settingsButton.setImage (frameworkImage ("settings_png"), 2);

    aboutButton.setBounds (115, 105, 75, 75);
    addAndMakeVisible (aboutButton);
    aboutButton.onClick = [this] { about.toFront (true); };

    // Present from the start, hidden behind the opaque panel until asked for.
    addAndMakeVisible (about);
    about.toBack();
}

BaseEditor::~BaseEditor() = default;

void BaseEditor::addKnob (Knob* knob, int parameterIndex)
{
    addAndMakeVisible (knob);
    knobs.add (knob);
    knob->setComponentID (processor.parameterIds[(size_t) parameterIndex]);
    sliderAttachments.add (new juce::AudioProcessorValueTreeState::SliderAttachment (processor.valueTreeState, knob->getComponentID(), *knob));
}

void BaseEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void BaseEditor::resized()
{
    // The size is the panel's; a host asking for another one gets this one back.
    if (getWidth() != editorWidth || getHeight() != editorHeight)
    {
        setSize (editorWidth, editorHeight);
        return;
    }

    const auto panelHeight = editorHeight - footerHeight;
    background.setBounds (0, 0, editorWidth, panelHeight);
    bannerButton.setBounds (2, panelHeight + 2, 171, 27);
    settingsButton.setBounds (editorWidth - 46, editorHeight - 28, 23, 27);
    about.setBounds (0, 0, editorWidth, panelHeight);
}

int BaseEditor::getControlParameterIndex (juce::Component& component)
{
    const auto id = component.getComponentID();

    if (auto* parameter = id.isEmpty() ? nullptr : processor.valueTreeState.getParameter (id))
        return parameter->getParameterIndex();

    return -1;
}
} // namespace QLT
