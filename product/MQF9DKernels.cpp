#include "MQF9DKernels.h"

#include <algorithm>
#include <cstring>

namespace QLT::MQF9DKernels
{
#if MQF9D_X86_KERNELS
extern const Kernel sse2, avx2, avx512;
#endif

namespace
{
    // From the slowest to the fastest; a kernel for another instruction set is one more line here.
    const Kernel* const kernels[]
    {
        &portable,
#if MQF9D_X86_KERNELS
            &sse2, &avx2, &avx512,
#endif
    };
} // namespace

namespace
{
    // The cascade is linear: each column is its response to one state or one input at 1.
    template <int N>
    void fill (StepMapOf<N>& map, const MQF9DNetwork::Coefficients& sections, int factor)
    {
        for (std::size_t c = 0; c < map.columns.size(); ++c)
        {
            State state {};
            if (c < (std::size_t) numStates)
                state[c] = 1.0;

            for (int t = 0; t < N; ++t)
            {
                const auto y = Portable::step (sections, state, c == (std::size_t) (numStates + t) ? 1.0 : 0.0);
                if (t % factor == 0)
                    map.columns[c][(std::size_t) (numStates + t / factor)] = y;
            }

            std::copy (state.begin(), state.end(), map.columns[c].begin());
        }
    }

    template <typename Map>
    void runBlocks (std::span<const Channel> channels, const Map& map, RunBlocksOf<Map> pairs, RunBlocksOf<Map> single,
                    int start, int count)
    {
        std::size_t c = 0;
        for (; c + 2 <= channels.size(); c += 2)
            pairs (map, channels.data() + c, start, count);
        if (c < channels.size())
            single (map, channels.data() + c, start, count);
    }
} // namespace

Cascade::Cascade (const MQF9DNetwork::Coefficients& sections, int factor)
    : coefficients (sections)
{
    fill (map, sections, factor);
    fill (halfMap, sections, factor);
}

void filterInBlocks (const Cascade& cascade, int factor, std::span<const Channel> channels, int from, int to,
                     const BlockRunners& runners)
{
    const auto start = std::min ((from + factor - 1) / factor * factor, to);
    const auto count = (to - start) / StepMap::numSteps;
    auto end = start + count * StepMap::numSteps;

    if (from < start)
        Portable::filter (cascade, factor, channels, from, start);

    if (count > 0)
        runBlocks (channels, cascade.map, runners.pairs, runners.single, start, count);

    if (to - end >= HalfStepMap::numSteps)
    {
        runBlocks (channels, cascade.halfMap, runners.halfPairs, runners.halfSingle, end, 1);
        end += HalfStepMap::numSteps;
    }

    if (end < to)
        Portable::filter (cascade, factor, channels, end, to);
}

std::span<const Kernel> all()
{
    static const auto list = []
    {
        std::array<Kernel, std::size (kernels)> result {};
        std::transform (std::begin (kernels), std::end (kernels), result.begin(), [] (const Kernel* k) { return *k; });
        return result;
    }();

    return list;
}

const Kernel& fastest()
{
    const auto list = all();
    return *std::find_if (list.rbegin(), list.rend(), [] (const Kernel& k) { return k.isSupported(); });
}

const Kernel* find (const char* name)
{
    for (const auto& kernel : all())
        if (std::strcmp (kernel.name, name) == 0)
            return kernel.isSupported() ? &kernel : nullptr;

    return nullptr;
}
} // namespace QLT::MQF9DKernels
