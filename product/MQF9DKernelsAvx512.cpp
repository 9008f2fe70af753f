// The vector kernel for AVX-512, built with that set's flags (Engine.cmake).
#include "MQF9DKernelsSimd.h"

template struct QLT::MQF9DKernels::VectorKernel<xsimd::avx512f>;
