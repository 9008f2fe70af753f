#include "MQF9DKernels.h"

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <xsimd/xsimd.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace QLT::MQF9DKernels
{
namespace
{
    template <class Arch>
    constexpr Kernel vectorKernel (const char* name, bool (*isSupported)())
    {
        return { name, isSupported, VectorKernel<Arch>::filter, VectorKernel<Arch>::peak };
    }

    // GCC's check asks whether the system keeps a set's registers too; xsimd 8.1's asks only the processor.
#if MQF9D_X86_KERNELS
    constexpr Kernel sse2 = vectorKernel<xsimd::sse2> ("SSE2", [] { return true; });
    constexpr Kernel avx2 = vectorKernel<xsimd::fma3<xsimd::avx2>> (
        "AVX2+FMA", [] { return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"); });
    constexpr Kernel avx512 = vectorKernel<xsimd::avx512f> (
        "AVX-512", [] { return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("fma"); });
#elif MQF9D_NEON_KERNEL
    constexpr Kernel neon = vectorKernel<xsimd::neon64> ("NEON", [] { return true; });
#endif

    // From the slowest to the fastest; a kernel for another instruction set is one more line here.
    const Kernel* const kernels[]
    {
        &portable,
#if MQF9D_X86_KERNELS
            &sse2, &avx2, &avx512,
#elif MQF9D_NEON_KERNEL
            &neon,
#endif
    };

    // Made once per design at preparation, in long double so that the double coefficients are
    // the exact ones rounded.
    using Real = long double;
    using Matrix = Eigen::Matrix<Real, numStates, numStates>;
    using Vector = Eigen::Matrix<Real, numStates, 1>;
    using RowVector = Eigen::Matrix<Real, 1, numStates>;

    /** One oversampled step of the sections as x' = A x + b u, y = c x + d u. */
    struct StateSpace
    {
        Matrix A;
        Vector b;
        RowVector c;
        Real d;
    };

    // The sections are linear: each column is their response to one state, or to the input, at 1.
    StateSpace stateSpace (const MQF9DNetwork::Coefficients& sections)
    {
        StateSpace s;

        for (int column = 0; column <= numStates; ++column)
        {
            std::array<Real, numStates> states {};
            if (column < numStates)
                states[(std::size_t) column] = 1;

            const auto y = stepSections<Real> (sections, states, column == numStates ? 1 : 0);
            const Vector advanced = Eigen::Map<const Vector> (states.data());

            if (column < numStates)
            {
                s.A.col (column) = advanced;
                s.c (column) = y;
            }
            else
            {
                s.b = advanced;
                s.d = y;
            }
        }

        return s;
    }

    /** A real basis in which A is block diagonal, a pair of columns a block: the real and imaginary
        parts of a complex eigenvector, or two real eigenvectors. */
    Matrix realEigenbasis (const Matrix& A)
    {
        const Eigen::EigenSolver<Matrix> solver (A);
        const auto values = solver.eigenvalues();
        const auto vectors = solver.eigenvectors();
        std::vector<Vector> columns, reals;

        for (int i = 0; i < numStates; ++i)
        {
            if (values (i).imag() > 0)
            {
                columns.push_back (vectors.col (i).real());
                columns.push_back (vectors.col (i).imag());
            }
            else if (values (i).imag() == 0)
            {
                reals.push_back (vectors.col (i).real());
            }
        }

        columns.insert (columns.end(), reals.begin(), reals.end());

        // Only a design for a rate outside the supported ones could come here without one.
        if (solver.info() != Eigen::Success || columns.size() != (std::size_t) numStates || ! values.allFinite())
            throw std::domain_error ("the design's transition matrix has no real eigenbasis");

        Matrix basis;
        for (int i = 0; i < numStates; ++i)
            basis.col (i) = columns[(std::size_t) i];

        return basis;
    }

    template <typename Destination>
    void store (Destination& destination, const Vector& v)
    {
        for (int i = 0; i < numStates; ++i)
            destination[(std::size_t) i] = (double) v (i);
    }

    /** A block-diagonal map of the modes, a pair a block, as each coordinate's own weight and its partner's. */
    template <typename Destination>
    void storePairs (const Matrix& pairs, Destination& diagonal, Destination& cross)
    {
        for (int m = 0; m < numModes; ++m)
        {
            diagonal[(std::size_t) m] = (double) pairs (m, m);
            cross[(std::size_t) m] = (double) pairs (m, m ^ 1);
        }
    }

    /** (1) The host-rate image of the oversampled cascade: A^F, and the B_k up to the last input L
        the interpolator reads (32 samples back; at F = 1, where it is a delay, 16). */
    struct HostRateImage
    {
        Matrix AF;
        std::array<Vector, numTaps> B;
        int L;
    };

    HostRateImage hostRateImage (const StateSpace& s, const MQF9DNetwork::InterpolationTable& taps, int factor)
    {
        const auto tap = [&] (int p, int k) { return (Real) taps[(std::size_t) p][(std::size_t) k]; };

        HostRateImage image { Matrix::Identity(), {}, 0 };
        std::vector<Vector> toNextSample; // A^(F-1-p) b
        for (int p = factor - 1; p >= 0; --p)
        {
            toNextSample.insert (toNextSample.begin(), image.AF * s.b);
            image.AF = s.A * image.AF;
        }

        for (int k = 0; k < numTaps; ++k)
            for (int p = 0; p < factor; ++p)
                if (tap (p, k) != 0)
                    image.L = k;

        for (int k = 0; k <= image.L; ++k)
        {
            image.B[(std::size_t) k] = Vector::Zero();
            for (int p = 0; p < factor; ++p)
                image.B[(std::size_t) k] += toNextSample[(std::size_t) p] * tap (p, k);
        }

        return image;
    }

    /** (2) The FIR part: the Q_j, j = 0 .. L, and the taps fir[j]. */
    struct FirPart
    {
        std::array<Vector, numTaps> Q;
        std::array<double, numTaps> fir {};
    };

    FirPart firPart (const StateSpace& s, const HostRateImage& image, const MQF9DNetwork::InterpolationTable& taps)
    {
        FirPart part;
        for (std::size_t j = 0; j <= (std::size_t) image.L; ++j)
        {
            part.Q[j] = j == 0 ? image.B[0] : Vector (image.B[j] + image.AF * part.Q[j - 1]);
            part.fir[j] = (double) (s.d * (Real) taps[0][j] + (j == 0 ? 0 : Real (s.c * part.Q[j - 1])));
        }

        return part;
    }

    /** (3) The modes: T = P V^-1 takes reduced states to modes, K the turned block-diagonal A^F that
        advances them a host sample, and an output sees pair p's first coordinate where its weight
        is 1 (a pair the output does not see stays at zero). */
    struct Modes
    {
        Matrix T, K;
        RowVector output;
    };

    Modes modes (const Matrix& AF, const RowVector& c)
    {
        const auto V = realEigenbasis (AF);
        const Matrix inverseV = V.fullPivLu().inverse();
        const Matrix K = inverseV * AF * V;
        const RowVector weights = c * V;

        Modes result { Matrix::Zero(), Matrix::Zero(), RowVector::Zero() };
        Matrix P = Matrix::Zero();
        for (int i = 0; i < numStates; i += 2)
        {
            const auto w0 = weights (i), w1 = weights (i + 1);
            if (w0 == 0 && w1 == 0)
                continue;

            Eigen::Matrix<Real, 2, 2> turn;
            turn << w0, w1, -w1, w0;
            P.block<2, 2> (i, i) = turn;
            result.K.block<2, 2> (i, i) = turn * K.block<2, 2> (i, i) * turn.inverse();
            result.output (i) = 1;
        }

        result.T = P * inverseV;
        return result;
    }

    /** (4) Eight host samples at once from the same modes, lane t for sample n + t. */
    HostRateFilter::Block blockTables (const std::array<double, numTaps>& fir, const Modes& m, const Vector& fedVector,
                                       int L)
    {
        HostRateFilter::Block block {};

        // Lane t weighs x[n + t - k] by fir[k].
        for (std::size_t t = 0; t < (std::size_t) blockLength; ++t)
            for (std::size_t k = 0; k < (std::size_t) numTaps; ++k)
                block.weights[(std::size_t) historyLength + t - k][t] = fir[k];

        RowVector seen = m.output; // output K^t
        Matrix power = Matrix::Identity(); // K^t
        for (std::size_t t = 0; t < (std::size_t) blockLength; ++t)
        {
            // Lane t weighs x[n + t - k], for k = L + j, j = 1 .. t, by the modes' response j samples after it was fed.
            const auto response = Real (seen * fedVector);
            for (std::size_t lane = t + 1; lane < (std::size_t) blockLength; ++lane)
                block.weights[(std::size_t) historyLength + lane - ((std::size_t) L + t + 1)][lane] = (double) response;

            for (std::size_t mode = 0; mode < (std::size_t) numModes; ++mode)
                block.fromModes[mode][t] = (double) seen ((int) mode);

            const Vector fed = power * fedVector;
            for (std::size_t mode = 0; mode < (std::size_t) numModes; ++mode)
                block.fed[(std::size_t) blockLength - 1 - t][mode] = (double) fed ((int) mode);

            seen = seen * m.K;
            power = m.K * power;
        }

        // K is block diagonal, a pair a block, and so is its power.
        storePairs (power, block.diagonal, block.cross);

        block.firstWeight = block.weights.size();
        block.endWeight = 0;
        for (std::size_t row = 0; row < block.weights.size(); ++row)
            for (std::size_t t = 0; t < (std::size_t) blockLength; ++t)
                if (block.weights[row][t] != 0.0)
                {
                    block.firstWeight = std::min (block.firstWeight, row);
                    block.endWeight = std::max (block.endWeight, row + blockLength - t);
                }

        return block;
    }
} // namespace

/* The derivation, with S[n] the six section states before oversampled step F n (the one whose output
   is host sample n), u_p[n] = sum over k of taps[p][k] x[n - k] the interpolator's phase p, and one
   oversampled step S' = A S + b u, y = c S + d u (stateSpace):

   (1) S[n + 1] = A^F S[n] + sum over k of B_k x[n - k],   B_k = sum over p of A^(F-1-p) b taps[p][k]
       y[n]     = c S[n] + d u_0[n]

   (2) The FIR part: with Q_0 = B_0 and Q_j = B_j + A^F Q_(j-1), and L = feedLag the last k with B_k
   not zero (32; 16 at F = 1, where the interpolator is a delay), the reduced states
   R[n] = S[n] - sum over j = 1 .. L of Q_(j-1) x[n - j] obey

       R[n + 1] = A^F R[n] + Q_L x[n - L]
       y[n]     = sum over j of fir[j] x[n - j] + c R[n],  fir[0] = d taps[0][0], fir[j] = c Q_(j-1) + d taps[0][j]

   so the input reaches the recursion only once it has left the interpolator's window.

   (3) The modes: A^F = V K V^-1 with V a real eigenbasis (a pair of columns per complex pole, or per
   two real poles), and each pair turned (P) so that its output is its first coordinate: q = P V^-1 R,
   fed by feed = P V^-1 Q_L. No coefficient is a power of a pole beyond 1, so the form is as exact as
   the oversampled one.

   (4) A block of eight: lane t's output is (2) with the modes taken t samples on, q[n + t] =
   K^t q[n] + the samples fed inside the block; the modes end the block at K^8 q[n] + those fed.

   (5) Hand-over, at a host sample: q = toModes S - sum over j of fromHistory[j - 1] x[n - j], with
   toModes = P V^-1 and fromHistory[j] = toModes Q_j. */
HostRateFilter::HostRateFilter (const MQF9DNetwork::Coefficients& newSections,
                                const MQF9DNetwork::InterpolationTable& taps, int factor)
    : sections (newSections)
{
    const auto s = stateSpace (sections);
    const auto image = hostRateImage (s, taps, factor);
    feedLag = image.L;

    const auto firOfDesign = firPart (s, image, taps);
    fir = firOfDesign.fir;
    std::reverse_copy (fir.begin() + 1, fir.end(), past.begin());

    const auto m = modes (image.AF, s.c);
    const Vector fedVector = m.T * firOfDesign.Q[(std::size_t) feedLag];
    store (feed, fedVector);

    storePairs (m.K, diagonal, cross);

    block = blockTables (fir, m, fedVector, feedLag);

    for (int i = 0; i < numStates; ++i)
        store (toModes[(std::size_t) i], m.T.col (i));
    for (std::size_t j = 0; j < (std::size_t) feedLag; ++j)
        store (fromHistory[j], m.T * firOfDesign.Q[j]);
}

State HostRateFilter::handOver (const SectionStates& states, const double* history) const noexcept
{
    State q {};
    for (std::size_t i = 0; i < (std::size_t) numStates; ++i)
        for (std::size_t m = 0; m < (std::size_t) numModes; ++m)
            q[m] += toModes[i][m] * states[i];

    for (std::size_t j = 1; j <= (std::size_t) historyLength; ++j)
        for (std::size_t m = 0; m < (std::size_t) numModes; ++m)
            q[m] -= fromHistory[j - 1][m] * history[-(std::ptrdiff_t) j];

    return q;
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
