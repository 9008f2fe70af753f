// Writes this machine's engine output for the comparison input (platform_comparison.h) as text: the
// kernel's name, then every output sample, channel by channel.

#include "MQF9DDsp.h"
#include "platform_comparison.h"

#include <cstdio>

int main (int argc, char** argv)
{
    namespace cmp = test::comparison;

    if (argc != 2)
    {
        std::fprintf (stderr, "usage: engine_output FILE\n");
        return 2;
    }

    QLT::MQF9DDsp dsp (nullptr);
    dsp.prepareToPlay (cmp::sampleRate, cmp::blockSize, cmp::numChannels, cmp::numChannels);

    const auto input = cmp::input();
    auto output = input;
    auto last = QLT::MQF9DParameters::defaults;

    for (int block = 0; block < cmp::numBlocks; ++block)
    {
        // As the plug-in's processor passes them on: the parameters whose step changed.
        for (const auto& change : cmp::changes)
            if (change.block == block)
            {
                for (int i = 0; i < QLT::MQF9DParameters::count; ++i)
                    if (change.steps[(size_t) i] != last[(size_t) i])
                        dsp.parameterChanged (i, (float) change.steps[(size_t) i]);

                last = change.steps;
            }

        const double* in[cmp::numChannels];
        double* out[cmp::numChannels];

        for (int c = 0; c < cmp::numChannels; ++c)
        {
            in[c] = input[(size_t) c].data() + block * cmp::blockSize;
            out[c] = output[(size_t) c].data() + block * cmp::blockSize;
        }

        dsp.processDouble (cmp::blockSize, in, out);
    }

    auto* file = std::fopen (argv[1], "w");

    if (file == nullptr)
    {
        std::perror (argv[1]);
        return 1;
    }

    std::fprintf (file, "%s\n", QLT::MQF9DKernels::fastest().name);

    for (const auto& channel : output)
        for (const auto x : channel)
            std::fprintf (file, "%.17g\n", x);

    return std::fclose (file) == 0 ? 0 : 1;
}
