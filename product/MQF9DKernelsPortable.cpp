#include "MQF9DKernels.h"

#include <algorithm>
#include <cmath>

// Plain C++ for every processor, a host sample at a time: the reference the other kernels are checked against.
namespace QLT::MQF9DKernels
{
namespace
{
    void filter (const HostRateFilter& f, std::span<const Channel> channels, int from, int to)
    {
        for (const auto& channel : channels)
        {
            // A local copy: a store to an output could otherwise change it as far as the compiler knows.
            auto q = *channel.state;
            for (int i = from; i < to; ++i)
                channel.output[i] = step<double> (f, q, channel.input + i);

            *channel.state = q;
        }
    }

    double peak (const double* x, int n)
    {
        auto largest = 0.0;
        for (int i = 0; i < n; ++i)
            largest = std::max (largest, std::abs (x[i]));

        return largest;
    }
} // namespace

const Kernel portable { "portable", [] { return true; }, filter, peak };
} // namespace QLT::MQF9DKernels
