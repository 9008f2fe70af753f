/*
 * Builds the plug-in editor's controls from embedded images and lays them out at one fixed size.
 * The constructor hands the base editor its shared pictures, font and manual names, adds the
 * switch and the knobs tied to their parameters, then sets the size. resized() places them by the
 * same layout table, so it relies on the order in which they were added.
 */
#include "MQF9DEditor.h"

#include "CommonBinaryData.h"
#include "MQF9DLayout.h"
#include "PluginBinaryData.h"

namespace QLT
{
namespace
{
    juce::Image productImage (const char* resourceName)
    {
        // JUCE's image cache is keyed by the data's address, so asking again for a picture can
        // reuse the decoded one.
        int size = 0;
        const auto* data = PluginBinaryData::getNamedResource (resourceName, size);
        return juce::ImageCache::getFromMemory (data, size);
    }

    juce::Image frameworkImage (const char* resourceName)
    {
        int size = 0;
        const auto* data = CommonBinaryData::getNamedResource (resourceName, size);
        return juce::ImageCache::getFromMemory (data, size);
    }

    EditorAssets productAssets()
    {
        // Filled by position: the order here must match EditorAssets.
        return { productImage ("Background_png"),
                 productImage ("About_png"),
                 frameworkImage ("banner_png"),
                 frameworkImage ("settings_png"),
                 juce::Typeface::createSystemTypefaceFor (CommonBinaryData::source_sans_pro_otf,
                                                          CommonBinaryData::source_sans_pro_otfSize),
                 JucePlugin_Name ".pdf",
                 "share/doc/mqf-9d" };
    }
} // namespace

MQF9DEditor::MQF9DEditor (BaseProcessor& p)
    : BaseEditor (p, productAssets())
{
    // The controls come before the size, since a size change makes JUCE call resized(), which
    // indexes them unchecked.
    auto power = std::make_unique<Toggle>();
    power->setImage (productImage ("Switch_png"), 2);
    addToggle (std::move (power), MQF9DParameters::pow);

    for (const auto& knob : MQF9DLayout::knobs)
        addKnob (std::make_unique<Knob> (productImage (knob.filmstrip), knob.numFrames), knob.parameter);

    // The panel picture is drawn at twice the editor's size.
    setFixedSize (assets.panel.getWidth() / 2, assets.panel.getHeight() / 2 + MQF9DLayout::footerHeight);

    // After the knobs exist, so that the user's knob settings reach every one.
    menu.loadSettings();
}

void MQF9DEditor::resized()
{
    if (! keepFixedSize())
        return;

    const auto bounds = getLocalBounds();
    // Takes off the footer the constructor added, leaving half the picture's size: 1200 by 800
    // pixels give a 600 by 400 panel.
    const auto panel = bounds.withTrimmedBottom (MQF9DLayout::footerHeight);
    background.setBounds (panel);
    about.setBounds (panel);
    about.versionLabel.setTopLeftPosition (panel.getRight() - MQF9DLayout::versionLineFromTopRight.x,
                                           MQF9DLayout::versionLineFromTopRight.y);
    aboutButton.setBounds (MQF9DLayout::logo);
    toggles[0]->setBounds (MQF9DLayout::powerSwitch);

    // Knob i belongs to table entry i only because the constructor added them in table order.
    for (size_t i = 0; i < MQF9DLayout::knobs.size(); ++i)
        knobs[(int) i]->setBounds (MQF9DLayout::knobs[i].bounds());

    bannerButton.setBounds (MQF9DLayout::banner (bounds));
    presetManager.setBounds (MQF9DLayout::presetBar (bounds));
    settingsButton.setBounds (MQF9DLayout::settingsButton (bounds));
}
} // namespace QLT
