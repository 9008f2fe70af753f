// Draws the editor's pictures: build/tools/mqf9d-artwork resources
// Everything is drawn at twice the size the editor shows it.

#include "MQF9DLayout.h"
#include "MQF9DNetwork.h"
#include "mqf9d_tool.h"

#include <juce_graphics/juce_graphics.h>

#include <random>

namespace
{
using juce::Colour;

const Colour plateTop (0xff3a3d42), plateBottom (0xff222427), engraving (0xffe9e4d6), accent (0xffd8a24a);
constexpr auto pi = juce::MathConstants<float>::pi;

namespace Layout = QLT::MQF9DLayout;
namespace Parameters = QLT::MQF9DParameters;

// Panel geometry in picture pixels, twice the editor's.
constexpr auto pictureScale = 2.0f;
// Positions come from the same layout table for the knobs, the switch and the logo, so a change
// there moves the engraving too. Index 0 is the low cut, 1 the high cut and 2 the load.
const auto lowCutCentre = Layout::knobs[0].centre.toFloat() * pictureScale;
const auto highCutCentre = Layout::knobs[1].centre.toFloat() * pictureScale;
const auto loadCentre = Layout::knobs[2].centre.toFloat() * pictureScale;
const auto switchArea = Layout::powerSwitch.toFloat() * pictureScale;
const auto logoArea = Layout::logo.toFloat() * pictureScale;

// Every section's caption stands on one line and every unit on another.
constexpr float captionLine = 38.0f, unitLine = 428.0f;

/** The engraved step labels: the choice texts without their unit, in capitals. */
template <size_t N>
juce::StringArray engraved (const Parameters::Choices<N>& choices)
{
    // Cuts at the first space, so "1500 CPS" becomes "1500". A text without a space is kept whole.
    juce::StringArray labels;
    for (const auto* choice : choices)
        labels.add (juce::String (choice).upToFirstOccurrenceOf (" ", false, false).toUpperCase());
    return labels;
}

/** Pointer angle in radians of step k of n over `sweep`, clockwise from straight up. */
float stepAngle (int k, int n, float sweep)
{
    // A single step points straight up, which also avoids dividing by zero. Eleven steps over 1.5
    // pi (270 degrees) start at -135 degrees, lie 27 degrees apart, pass 0 at step 5 and end at
    // +135. The scales and the knob frames both use this function, so pointers meet ticks as long
    // as step count and sweep agree.
    return n == 1 ? 0.0f : -sweep / 2.0f + sweep * (float) k / (float) (n - 1);
}

// Angles are measured as in stepAngle: 0 is above the centre and pi / 2 is to its right.
juce::Point<float> polar (juce::Point<float> centre, float radius, float angle)
{
    return centre.getPointOnCircumference (radius, angle);
}

/** The panel's engraving is Source Sans Pro, the family the editor embeds for its own text. */
juce::Typeface::Ptr loadTypeface (const char* path)
{
    juce::MemoryBlock data;

    // A font that cannot be read raises an error, so no picture is drawn with a substitute
    // typeface.
    if (! juce::File (path).loadFileAsData (data))
        throw std::runtime_error (std::string ("cannot read the font ") + path);

    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

juce::Font font (float height, bool bold = true)
{
    // Both files are read at the first call, whichever weight is asked for, and kept for the rest
    // of the run.
    static const auto semibold = loadTypeface (MQF9D_FONT_FOLDER "/SourceSansPro-Semibold.otf");
    static const auto regular = loadTypeface (MQF9D_FONT_FOLDER "/SourceSansPro-Regular.otf");
    return juce::Font (bold ? semibold : regular).withHeight (height);
}

// The point is the middle of the text, not its baseline. Colour and font stay set on the graphics
// context afterwards, so a caller that goes on drawing has to set its own colour again.
void text (juce::Graphics& g, const juce::String& s, juce::Point<float> centre, float height, Colour colour = engraving,
           bool bold = true)
{
    g.setColour (colour);
    g.setFont (font (height, bold));
    // The box is far wider than the lettering, so that its width does not limit the text, and the
    // last argument turns off shortening with an ellipsis.
    g.drawText (s, juce::Rectangle<float> (1600.0f, height * 1.4f).withCentre (centre), juce::Justification::centred,
                false);
}

// The seed fixes the random sequence, so repeated runs of the same build give the same grain. An
// added draw from the generator changes the strokes that follow it.
void brushedPlate (juce::Graphics& g, juce::Rectangle<float> area, unsigned int seed)
{
    g.setGradientFill (juce::ColourGradient (plateTop, 0.0f, area.getY(), plateBottom, 0.0f, area.getBottom(), false));
    g.fillRect (area);

    // Fine grain: many short strokes of faint light and shade, none across the whole plate.
    std::mt19937 random (seed);
    // Strokes may start up to 200 pixels left of the plate, so some enter across its left edge and
    // the grain does not thin out there.
    std::uniform_real_distribution<float> x (area.getX() - 200.0f, area.getRight()), y (area.getY(), area.getBottom()),
        length (30.0f, 260.0f), alpha (0.006f, 0.018f);

    for (int i = 0; i < 26000; ++i)
    {
        // Light and dark strokes alternate, 13000 of each, so the grain hardly shifts the plate's
        // overall brightness.
        const auto light = (i % 2) == 0;
        g.setColour ((light ? juce::Colours::white : juce::Colours::black).withAlpha (alpha (random)));
        const auto left = x (random);
        // Whole pixel rows keep a stroke one pixel high; at a fractional height it would be
        // smeared over two rows.
        g.fillRect (juce::Rectangle<float> (left, std::floor (y (random)), length (random), 1.0f));
    }

    // The bevel goes on after the grain so that no stroke crosses it. The black frame fills the
    // outer 3 pixels and the light line the 2 pixels inside them.
    g.setColour (juce::Colours::white.withAlpha (0.18f));
    g.drawRect (area.reduced (3.0f), 2.0f);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawRect (area, 3.0f);
}

// Lit from the upper left. The slot's ends lie about 0.76 r from the centre, so it stays inside
// the head.
void screw (juce::Graphics& g, juce::Point<float> c)
{
    const auto r = 13.0f;
    g.setGradientFill (
        juce::ColourGradient (Colour (0xffd0d0d0), c.x - r, c.y - r, Colour (0xff505050), c.x + r, c.y + r, false));
    g.fillEllipse (juce::Rectangle<float> (2 * r, 2 * r).withCentre (c));
    g.setColour (Colour (0xff2a2a2a));
    g.drawLine (c.x - r * 0.7f, c.y - r * 0.3f, c.x + r * 0.7f, c.y + r * 0.3f, 3.5f);
}

/** Ticks and step labels around a knob; each label's box clears the ticks by `gap`. */
void scale (juce::Graphics& g, juce::Point<float> centre, float tickRadius, float gap, float sweep,
            const juce::StringArray& labels, float labelHeight)
{
    for (int k = 0; k < labels.size(); ++k)
    {
        const auto angle = stepAngle (k, labels.size(), sweep);
        const auto width = font (labelHeight).getStringWidthFloat (labels[k]);
        // Adds half of the label's extent in the direction of the tick: half its width at the
        // sides, half its height at the top, and a mix between. With tick radius 128, gap 8 and
        // height 27, a label straight up is centred at 128 + 14 + 8 + 13.5 = 163.5; one 60 wide at
        // 90 degrees is centred at 180.
        const auto radius = tickRadius + 14.0f + gap + 0.5f * width * std::abs (std::sin (angle))
                            + 0.5f * labelHeight * std::abs (std::cos (angle));
        g.setColour (engraving);
        g.drawLine (juce::Line<float> (polar (centre, tickRadius, angle), polar (centre, tickRadius + 14.0f, angle)),
                    4.0f);
        text (g, labels[k], polar (centre, radius, angle), labelHeight);
    }
}

// The lettering stands at fixed distances from the top of the area and does not scale with it. The
// area therefore has to be a little over 200 pixels high, as it is in the application icon at 226.
void logo (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (Colour (0xff141517));
    g.fillRoundedRectangle (area, 14.0f);
    g.setColour (accent);
    g.drawRoundedRectangle (area.reduced (6.0f), 10.0f, 3.0f);

    // A band-pass curve as the emblem.
    juce::Path curve;
    // The curve keeps clear of the name below it.
    const auto graph = area.reduced (34.0f).removeFromTop (66.0f).translated (0.0f, 6.0f);

    for (int i = 0; i <= 60; ++i)
    {
        const auto t = (float) i / 60.0f;
        // A bell curve that is 1 in the middle and about 0.01 at both ends, so it seems to start
        // and finish on the baseline.
        const auto y = std::exp (-std::pow ((t - 0.5f) * 4.2f, 2.0f));
        // Picture y grows downwards, so the curve's height is subtracted from the bottom of the
        // graph.
        const juce::Point<float> p { graph.getX() + t * graph.getWidth(), graph.getBottom() - y * graph.getHeight() };
        i == 0 ? curve.startNewSubPath (p) : curve.lineTo (p);
    }

    // The graph ends 106 pixels below the top of the area and half the stroke adds 3, while the
    // name's 44 pixels start at about 128.
    g.strokePath (curve, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    text (g, "MQF-9D", { area.getCentreX(), area.getY() + 150.0f }, 44.0f, engraving);
    text (g, "PROGRAM FILTER", { area.getCentreX(), area.getY() + 192.0f }, 19.0f, accent);
}

// Drawn from back to front: the plate covers the whole picture, so it has to come first.
juce::Image background()
{
    juce::Image image (juce::Image::RGB, 2560, 475, true);
    juce::Graphics g (image);
    brushedPlate (g, image.getBounds().toFloat(), 9);

    // The screws sit 30 pixels in from both edges of their corner, so these numbers depend on the
    // picture's size.
    for (const auto c : { juce::Point<float> (30, 30), { 2530, 30 }, { 30, 445 }, { 2530, 445 } })
        screw (g, c);

    logo (g, logoArea);

    // Power switch with its engraved states, alike: only the switch itself lights when on.
    text (g, "POWER", { switchArea.getCentreX(), captionLine }, 30.0f);
    text (g, "ON", { switchArea.getCentreX(), switchArea.getY() - 22.0f }, 24.0f);
    text (g, "OFF", { switchArea.getCentreX(), switchArea.getBottom() + 24.0f }, 24.0f);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillEllipse (switchArea.expanded (10.0f));

    const auto low = engraved (Parameters::lowCutChoices);
    const auto high = engraved (Parameters::highCutChoices);

    // Both tuples must have one type to stand in a braced list. They do, because std::tuple
    // deduces const char* for the captions whatever their length.
    for (const auto& [centre, labels, caption, unit] :
         { std::tuple { lowCutCentre, low, "LOW CUT", "CPS" }, std::tuple { highCutCentre, high, "HIGH CUT", "KCS" } })
    {
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        // The dark well has the radius at which the ticks begin, 128, so the ticks grow out of its
        // edge.
        g.fillEllipse (juce::Rectangle<float> (256.0f, 256.0f).withCentre (centre));
        // The sweep of 1.5 pi must match the one given to StepKnob.png in main, or the pointers
        // miss their ticks.
        scale (g, centre, 128.0f, 8.0f, 1.5f * pi, labels, 27.0f);
        text (g, caption, { centre.x, captionLine }, 30.0f);
        text (g, unit, { centre.x, unitLine }, 26.0f, accent);
    }

    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillEllipse (juce::Rectangle<float> (214.0f, 214.0f).withCentre (loadCentre));
    // The load has a narrower sweep of 0.5 pi, the same as for KnobLoad.png. Two labels stand at
    // -45 and +45 degrees.
    scale (g, loadCentre, 108.0f, 8.0f, 0.5f * pi, engraved (Parameters::loadChoices), 28.0f);
    text (g, "LOAD", { loadCentre.x, captionLine }, 30.0f);
    text (g, "OHMS", { loadCentre.x, unitLine }, 26.0f, accent);

    // Separators between the sections.
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    // The second line is worked out from the layout, halfway between the switch and a point 200
    // pixels left of the low cut's centre: 400 and 700 would give 450. The others are fixed pixels
    // and do not follow a change of layout.
    for (const auto x : { 300.0f, 0.5f * (switchArea.getRight() + lowCutCentre.x - 200.0f), 1275.0f, 1860.0f, 2240.0f })
        g.fillRect (x, 40.0f, 3.0f, 395.0f);

    text (g, "QUELT AUDIO", { 2400.0f, 200.0f }, 30.0f);
    text (g, "PASSIVE", { 2400.0f, 250.0f }, 22.0f, accent);
    text (g, "NETWORK", { 2400.0f, 280.0f }, 22.0f, accent);
    return image;
}

/** A knurled knob of radius r centred in a square frame, its pointer at `angle`. */
void knob (juce::Graphics& g, juce::Rectangle<float> frame, float r, float angle)
{
    // Sizes are fractions of r, so one drawing serves both knobs. The shadow reaches 1.06 r below
    // the centre, so a knob of radius 104 needs a frame at least 221 pixels high; in a smaller one
    // it would run into the next frame of the strip.
    const auto c = frame.getCentre();
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (c.translated (0.0f, r * 0.06f)));

    g.setGradientFill (
        juce::ColourGradient (Colour (0xff55585e), c.x, c.y - r, Colour (0xff111213), c.x, c.y + r, false));
    g.fillEllipse (juce::Rectangle<float> (1.92f * r, 1.92f * r).withCentre (c));

    g.setColour (juce::Colours::black.withAlpha (0.55f));
    // The 48 grooves are 7.5 degrees apart and start from the pointer's angle, so the rim turns
    // along with the pointer.
    for (int i = 0; i < 48; ++i)
        g.drawLine (juce::Line<float> (polar (c, r * 0.84f, angle + (float) i * 2.0f * pi / 48.0f),
                                       polar (c, r * 0.95f, angle + (float) i * 2.0f * pi / 48.0f)),
                    r * 0.03f);

    // The shading ignores the angle: the light stays at the upper left while the knob turns under
    // it.
    g.setGradientFill (juce::ColourGradient (Colour (0xff9a9ea6), c.x - r * 0.4f, c.y - r * 0.6f, Colour (0xff2c2e31),
                                             c.x + r * 0.4f, c.y + r * 0.7f, false));
    g.fillEllipse (juce::Rectangle<float> (1.52f * r, 1.52f * r).withCentre (c));

    g.setColour (juce::Colours::white);
    g.drawLine (juce::Line<float> (polar (c, r * 0.18f, angle), polar (c, r * 0.9f, angle)), r * 0.085f);
    g.setColour (accent);
    // The dot is wider than the pointer, 0.12 r against 0.085 r, so it shows on both sides of the
    // line.
    g.fillEllipse (juce::Rectangle<float> (r * 0.12f, r * 0.12f).withCentre (polar (c, r * 0.66f, angle)));
}

// The frames are stacked downwards with step 0 on top; at size 240, frame 3 starts at y = 720. The
// image starts out transparent, so the panel can show through around the knob.
juce::Image filmstrip (int size, int frames, float radius, float sweep)
{
    juce::Image image (juce::Image::ARGB, size, size * frames, true);
    juce::Graphics g (image);

    for (int k = 0; k < frames; ++k)
        knob (g, juce::Rectangle<float> (0.0f, (float) (k * size), (float) size, (float) size), radius,
              stepAngle (k, frames, sweep));

    return image;
}

// Two square frames, with on above off. This differs from the knob strips, where the lowest step
// comes first.
juce::Image toggleSwitch()
{
    juce::Image image (juce::Image::ARGB, 160, 320, true);
    juce::Graphics g (image);

    for (const auto on : { true, false })
    {
        const auto frame = juce::Rectangle<float> (0.0f, on ? 0.0f : 160.0f, 160.0f, 160.0f);
        const auto c = frame.getCentre();

        g.setGradientFill (
            juce::ColourGradient (Colour (0xffe0e0e0), c.x, c.y - 60.0f, Colour (0xff3c3c3c), c.x, c.y + 60.0f, false));
        g.fillEllipse (juce::Rectangle<float> (120.0f, 120.0f).withCentre (c));

        // The jewel glows when on and is dark when off.
        const auto jewel = on ? Colour (0xffff4a2a) : Colour (0xff3a1410);
        // The glow is wider than the metal ring and would tint it, so the ring is painted again on
        // top. What remains is a halo 15 pixels wide, which ends 5 pixels short of the frame's
        // edge.
        if (on)
        {
            g.setColour (jewel.withAlpha (0.45f));
            g.fillEllipse (juce::Rectangle<float> (150.0f, 150.0f).withCentre (c));
            g.setGradientFill (juce::ColourGradient (Colour (0xffe0e0e0), c.x, c.y - 60.0f, Colour (0xff3c3c3c), c.x,
                                                     c.y + 60.0f, false));
            g.fillEllipse (juce::Rectangle<float> (120.0f, 120.0f).withCentre (c));
        }

        g.setColour (jewel);
        g.fillEllipse (juce::Rectangle<float> (88.0f, 88.0f).withCentre (c));
        g.setColour (juce::Colours::white.withAlpha (on ? 0.55f : 0.12f));
        g.fillEllipse (juce::Rectangle<float> (30.0f, 20.0f).withCentre (c.translated (-14.0f, -20.0f)));

        // The lever points up when on, down when off; its cap is a lamp, lit only when on.
        const auto tip = c.translated (0.0f, on ? -58.0f : 58.0f);
        g.setColour (Colour (0xffc8c8c8));
        // The lever's length is at its limit: when on, 58 pixels plus the lamp glow's radius of 22
        // make 80, which is half the frame. The glow of a longer lever would be cut off.
        g.drawLine (juce::Line<float> (c, tip), 16.0f);

        if (on)
        {
            g.setColour (accent.withAlpha (0.35f));
            g.fillEllipse (juce::Rectangle<float> (44.0f, 44.0f).withCentre (tip));
            // The lit cap uses a radial gradient and the dark one a linear gradient. Either is
            // only set here, and the ellipse after the branches is filled with it.
            g.setGradientFill (juce::ColourGradient (Colour (0xfffff0c8), tip.x - 6.0f, tip.y - 6.0f, accent,
                                                     tip.x + 10.0f, tip.y + 10.0f, true));
        }
        else
        {
            g.setGradientFill (juce::ColourGradient (Colour (0xff9a9a9a), tip.x - 8.0f, tip.y - 8.0f,
                                                     Colour (0xff3c3c3c), tip.x + 10.0f, tip.y + 10.0f, false));
        }

        g.fillEllipse (juce::Rectangle<float> (30.0f, 30.0f).withCentre (tip));
    }

    return image;
}

/** The analogue response of every factory program, as a small engraved graph. */
void responsePlate (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (Colour (0xff141517));
    g.fillRoundedRectangle (area, 14.0f);
    g.setColour (accent);
    g.drawRoundedRectangle (area.reduced (6.0f), 10.0f, 3.0f);
    text (g, "RESPONSE", { area.getCentreX(), area.getY() + 32.0f }, 19.0f, accent);

    // The extra trim at the top leaves room for the heading.
    const auto graph = area.reduced (26.0f).withTrimmedTop (30.0f).withTrimmedBottom (6.0f);
    constexpr double lowest = 20.0, highest = 20000.0, topDb = 3.0, bottomDb = -48.0;
    // Equal frequency ratios take equal widths. The range is a factor of 1000, so 200 lies one
    // third of the way across and 2000 two thirds.
    const auto x = [&] (double f)
    { return graph.getX() + graph.getWidth() * (float) (std::log (f / lowest) / std::log (highest / lowest)); };
    const auto y = [&] (double db)
    {
        // Levels are clamped to the graph, so deep attenuation runs along its bottom edge. Even a
        // response of zero, whose logarithm is minus infinity, ends at -48 dB. The 0 dB line lies
        // 3/51 of the height below the top.
        return graph.getY()
               + graph.getHeight() * (float) ((topDb - juce::jlimit (bottomDb, topDb, db)) / (topDb - bottomDb));
    };

    g.setColour (engraving.withAlpha (0.18f));
    for (const auto f : { 100.0, 1000.0, 10000.0 })
        g.drawVerticalLine ((int) x (f), graph.getY(), graph.getBottom());
    g.drawHorizontalLine ((int) y (0.0), graph.getX(), graph.getRight());

    // Curves are drawn in the order of the program table, so a later one covers an earlier one
    // where they cross.
    for (const auto& program : Parameters::programs)
    {
        juce::Path curve;

        for (int i = 0; i <= 200; ++i)
        {
            // The 201 points are evenly spaced on the logarithmic axis; point 100 is 20 *
            // sqrt(1000), about 632.
            const auto f = lowest * std::pow (highest / lowest, i / 200.0);
            const auto& steps = program.steps;
            const auto h = QLT::MQF9DNetwork::analogueResponse (steps[Parameters::lowCut], steps[Parameters::highCut],
                                                                steps[Parameters::load], f);
            const juce::Point<float> p { x (f), y (20.0 * std::log10 (std::abs (h))) };
            i == 0 ? curve.startNewSubPath (p) : curve.lineTo (p);
        }

        // The highlighted curve is found by its name. If that program were renamed, its curve
        // would be drawn like the rest, without any error.
        const auto telephone = juce::String (program.name) == "Telephone";
        g.setColour (telephone ? accent : engraving.withAlpha (0.75f));
        g.strokePath (curve, juce::PathStrokeType (telephone ? 4.0f : 2.5f));
    }
}

// Same size as the panel background and with the logo in the same place, so the logo sits on the
// same pixels in both pictures.
juce::Image aboutPicture()
{
    juce::Image image (juce::Image::RGB, 2560, 475, true);
    juce::Graphics g (image);
    g.setGradientFill (
        juce::ColourGradient (Colour (0xff17181a), 0.0f, 0.0f, Colour (0xff26282c), 0.0f, 475.0f, false));
    // fillAll without a colour uses the gradient set just before.
    g.fillAll();

    // The logo on the left balanced by the programs' response on the right, the words between them.
    logo (g, logoArea);
    // Mirrors the logo's position: a logo from 50 to 268 puts the plate from 2292 to 2510, leaving
    // equal margins at both sides.
    responsePlate (g, logoArea.withX (2560.0f - logoArea.getRight()));

    const auto centre = 1280.0f;
    text (g, "MQF-9D", { centre, 104.0f }, 92.0f);
    text (g, "Passive program filter", { centre, 178.0f }, 40.0f, accent, false);
    g.setColour (accent.withAlpha (0.5f));
    g.fillRect (juce::Rectangle<float> (360.0f, 2.0f).withCentre ({ centre, 222.0f }));
    // The middle dot is not ASCII, so the literal is decoded explicitly as UTF-8.
    const auto dot = juce::String::fromUTF8 ("   \u00b7   ");
    text (g, "Low cut 50 to 2000 CPS" + dot + "High cut 1.5 to 15 KCS" + dot + "Load 500 or 600 Ohm",
          { centre, 262.0f }, 28.0f, engraving, false);
    text (g, "Designed from the analogue network, run oversampled, click-free on every change", { centre, 304.0f },
          28.0f, engraving, false);
    text (g, "Quelt Audio" + dot + "github.com/quelt-audio/mqf-9d" + dot + "Free software under the GNU GPL, version 3",
          { centre, 358.0f }, 24.0f, engraving.withAlpha (0.8f), false);
    text (g, "Click anywhere to close", { centre, 430.0f }, 22.0f, engraving.withAlpha (0.55f), false);
    return image;
}

// Two frames of 54 pixels, the normal look above and the down look below.
juce::Image banner()
{
    juce::Image image (juce::Image::ARGB, 342, 108, true);
    juce::Graphics g (image);

    for (const auto down : { false, true })
    {
        // The 2 pixels trimmed all round stay transparent, which also keeps the two frames apart.
        const auto frame = juce::Rectangle<float> (0.0f, down ? 54.0f : 0.0f, 342.0f, 54.0f).reduced (2.0f);
        g.setColour (down ? Colour (0xff2e3034) : Colour (0xff1b1c1e));
        g.fillRoundedRectangle (frame, 6.0f);
        g.setColour (accent);
        g.fillEllipse (juce::Rectangle<float> (30.0f, 30.0f).withCentre ({ frame.getX() + 26.0f, frame.getCentreY() }));
        g.setColour (Colour (0xff1b1c1e));
        // The middle of the ring is painted dark, not cut out, so it keeps its colour on the
        // lighter plate of the down frame.
        g.fillEllipse (juce::Rectangle<float> (14.0f, 14.0f).withCentre ({ frame.getX() + 26.0f, frame.getCentreY() }));
        g.setColour (down ? accent : engraving);
        g.setFont (font (24.0f));
        // The ring ends 41 pixels from the left of the frame, so the words start 11 pixels after
        // it.
        g.drawText ("QUELT AUDIO", frame.withTrimmedLeft (52.0f), juce::Justification::centredLeft);
    }

    return image;
}

// Uses the same 54-pixel frame height and order as the banner, hence the centres at 27 and 81.
juce::Image settingsIcon()
{
    juce::Image image (juce::Image::ARGB, 46, 108, true);
    juce::Graphics g (image);

    for (const auto down : { false, true })
    {
        const juce::Point<float> c { 23.0f, down ? 81.0f : 27.0f };
        juce::Path gear;

        for (int i = 0; i < 8; ++i)
        {
            // A tooth is added at the top and then everything so far is turned by 45 degrees, so
            // eight passes spread the teeth evenly. The teeth span radii 9 to 17 and overlap the
            // body's radius of 12, leaving no gap.
            gear.addRectangle (-3.5f, -17.0f, 7.0f, 8.0f);
            gear.applyTransform (juce::AffineTransform::rotation (2.0f * pi / 8.0f));
        }

        gear.addEllipse (-12.0f, -12.0f, 24.0f, 24.0f);
        // The gear is moved only now, because the rotations above turn it about the origin.
        gear.applyTransform (juce::AffineTransform::translation (c));
        g.setColour (down ? accent : engraving);
        g.fillPath (gear);
        g.setColour (Colour (0xff1b1c1e));
        g.fillEllipse (juce::Rectangle<float> (10.0f, 10.0f).withCentre (c));
    }

    return image;
}

/** The standalone application's icon: the panel's logo on its own. */
juce::Image applicationIcon()
{
    juce::Image image (juce::Image::ARGB, 256, 256, true);
    juce::Graphics g (image);
    // The logo keeps its pixel sizes, so the area is chosen to fit them. It leaves margins of 19
    // pixels at the sides and 15 above and below.
    logo (g, juce::Rectangle<float> (218.0f, 226.0f).withCentre ({ 128.0f, 128.0f }));
    return image;
}

} // namespace

int main (int argc, char** argv)
{
    return Tool::run (
        argc, argv, "mqf9d-artwork",
        [] (const juce::File& folder)
        {
            const auto write = [&] (const char* name, const juce::Image& image)
            { Tool::writePng (folder.getChildFile (name), image); };
            const auto& step = Layout::knobs[0];
            const auto& load = Layout::knobs[2];
            write ("Background.png", background());
            // The cast applies to pictureScale alone, so the scale has to stay a whole number: 1.5
            // would count as 1. The number of frames must equal the number of engraved labels for
            // the pointer to stop at the ticks.
            write ("StepKnob.png", filmstrip ((int) pictureScale * step.size, step.numFrames, 104.0f, 1.5f * pi));
            // The radius of 88 keeps the load knob inside its well of radius 107, as 104 does for
            // the step knobs in theirs of 128.
            write ("KnobLoad.png", filmstrip ((int) pictureScale * load.size, load.numFrames, 88.0f, 0.5f * pi));
            write ("Switch.png", toggleSwitch());
            write ("About.png", aboutPicture());
            write ("banner.png", banner());
            write ("settings.png", settingsIcon());
            write ("mqf-9d.png", applicationIcon());
        });
}
