// The vector kernel for SSE2, built with that set's flags (Engine.cmake).
#include "MQF9DKernelsSimd.h"

template struct QLT::MQF9DKernels::VectorKernel<xsimd::sse2>;
