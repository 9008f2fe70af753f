// Draws the manual's schematic and writes its table of corner frequencies, both from the product's
// own model of the network: build/tools/mqf9d-figures FOLDER (tools/make_manual.sh runs it).

#include "MQF9DLayout.h"
#include "MQF9DNetwork.h"
#include "MQF9DParameters.h"
#include "PluginBinaryData.h"
#include "mqf9d_tool.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <functional>

namespace
{
namespace Parameters = QLT::MQF9DParameters;

// An empty optional prints as "above 100 kHz", which fits the 100000.0 that cornerTable passes as
// the last argument for the high cut. Below 10 Hz one decimal is kept, where rounding to whole
// hertz would be coarse: 7.26 gives "7.3 Hz", while 72.6 gives "73 Hz".
juce::String hertz (std::optional<double> f)
{
    return ! f         ? juce::String ("above 100 kHz")
           : *f < 10.0 ? juce::String (*f, 1) + " Hz"
                       : juce::String (juce::roundToInt (*f)) + " Hz";
}

/** An HTML table: each step's -3 dB frequency at both loads, the other section off. */
juce::String cornerTable()
{
    // The off positions sit at opposite ends of the two lists: first for the low cut, last for the
    // high cut. Reordering either list means changing these indices.
    const auto lowOff = 0, highOff = (int) Parameters::highCutChoices.size() - 1;
    juce::String html = "<table class=\"corners\">\n<thead><tr><th>Low cut step</th><th>500 Ohm</th><th>600 Ohm</th>"
                        "<th>High cut step</th><th>500 Ohm</th><th>600 Ohm</th></tr></thead>\n<tbody>\n";

    // One index walks both lists, so a row pairs a low cut step with the high cut step at the same
    // position. The bound is the low cut list's size, so the high cut list must be at least as
    // long.
    for (size_t step = 0; step < Parameters::lowCutChoices.size(); ++step)
    {
        html << "<tr><td>" << Parameters::lowCutChoices[step] << "</td>";

        // The load index picks the column: 0 has to be the 500 Ohm choice and 1 the 600 Ohm one,
        // to match the headings written above.
        for (int load = 0; load < 2; ++load)
            html << "<td>" << hertz (QLT::MQF9DNetwork::corner ((int) step, highOff, load, 10000.0, 0.5)) << "</td>";

        html << "<td>" << Parameters::highCutChoices[step] << "</td>";

        // The two frequencies run upwards here and downwards in the low cut call: each pair leads
        // from the section's passband towards the side it cuts.
        for (int load = 0; load < 2; ++load)
            html << "<td>" << hertz (QLT::MQF9DNetwork::corner (lowOff, (int) step, load, 300.0, 100000.0)) << "</td>";

        html << "</tr>\n";
    }

    return html + "</tbody>\n</table>\n";
}

//==============================================================================
/** The network as a circuit diagram: source with its resistance, the high-pass T, the low-pass T, the load. */
juce::Image schematic()
{
    constexpr float scale = 2.0f;
    juce::Image image (juce::Image::RGB, (int) (1000 * scale), (int) (260 * scale), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    // From here on coordinates are in units of a 1000 by 260 drawing, which the transform maps to
    // 2000 by 520 pixels. Changing `scale` alters the resolution and leaves the positions below as
    // they are.
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setColour (juce::Colours::black);
    g.setFont (16.0f);

    // `top` and `ground` are the heights of the two rails. The parts standing between them are
    // centred at 140, halfway from 70 to 210.
    const float top = 70.0f, ground = 210.0f, stroke = 2.0f;
    const auto label = [&] (const juce::String& text, float x, float y) {
        g.drawText (text, juce::Rectangle<float> (120.0f, 20.0f).withCentre ({ x, y }), juce::Justification::centred);
    };

    // Seven peaks divide the length into eight equal parts, alternately 9 above and 9 below the
    // line. From 90 to 170 they fall at 100, 110 and so on to 160, and the path is back on the
    // line at 170, where the next wire starts.
    const auto resistor = [&] (float x1, float y, float x2, const juce::String& name)
    {
        juce::Path zigzag;
        zigzag.startNewSubPath (x1, y);
        const auto w = (x2 - x1) / 8.0f;
        for (int i = 1; i < 8; ++i)
            zigzag.lineTo (x1 + w * (float) i, y + (i % 2 == 1 ? -9.0f : 9.0f));
        zigzag.lineTo (x2, y);
        g.strokePath (zigzag, juce::PathStrokeType (stroke));
        label (name, 0.5f * (x1 + x2), y - 24.0f);
    };

    const auto capacitor = [&] (float x, float y, bool vertical, const juce::String& name)
    {
        if (vertical)
        {
            g.fillRect (x - 16.0f, y - 4.0f, 32.0f, stroke);
            g.fillRect (x - 16.0f, y + 4.0f, 32.0f, stroke);
            label (name, x + 46.0f, y);
        }
        else
        {
            g.fillRect (x - 4.0f, y - 16.0f, stroke, 32.0f);
            g.fillRect (x + 4.0f, y - 16.0f, stroke, 32.0f);
            label (name, x + 1.0f, y - 30.0f);
        }
    };

    const auto inductor = [&] (float x, float y, bool vertical, const juce::String& name)
    {
        // Four half circles of radius 8, their centres 16 apart so that each starts where the last
        // one ended. JUCE measures arc angles clockwise from the top, so 0 to pi bulges to the
        // right and -pi/2 to pi/2 bulges upwards.
        juce::Path coil;
        for (int i = 0; i < 4; ++i)
            vertical
                ? coil.addCentredArc (x, y - 24.0f + 16.0f * (float) i, 8.0f, 8.0f, 0.0f, 0.0f,
                                      juce::MathConstants<float>::pi, true)
                : coil.addCentredArc (x - 24.0f + 16.0f * (float) i, y, 8.0f, 8.0f, 0.0f,
                                      -juce::MathConstants<float>::halfPi, juce::MathConstants<float>::halfPi, true);
        g.strokePath (coil, juce::PathStrokeType (stroke));
        vertical ? label (name, x + 46.0f, y) : label (name, x, y - 30.0f);
    };

    const auto wire = [&] (float x1, float y1, float x2, float y2) { g.drawLine (x1, y1, x2, y2, stroke); };

    // Source and its resistance.
    g.drawEllipse (juce::Rectangle<float> (44.0f, 44.0f).withCentre ({ 60.0f, 140.0f }), stroke);
    label ("~", 60.0f, 140.0f);
    label ("source", 60.0f, 240.0f);
    wire (60.0f, 118.0f, 60.0f, top);
    wire (60.0f, 162.0f, 60.0f, ground);
    wire (60.0f, top, 90.0f, top);
    resistor (90.0f, top, 170.0f, "R");

    // A T-section from `from` on: a series element at x1 and x2, the shunt one at x between them.
    struct Element
    {
        // Holds a copy of one of the drawing lambdas above. They capture the graphics context and
        // each other by reference, so an Element must not outlive this function.
        std::function<void (float, float, bool, const juce::String&)> draw;
        float before, after; // how far its ends lie from its centre
    };
    // A capacitor's reach is lopsided because its plates are 2 thick and placed by their near
    // edge: they cover x - 4 to x - 2 and x + 4 to x + 6.
    const Element asCapacitor { capacitor, 4.0f, 6.0f }, asInductor { inductor, 24.0f, 24.0f };
    const auto tSection = [&] (float from, float x1, float x, float x2, const Element& series, const char* seriesName,
                               const Element& shunt, const char* shuntName, const char* caption)
    {
        wire (from, top, x1 - series.before, top);
        series.draw (x1, top, false, seriesName);
        wire (x1 + series.after, top, x2 - series.before, top);
        series.draw (x2, top, false, seriesName);
        wire (x, top, x, 140.0f - shunt.before);
        shunt.draw (x, 140.0f, true, shuntName);
        wire (x, 140.0f + shunt.after, x, ground);
        label (caption, x, 240.0f);
    };

    // The sections join only because the numbers agree: this one's second capacitor is centred at
    // 394 and reaches 6 further, to 400, which is where the next call starts. Moving one section
    // means moving what follows it.
    tSection (170.0f, 230.0f, 313.0f, 394.0f, asCapacitor, "C1", asInductor, "L1", "low cut");
    tSection (400.0f, 500.0f, 600.0f, 700.0f, asInductor, "L2", asCapacitor, "C2", "high cut");

    // Load.
    wire (724.0f, top, 860.0f, top);
    wire (860.0f, top, 860.0f, 100.0f);
    g.saveState();
    // A quarter turn about the resistor's centre stands it upright, its ends at heights 100 and
    // 180, where the two load wires stop. Its name is left empty and drawn after the state is
    // restored, as it would be turned as well.
    g.addTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi, 860.0f, 140.0f));
    resistor (820.0f, 140.0f, 900.0f, {});
    g.restoreState();
    label ("R", 890.0f, 140.0f);
    wire (860.0f, 180.0f, 860.0f, ground);
    label ("load", 860.0f, 240.0f);
    g.fillEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre ({ 860.0f, top }));
    label ("out", 900.0f, top);

    wire (60.0f, ground, 860.0f, ground);
    return image;
}

/** The panel as the editor shows it with the default settings, from its pictures and its layout. */
juce::Image panel()
{
    const auto picture = [] (const char* name)
    {
        int size = 0;
        const auto* data = PluginBinaryData::getNamedResource (name, size);
        return juce::ImageCache::getFromMemory (data, size);
    };

    // ImageCache hands out a shared picture, so the knobs are drawn on a copy; otherwise they
    // would end up in the cached background too.
    auto image = picture ("Background_png").createCopy();
    juce::Graphics g (image);

    // Pictures are drawn at twice the editor's size; each filmstrip frame is one step.
    const auto frame = [&] (const char* name, int numFrames, int step, juce::Rectangle<int> bounds)
    {
        // The frames are stacked from top to bottom with equal heights. In a strip 200 high with 2
        // frames, step 1 is taken from row 100 on.
        const auto strip = picture (name);
        const auto height = strip.getHeight() / numFrames;
        g.drawImage (strip, bounds.getX() * 2, bounds.getY() * 2, bounds.getWidth() * 2, bounds.getHeight() * 2, 0,
                     step * height, strip.getWidth(), height);
    };

    // The switch's frame is a literal 0, while the knobs below look theirs up in
    // Parameters::defaults.
    frame ("Switch_png", 2, 0, QLT::MQF9DLayout::powerSwitch);

    for (const auto& knob : QLT::MQF9DLayout::knobs)
        frame (knob.filmstrip, knob.numFrames, Parameters::defaults[(size_t) knob.parameter], knob.bounds());

    return image;
}

} // namespace

int main (int argc, char** argv)
{
    return Tool::run (argc, argv, "mqf9d-figures",
                      [] (const juce::File& folder)
                      {
                          Tool::writePng (folder.getChildFile ("schematic.png"), schematic());
                          Tool::writePng (folder.getChildFile ("panel.png"), panel());
                          // Kept in a variable because the block takes a pointer and a byte count
                          // that must come from one string. The count leaves out the terminating
                          // zero, so none reaches the file.
                          const auto table = cornerTable();
                          Tool::write (folder.getChildFile ("corners.html"),
                                       juce::MemoryBlock (table.toRawUTF8(), table.getNumBytesAsUTF8()));
                      });
}
