// The vector kernel for AVX2 with FMA, built with that set's flags (Engine.cmake).
#include "MQF9DKernelsSimd.h"

template struct QLT::MQF9DKernels::VectorKernel<xsimd::fma3<xsimd::avx2>>;
