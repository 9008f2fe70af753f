#pragma once

#include <array>
#include <cmath>
#include <complex>

// The passive ladder solved directly from its components with chain (ABCD) matrices, independent
// of the polynomials the product derives from it.
namespace network
{
constexpr std::array<double, 2> R { 500.0, 600.0 };
constexpr std::array<double, 11> C1 { 100e-6,  5.13e-6, 4.13e-6, 3.13e-6, 2.13e-6, 1.13e-6,
                                      0.63e-6, 0.38e-6, 0.26e-6, 0.19e-6, 0.13e-6 };
constexpr std::array<double, 11> L1 { 15.6, 0.8, 0.5, 0.39, 0.26, 0.16, 0.08, 0.052, 0.039, 0.026, 0.02 };
constexpr std::array<double, 11> C2 { 400e-9, 330e-9, 220e-9, 150e-9, 106.6e-9, 100e-9,
                                      75e-9,  68e-9,  50e-9,  39e-9,  0.77e-9 };
constexpr std::array<double, 11> L2 { 80e-3, 52e-3, 34e-3, 25e-3, 20e-3, 16e-3, 13e-3, 10e-3, 8e-3, 6.5e-3, 1e-3 };

using Complex = std::complex<double>;

struct Chain
{
    Complex a { 1.0 }, b { 0.0 }, c { 0.0 }, d { 1.0 };

    void series (Complex z) { *this = { a, a * z + b, c, c * z + d }; }
    void shunt (Complex y) { *this = { a + b * y, b, c + d * y, d }; }
};

/** Load voltage over source voltage at complex frequency s, times 2 (the matched-load loss). */
inline Complex response (int lowCut, int highCut, int load, Complex s)
{
    const auto r = R[(size_t) load];
    Chain chain;
    chain.series (r);
    chain.series (1.0 / (s * C1[(size_t) lowCut]));
    chain.shunt (1.0 / (s * L1[(size_t) lowCut]));
    chain.series (1.0 / (s * C1[(size_t) lowCut]));
    chain.series (s * L2[(size_t) highCut]);
    chain.shunt (s * C2[(size_t) highCut]);
    chain.series (s * L2[(size_t) highCut]);
    return 2.0 / (chain.a + chain.b / r);
}

inline double responseDb (int lowCut, int highCut, int load, double frequency)
{
    return 20.0 * std::log10 (std::abs (response (lowCut, highCut, load, { 0.0, 2.0 * M_PI * frequency })));
}
} // namespace network
