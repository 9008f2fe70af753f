// The vector kernel for NEON (Engine.cmake).
#include "MQF9DKernelsSimd.h"

namespace QLT::MQF9DKernels
{
/** xsimd 8.1 has no swizzle of doubles on NEON: one instruction swaps a pair. */
template <>
struct PairSwap<xsimd::neon64>
{
    static xsimd::batch<double, xsimd::neon64> apply (xsimd::batch<double, xsimd::neon64> x)
    {
        return vextq_f64 (x, x, 1);
    }
};

template struct VectorKernel<xsimd::neon64>;
} // namespace QLT::MQF9DKernels
