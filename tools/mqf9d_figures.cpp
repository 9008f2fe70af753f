// Draws the manual's schematic and writes its table of corner frequencies, both from the product's
// own model of the network: build/tools/mqf9d-figures FOLDER (tools/make_manual.sh runs it).

#include "MQF9DLayout.h"
#include "MQF9DNetwork.h"
#include "MQF9DParameters.h"
#include "PluginBinaryData.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <iostream>

namespace
{
namespace Parameters = QLT::MQF9DParameters;

// Response in decibels relative to unity gain: a magnitude of 0.5 gives -6.02. The first three
// arguments are step indexes, not frequencies or ohms, and a response of exactly zero gives minus
// infinity, which still compares as below -3.
double responseDb (int lowCut, int highCut, int load, double frequency)
{
    return 20.0 * std::log10 (std::abs (QLT::MQF9DNetwork::analogueResponse (lowCut, highCut, load, frequency)));
}

/** The frequency where the response first falls 3 dB below its passband, walking from `from` towards `to`. */
double corner (int lowCut, int highCut, int load, double from, double to)
{
    // The limit is a fixed -3.0 dB, not one measured from the curve, so it marks 3 dB below the
    // passband where the passband lies at 0 dB.
    const auto below = [&] (double f) { return responseDb (lowCut, highCut, load, f) < -3.0; };
    // Each step moves the frequency by 0.1 percent, up or down according to which end is larger.
    // Going from 10000 to 0.5 takes at most about 9900 steps, from 300 to 100000 about 5800.
    const auto ratio = to > from ? 1.001 : 1.0 / 1.001;
    auto f = from;

    // Tests the point one step ahead, so when the loop ends f is the last point still inside and f
    // * ratio the first one below. The starting frequency itself is not tested: callers must begin
    // in the passband. Leaving the range gives 0.0, meaning no corner was found.
    while (! below (f * ratio))
        if ((f *= ratio) > std::max (from, to) || f < std::min (from, to))
            return 0.0;

    auto inside = f, outside = f * ratio;

    // Bisects on a logarithmic scale, hence the geometric mean. `inside` stays on the passband
    // side and `outside` below the limit; sixty halvings of a 0.1 percent gap go past what a
    // double can resolve, so the two end up practically equal.
    for (int i = 0; i < 60; ++i)
    {
        const auto middle = std::sqrt (inside * outside);
        (below (middle) ? outside : inside) = middle;
    }

    return inside;
}

// Zero or less is the "not found" result of corner(), worded after the 100000 Hz end of the upward
// walk. Otherwise 7.46 becomes "7.5 Hz" and 123.6 becomes "124 Hz".
juce::String hertz (double f)
{
    return f <= 0.0   ? juce::String ("above 100 kHz")
           : f < 10.0 ? juce::String (f, 1) + " Hz"
                      : juce::String (juce::roundToInt (f)) + " Hz";
}

/** An HTML table: each step's -3 dB frequency at both loads, the other section off. */
juce::String cornerTable()
{
    // The off positions sit at opposite ends of the two lists: first for the low cut, last for the
    // high cut. Reordering either list would leave the other section active in these measurements.
    const auto lowOff = 0, highOff = (int) Parameters::highCutChoices.size() - 1;
    juce::String html = "<table class=\"corners\">\n<thead><tr><th>Low cut step</th><th>500 Ohm</th><th>600 Ohm</th>"
                        "<th>High cut step</th><th>500 Ohm</th><th>600 Ohm</th></tr></thead>\n<tbody>\n";

    // One row holds the same step index of both lists, so the high cut list needs at least as many
    // entries as the low cut list that sets the row count.
    for (size_t step = 0; step < Parameters::lowCutChoices.size(); ++step)
    {
        html << "<tr><td>" << Parameters::lowCutChoices[step] << "</td>";

        // Load indexes 0 and 1 must stay in the order of the 500 and 600 Ohm headings. The walk
        // goes downwards from 10 kHz, with the high cut off.
        for (int load = 0; load < 2; ++load)
            html << "<td>" << hertz (corner ((int) step, highOff, load, 10000.0, 0.5)) << "</td>";

        html << "<td>" << Parameters::highCutChoices[step] << "</td>";

        // Upwards from 300 Hz, which has to lie in the passband of each high cut step for the walk
        // to find the right edge.
        for (int load = 0; load < 2; ++load)
            html << "<td>" << hertz (corner (lowOff, (int) step, load, 300.0, 100000.0)) << "</td>";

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
    // From here on coordinates are in a 1000 by 260 space, while the picture has 2000 by 520
    // pixels, so strokes and text are enlarged together with the shapes.
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setColour (juce::Colours::black);
    g.setFont (16.0f);

    const float top = 70.0f, ground = 210.0f, stroke = 2.0f;
    const auto label = [&] (const juce::String& text, float x, float y) {
        g.drawText (text, juce::Rectangle<float> (120.0f, 20.0f).withCentre ({ x, y }), juce::Justification::centred);
    };

    // Eight equal stretches with seven corners between them, alternately 9 above and 9 below the
    // line. From 90 to 170 each stretch is 10 wide.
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

    // `vertical` is the direction of the wire, so the plates lie across it. They start 4 before
    // and 4 after the given point and are 2 thick, which is why a capacitor at 230 has wires
    // ending at 226 and resuming at 236.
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

    // Four half circles of radius 8 set 16 apart, so they touch end to end. JUCE measures arc
    // angles clockwise from the top: 0 to pi bulges to the right, minus to plus half pi bulges
    // upwards.
    const auto inductor = [&] (float x, float y, bool vertical, const juce::String& name)
    {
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
    // The source circle has radius 22 around y = 140, so its edge is at 118 and 162, where the two
    // wires meet it.
    wire (60.0f, 118.0f, 60.0f, top);
    wire (60.0f, 162.0f, 60.0f, ground);
    wire (60.0f, top, 90.0f, top);
    resistor (90.0f, top, 170.0f, "R");

    // High-pass T: series C1, shunt L1, series C1.
    wire (170.0f, top, 226.0f, top);
    capacitor (230.0f, top, false, "C1");
    wire (236.0f, top, 390.0f, top);
    capacitor (394.0f, top, false, "C1");
    // The shunt branch leaves midway between the two series parts: 313 is halfway from 236 to 390,
    // as 600 is from 524 to 676 in the low-pass section.
    wire (313.0f, top, 313.0f, 116.0f);
    inductor (313.0f, 140.0f, true, "L1");
    wire (313.0f, 164.0f, 313.0f, ground);
    label ("low cut", 313.0f, 240.0f);

    // Low-pass T: series L2, shunt C2, series L2.
    wire (400.0f, top, 476.0f, top);
    inductor (500.0f, top, false, "L2");
    wire (524.0f, top, 676.0f, top);
    inductor (700.0f, top, false, "L2");
    wire (600.0f, top, 600.0f, 136.0f);
    capacitor (600.0f, 140.0f, true, "C2");
    wire (600.0f, 146.0f, 600.0f, ground);
    label ("high cut", 600.0f, 240.0f);

    // Load.
    wire (724.0f, top, 860.0f, top);
    wire (860.0f, top, 860.0f, 100.0f);
    g.saveState();
    // Turning the horizontal resistor (820 to 900) a quarter circle about (860, 140) makes it run
    // from y = 100 to 180, where the wires end. Its name is left empty because the text would turn
    // too; "R" is drawn once the state is restored.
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

// Declared ahead of its body because writePng below calls it.
void write (const juce::File& file, const juce::MemoryBlock& data);

/** The panel as the editor shows it with the default settings, from its pictures and its layout. */
juce::Image panel()
{
    const auto picture = [] (const char* name)
    {
        int size = 0;
        const auto* data = PluginBinaryData::getNamedResource (name, size);
        return juce::ImageCache::getFromMemory (data, size);
    };

    // The image cache hands out a shared picture, so drawing needs a copy; otherwise the knobs
    // would be painted into the cached background.
    auto image = picture ("Background_png").createCopy();
    juce::Graphics g (image);

    // Pictures are drawn at twice the editor's size; each filmstrip frame is one step.
    const auto frame = [&] (const char* name, int numFrames, int step, juce::Rectangle<int> bounds)
    {
        const auto strip = picture (name);
        // Frames are stacked from top to bottom at equal height: in a strip 800 high with 10
        // frames, step 3 is read from y = 240.
        const auto height = strip.getHeight() / numFrames;
        g.drawImage (strip, bounds.getX() * 2, bounds.getY() * 2, bounds.getWidth() * 2, bounds.getHeight() * 2, 0,
                     step * height, strip.getWidth(), height);
    };

    frame ("Switch_png", 2, 0, QLT::MQF9DLayout::powerSwitch);

    // The default value of a knob's parameter serves directly as its frame number, so it must be a
    // step index below numFrames.
    for (const auto& knob : QLT::MQF9DLayout::knobs)
        frame (knob.filmstrip, knob.numFrames, Parameters::defaults[(size_t) knob.parameter], knob.bounds());

    return image;
}

// Encodes the whole picture in memory first, so that the disk is touched once, by write(), which
// also reports the failure.
void writePng (const juce::File& file, const juce::Image& image)
{
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (image, png);
    write (file, png.getMemoryBlock());
}

void write (const juce::File& file, const juce::MemoryBlock& data)
{
    // A failed write throws, which main turns into exit status 1. The path is printed after
    // success, so standard output lists just the files that were written.
    if (! file.replaceWithData (data.getData(), data.getSize()))
        throw std::runtime_error (("cannot write " + file.getFullPathName()).toStdString());

    std::cout << file.getFullPathName() << "\n";
}
} // namespace

// Exit status is 0 when all three files are written, 1 for an error met on the way and 2 for a
// wrong number of arguments.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "Usage: mqf9d-figures FOLDER\n";
        return 2;
    }

    // JUCE has to be up before the first drawing and stay up until the last picture is gone, so
    // this is declared outside the try block.
    const juce::ScopedJuceInitialiser_GUI juce;
    // An absolute argument is taken as it stands, a relative one from the current directory.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    try
    {
        if (! folder.createDirectory())
            throw std::runtime_error (("cannot create " + folder.getFullPathName()).toStdString());

        writePng (folder.getChildFile ("schematic.png"), schematic());
        writePng (folder.getChildFile ("panel.png"), panel());

        const auto table = cornerTable();
        // The byte count leaves out the terminating zero, so none ends up in the HTML file.
        write (folder.getChildFile ("corners.html"), juce::MemoryBlock (table.toRawUTF8(), table.getNumBytesAsUTF8()));
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "mqf9d-figures: " << e.what() << "\n";
        return 1;
    }
}
