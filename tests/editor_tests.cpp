/*
 * Checks the embedded pictures and then the editor built from them, without putting a window on
 * the desktop. An editor is created straight from a processor, its controls are painted into
 * images, and these are compared pixel by pixel with the filmstrip frame the parameter should
 * select. Changes made on another thread or by a triggered click arrive as messages, so those
 * tests run the message loop before they look.
 */
#include "CommonBinaryData.h"
#include "MQF9DEditor.h"
#include "MQF9DLayout.h"
#include "PluginBinaryData.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <thread>

using test::makeProcessor;

namespace
{
// The polynomial hash that the lookup is expected to use, modulo 2^32. "Ba" gives 66 * 31 + 97 =
// 2143 and "CB" gives 67 * 31 + 66 = 2143, so the two collide whatever follows them. The cast to
// signed char makes bytes above 127 count as negative on every platform.
uint32_t resourceHash (const char* name)
{
    uint32_t h = 0;
    for (; *name != 0; ++name)
        h = h * 31u + (uint32_t) (int32_t) (signed char) *name;
    return h;
}

// Data that is no picture gives an invalid image, whose width and height are 0, so the size checks
// catch it.
juce::Image decode (const char* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, (size_t) size);
}

// Owns an editor for the length of a scope. The processor must outlive it, so tests declare the
// processor first.
struct OpenEditor
{
    // `createEditor` returns the general editor type. The accessors below use the pointer
    // unchecked, so the cast has to succeed.
    explicit OpenEditor (QLT::BaseProcessor& p)
        : editor (dynamic_cast<QLT::MQF9DEditor*> (p.createEditor()))
    {
    }

    QLT::Toggle& power() const { return *editor->toggles[0]; }
    QLT::Knob& knob (int i) const { return *editor->knobs[i]; }

    std::unique_ptr<QLT::MQF9DEditor> editor;
};

void dispatchMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

/** What a control shows: its own painting, at its size. */
juce::Image snapshot (juce::Component& c)
{
    // At scale 1 one image pixel is one component pixel, so the result has the size that
    // `expectedFrame` is given.
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** Frame `frame` of a filmstrip, scaled into `size` the way the controls draw it. */
juce::Image expectedFrame (const juce::Image& strip, int numFrames, int frame, juce::Rectangle<int> size)
{
    juce::Image image (juce::Image::ARGB, size.getWidth(), size.getHeight(), true);
    juce::Graphics g (image);
    // Frames are stacked from top to bottom. The step knob's strip is 2640 high with 11 frames, so
    // each is 240 high and frame 7 starts at row 1680.
    const auto frameHeight = strip.getHeight() / numFrames;
    g.drawImage (strip, 0, 0, size.getWidth(), size.getHeight(), 0, frame * frameHeight, strip.getWidth(), frameHeight);
    return image;
}

// Exact comparison with no tolerance, which works because both images come from the same renderer
// and the same scaling.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    // Sizes first, so that the loops below read inside both images.
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

juce::Image productImage (const char* name)
{
    int size = 0;
    const auto* data = PluginBinaryData::getNamedResource (name, size);
    return decode (data, size);
}
} // namespace

TEST (Resources, everyPictureHasItsSizeAndFrameLayout)
{
    struct Picture
    {
        bool product;
        const char* name;
        int width, height;
    };

    for (const auto& p : { Picture { true, "About_png", 2560, 475 }, Picture { true, "Background_png", 2560, 475 },
                           Picture { true, "KnobLoad_png", 200, 400 }, Picture { true, "StepKnob_png", 240, 2640 },
                           Picture { true, "Switch_png", 160, 320 }, Picture { false, "banner_png", 342, 108 },
                           Picture { false, "settings_png", 46, 108 } })
    {
        // A size no picture can have, so that a lookup which fails to set it does not pass for one
        // that did.
        int size = -1;
        const auto* data = p.product ? PluginBinaryData::getNamedResource (p.name, size)
                                     : CommonBinaryData::getNamedResource (p.name, size);
        ASSERT_NE (data, nullptr) << p.name;
        const auto image = decode (data, size);
        EXPECT_EQ (image.getWidth(), p.width) << p.name;
        EXPECT_EQ (image.getHeight(), p.height) << p.name;
    }

    int size = -1;
    const auto* font = CommonBinaryData::getNamedResource ("source_sans_pro_otf", size);
    // The next check reads the first four bytes, so the test stops here if there is no font.
    ASSERT_NE (font, nullptr);
    EXPECT_EQ (juce::String (font + 0, 4), "OTTO") << "an OpenType font with CFF outlines";
    EXPECT_EQ (size, CommonBinaryData::source_sans_pro_otfSize);
    EXPECT_EQ (juce::String (CommonBinaryData::getNamedResourceOriginalFilename ("settings_png")), "settings.png");
    EXPECT_EQ (CommonBinaryData::getNamedResourceOriginalFilename ("settings"), nullptr);
}

TEST (Resources, lookupByAnythingButTheExactNameFindsNothing)
{
    // File name, other cases, empty and null: each must give null rather than a near match.
    for (const auto* name : { "StepKnob.png", "stepknob_png", "STEPKNOB_PNG", "", static_cast<const char*> (nullptr) })
    {
        // Starts at 99 to show that a failed lookup sets the size to 0 itself.
        int size = 99;
        EXPECT_EQ (PluginBinaryData::getNamedResource (name, size), nullptr) << (name == nullptr ? "null" : name);
        EXPECT_EQ (size, 0);
    }

    EXPECT_EQ (resourceHash ("Background_png"), 425835448u);
    EXPECT_EQ (resourceHash ("banner_png"), 3263621782u);

    // Lookup is by that hash alone: "CB..." hashes like "Ba..." ('C' = 'B' + 1, 'B' = 'a' - 31).
    ASSERT_EQ (resourceHash ("CBckground_png"), resourceHash ("Background_png"));
    int size = 0;
    // Comparing the pointers proves that the colliding name yields the very same resource.
    EXPECT_EQ (PluginBinaryData::getNamedResource ("CBckground_png", size), PluginBinaryData::Background_png);
    EXPECT_EQ (size, PluginBinaryData::Background_pngSize);
}

TEST (Editor, laysOutEveryControlAtItsPlace)
{
    auto processor = makeProcessor();
    OpenEditor open (*processor);
    auto& e = *open.editor;

    // The panel fills the top 237 rows and the footer the remaining 29; the banner, for instance,
    // ends at 239 + 27 = 266.
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 1280, 266));
    EXPECT_EQ (e.background.getBounds(), juce::Rectangle<int> (0, 0, 1280, 237));
    EXPECT_EQ (e.bannerButton.getBounds(), juce::Rectangle<int> (2, 239, 171, 27));
    EXPECT_EQ (e.settingsButton.getBounds(), juce::Rectangle<int> (1234, 238, 23, 27));
    EXPECT_EQ (e.about.getBounds(), juce::Rectangle<int> (0, 0, 1280, 237));
    EXPECT_EQ (e.aboutButton.getBounds(), QLT::MQF9DLayout::logo);
    EXPECT_EQ (open.power().getBounds(), QLT::MQF9DLayout::powerSwitch);
    EXPECT_EQ (open.power().getComponentID(), "Pow");

    for (size_t i = 0; i < QLT::MQF9DLayout::knobs.size(); ++i)
    {
        // The layout names each knob's parameter by index, and the component ID must be that
        // parameter's ID.
        const auto& place = QLT::MQF9DLayout::knobs[i];
        EXPECT_EQ (open.knob ((int) i).getBounds(), place.bounds()) << i;
        EXPECT_EQ (open.knob ((int) i).getComponentID(), processor->parameterIds[(size_t) place.parameter]) << i;
    }

    const auto versionLine = QLT::MQF9DLayout::versionLineFromTopRight;
    // The layout measures this line from the top right corner, so x is subtracted from the
    // editor's width.
    EXPECT_EQ (e.about.versionLabel.getPosition(), juce::Point<int> (e.getWidth() - versionLine.x, versionLine.y));
    EXPECT_EQ (e.about.versionLabel.getText(), "VERSION 3.0.0 BUILD 336");
    EXPECT_EQ (e.about.versionLabel.getHeight(), 14);

    // The editor has one size; a request for another must leave its bounds as they were.
    e.setSize (800, 600);
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 1280, 266));

    EXPECT_TRUE (e.background.getImage().isValid());
}

TEST (Editor, thePanelPictureHasEachKnobsWellWhereTheLayoutPlacesIt)
{
    // Drawn at twice the editor's size: a dark well of 128 picture pixels' radius round each knob,
    // with no tick below its centre, on the lighter plate.
    const auto panel = productImage ("Background_png");
    const auto brightness = [&] (juce::Point<int> p) { return panel.getPixelAt (p.x, p.y).getBrightness(); };

    for (const auto& place : QLT::MQF9DLayout::knobs)
    {
        // Layout coordinates are in editor pixels, so they are doubled for the picture.
        const auto centre = place.centre * 2;
        const auto wellRadius = place.size + 4;
        // With the radius of 128 given above, the two points lie 108 and 148 pixels below the
        // centre, on either side of the well's edge. The inner one must be more than a fifth
        // darker.
        EXPECT_LT (brightness (centre.translated (0, wellRadius - 20)),
                   0.8f * brightness (centre.translated (0, wellRadius + 20)))
            << place.filmstrip;
        // Points mirrored about the centre line look alike only if the well is centred on the
        // knob.
        EXPECT_NEAR (brightness (centre.translated (-40, 40)), brightness (centre.translated (40, 40)), 0.05f)
            << "centred, " << place.filmstrip;
    }
}

TEST (Editor, controlsDrawTheFrameTheirParameterSelects)
{
    const auto stepKnob = productImage ("StepKnob_png"), loadKnob = productImage ("KnobLoad_png"),
               power = productImage ("Switch_png");

    // Normalised parameter values first, then the frame each control should show for them.
    struct Case
    {
        float pow, lowCut, hiCut, z;
        int powerFrame, lowCutFrame, hiCutFrame, loadFrame;
    };

    // The step knobs have 11 frames, so 0.7 selects frame 0.7 * 10 = 7 and 0.3 selects frame 3.
    // The power switch runs the other way: on is frame 0 and off is frame 1.
    for (const auto& c : { Case { 1.0f, 0.0f, 1.0f, 0.0f, 0, 0, 10, 0 }, Case { 0.0f, 0.7f, 0.3f, 1.0f, 1, 7, 3, 1 } })
    {
        auto processor = makeProcessor();
        // Set before the editor opens, so this checks what a new editor shows at first.
        for (const auto& [id, value] :
             { std::pair { "Pow", c.pow }, { "LowCut", c.lowCut }, { "HiCut", c.hiCut }, { "Z", c.z } })
            test::parameter (*processor, id).setValueNotifyingHost (value);

        OpenEditor open (*processor);
        const auto size = [] (juce::Component& control) { return control.getLocalBounds(); };

        EXPECT_TRUE (samePixels (snapshot (open.power()), expectedFrame (power, 2, c.powerFrame, size (open.power()))));
        // The other frame must not match, or the comparison above would prove nothing.
        EXPECT_FALSE (
            samePixels (snapshot (open.power()), expectedFrame (power, 2, 1 - c.powerFrame, size (open.power()))));
        EXPECT_TRUE (
            samePixels (snapshot (open.knob (0)), expectedFrame (stepKnob, 11, c.lowCutFrame, size (open.knob (0)))));
        // The next frame is 1 or 8 here and so exists. The high cut gets no such check, as its
        // first case is already the last frame, 10.
        EXPECT_FALSE (samePixels (snapshot (open.knob (0)),
                                  expectedFrame (stepKnob, 11, c.lowCutFrame + 1, size (open.knob (0)))));
        EXPECT_TRUE (
            samePixels (snapshot (open.knob (1)), expectedFrame (stepKnob, 11, c.hiCutFrame, size (open.knob (1)))));
        EXPECT_TRUE (
            samePixels (snapshot (open.knob (2)), expectedFrame (loadKnob, 2, c.loadFrame, size (open.knob (2)))));
        EXPECT_FALSE (
            samePixels (snapshot (open.knob (2)), expectedFrame (loadKnob, 2, 1 - c.loadFrame, size (open.knob (2)))));
    }
}

TEST (Editor, aParameterSetByTheHostMovesItsKnob)
{
    auto processor = makeProcessor();
    OpenEditor open (*processor);
    const auto stepKnob = productImage ("StepKnob_png");

    // Set from another thread, as a host may do; the knob follows only once the message loop has
    // run.
    std::thread host ([&] { test::parameter (*processor, "HiCut").setValueNotifyingHost (0.4f); });
    host.join();
    dispatchMessages();

    // The slider counts in steps: 0.4 * 10 = 4.
    EXPECT_EQ (open.knob (1).getValue(), 4.0);
    EXPECT_TRUE (
        samePixels (snapshot (open.knob (1)), expectedFrame (stepKnob, 11, 4, open.knob (1).getLocalBounds())));
}

TEST (Editor, aboutOverlayHidesBehindThePanelUntilTheLogoIsClicked)
{
    auto processor = makeProcessor();
    OpenEditor open (*processor);
    auto& e = *open.editor;

    // Child 0 is drawn first and so lies behind all the others.
    EXPECT_EQ (e.getIndexOfChildComponent (&e.about), 0);
    EXPECT_LT (e.getIndexOfChildComponent (&e.about), e.getIndexOfChildComponent (&e.background));

    // The click is posted as a message, so nothing has moved until the messages are dispatched.
    e.aboutButton.triggerClick();
    dispatchMessages();
    EXPECT_EQ (e.getIndexOfChildComponent (&e.about), e.getNumChildComponents() - 1);
    EXPECT_LE (e.about.getBottom(), e.bannerButton.getY()) << "the footer stays uncovered";

    // The handler is called directly with an event made by hand, as if the picture inside the
    // overlay had been clicked, so no messages need to run before the next check.
    e.about.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, 10.0f }, {}, 0.0f,
                                       0.0f, 0.0f, 0.0f, 0.0f, &e.about.aboutImage, &e.about.aboutImage,
                                       juce::Time::getCurrentTime(), { 10.0f, 10.0f }, juce::Time::getCurrentTime(), 1,
                                       false));
    EXPECT_EQ (e.getIndexOfChildComponent (&e.about), 0);
}

TEST (Editor, hostFindsTheParameterUnderEachControl)
{
    auto processor = makeProcessor();
    OpenEditor open (*processor);
    auto& e = *open.editor;

    EXPECT_EQ (e.getControlParameterIndex (open.power()), 0);
    EXPECT_EQ (e.getControlParameterIndex (open.knob (0)), 1);
    EXPECT_EQ (e.getControlParameterIndex (open.knob (1)), 2);
    EXPECT_EQ (e.getControlParameterIndex (open.knob (2)), 3);

    // Controls without a parameter answer -1.
    for (juce::Component* other : { (juce::Component*) &e.background, (juce::Component*) &e.bannerButton,
                                    (juce::Component*) &e.settingsButton, (juce::Component*) &e.about })
        EXPECT_EQ (e.getControlParameterIndex (*other), -1);
}

TEST (Editor, closingAndReopeningKeepsEveryValue)
{
    auto processor = makeProcessor();
    juce::MemoryBlock before, after;

    {
        OpenEditor open (*processor);
        // A synchronous notification sets the parameter before the call returns, so the editor can
        // close at once without losing it.
        open.knob (0).setValue (9.0, juce::sendNotificationSync);
        open.power().setToggleState (false, juce::sendNotificationSync);
    }

    processor->getStateInformation (before);
    OpenEditor reopened (*processor);
    // Taken while the second editor is open: opening one must not write to any parameter.
    processor->getStateInformation (after);

    EXPECT_EQ (before, after);
    EXPECT_EQ (reopened.knob (0).getValue(), 9.0);
    EXPECT_FALSE (reopened.power().getToggleState());
    EXPECT_EQ (test::valueText (*processor, "LowCut"), "1500 CPS");
    EXPECT_EQ (test::valueText (*processor, "Pow"), "Off");
}
