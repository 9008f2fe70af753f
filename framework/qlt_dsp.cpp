#include "qlt_dsp.h"

#include <juce_core/juce_core.h>

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <limits>

namespace QLT::DSP
{
CircularBuffer::CircularBuffer (int channels, int ringLength)
    : numChannels (channels),
      length (ringLength),
      data ((size_t) channels, std::vector<double> ((size_t) (2 * ringLength), 0.0)),
      positions ((size_t) channels, 0)
{
}

void CircularBuffer::realloc (std::unique_ptr<CircularBuffer>& buffer, int channels, int ringLength)
{
    auto next = std::make_unique<CircularBuffer> (channels, ringLength);

    if (buffer != nullptr)
        buffer->previous.reset();

    next->previous = std::move (buffer);
    buffer = std::move (next);
}

void CircularBuffer::clear() noexcept
{
    for (auto& channel : data)
        std::fill (channel.begin(), channel.end(), 0.0);

    std::fill (positions.begin(), positions.end(), 0);
}

std::complex<double> polyval (const std::vector<double>& coefficients, std::complex<double> x)
{
    std::complex<double> value;

    for (auto c = coefficients.rbegin(); c != coefficients.rend(); ++c)
        value = value * x + *c;

    return value;
}

namespace
{
    // Scales rows and columns by powers of two until their norms are comparable (the balancing
    // LAPACK applies before its eigenvalue routines). Without it the roots of polynomials whose
    // roots spread over many decades lose most of their accuracy in the small ones.
    void balance (Eigen::MatrixXd& matrix)
    {
        const auto size = matrix.rows();

        for (auto converged = false; ! converged;)
        {
            converged = true;

            for (Eigen::Index i = 0; i < size; ++i)
            {
                auto column = matrix.col (i).cwiseAbs().sum() - std::abs (matrix (i, i));
                const auto row = matrix.row (i).cwiseAbs().sum() - std::abs (matrix (i, i));

                if (column == 0.0 || row == 0.0)
                    continue;

                const auto total = column + row;
                auto factor = 1.0;

                while (column < row / 2.0)
                {
                    factor *= 2.0;
                    column *= 4.0;
                }

                while (column >= row * 2.0)
                {
                    factor /= 2.0;
                    column /= 4.0;
                }

                if ((column + row) / factor < 0.95 * total)
                {
                    converged = false;
                    matrix.col (i) *= factor;
                    matrix.row (i) /= factor;
                }
            }
        }
    }

    std::complex<double> derivative (const std::vector<double>& coefficients, std::complex<double> x)
    {
        std::complex<double> value;

        for (auto i = coefficients.size() - 1; i > 0; --i)
            value = value * x + (double) i * coefficients[i];

        return value;
    }

    // Newton steps on the original polynomial, each kept only while it lowers the residual, so
    // multiple roots (where Newton stalls) stay as the solver gave them.
    std::complex<double> polish (const std::vector<double>& coefficients, std::complex<double> root)
    {
        auto residual = std::abs (polyval (coefficients, root));

        for (int step = 0; step < 8 && residual > 0.0; ++step)
        {
            const auto slope = derivative (coefficients, root);

            if (slope == 0.0)
                break;

            const auto next = root - polyval (coefficients, root) / slope;
            const auto nextResidual = std::abs (polyval (coefficients, next));

            if (! (nextResidual < residual))
                break;

            root = next;
            residual = nextResidual;
        }

        return root;
    }
} // namespace

double polyroots (const std::vector<double>& coefficients, std::vector<std::complex<double>>& roots)
{
    const auto n = (Eigen::Index) coefficients.size();
    const auto degree = n - 1;
    const auto inverse = 1.0 / coefficients.back();

    Eigen::MatrixXd companion = Eigen::MatrixXd::Zero (degree, degree);

    for (Eigen::Index i = 0; i + 1 < degree; ++i)
        companion (i + 1, i) = 1.0;

    for (Eigen::Index i = 0; i < degree; ++i)
        companion (i, degree - 1) = -inverse * coefficients[(size_t) i];

    balance (companion);
    const Eigen::VectorXcd eigenvalues = Eigen::EigenSolver<Eigen::MatrixXd> (companion, false).eigenvalues();

    roots.resize ((size_t) degree);

    for (Eigen::Index i = 0; i < degree; ++i)
    {
        const auto root = eigenvalues[i];

        if (root.imag() == 0.0)
            roots[(size_t) i] = { polish (coefficients, root).real(), 0.0 };
        else if (root.imag() > 0.0)
            roots[(size_t) i] = polish (coefficients, root);
        else
            roots[(size_t) i] = std::conj (polish (coefficients, std::conj (root)));
    }

    return inverse;
}

void zp2sos (double* destination,
             double sampleRate,
             double prewarpFrequency,
             std::vector<std::complex<double>> zeros,
             std::vector<std::complex<double>> poles,
             double gain)
{
    struct comparator
    {
        static double norm (const std::complex<double>& x)
        {
            if (std::isinf (x.real()) || std::isinf (x.imag()))
                return std::numeric_limits<double>::infinity();

            return x.real() * x.real() + x.imag() * x.imag();
        }

        static bool complex (const std::complex<double>& a, const std::complex<double>& b)
        {
            return norm (a) < norm (b);
        }
    };

    // Conjugate pairs first, in ascending magnitude, then the real roots.
    const auto complexFirst = [] (std::vector<std::complex<double>> sorted)
    {
        std::vector<std::complex<double>> result;
        result.reserve (sorted.size());

        for (size_t i = 0; i < sorted.size(); ++i)
        {
            if (sorted[i].imag() != 0.0)
            {
                result.push_back (sorted[i]);

                if (i + 1 < sorted.size())
                    result.push_back (sorted[++i]);
            }
        }

        for (const auto& root : sorted)
            if (root.imag() == 0.0)
                result.push_back (root);

        return result;
    };

    std::sort (zeros.begin(), zeros.end(), comparator::complex);
    std::sort (poles.begin(), poles.end(), comparator::complex);
    zeros = complexFirst (std::move (zeros));
    poles = complexFirst (std::move (poles));

    const auto nz = zeros.size();
    const auto np = poles.size();
    const auto numSections = (std::max (nz, np) + 1) / 2;

    if (numSections == 0)
        return;

    const auto g = std::pow (gain, 1.0 / (double) numSections);
    const auto fw = std::min (prewarpFrequency, 0.995 * sampleRate * 0.5);
    const auto K = 2.0 * juce::MathConstants<double>::pi * fw / std::tan (juce::MathConstants<double>::pi * fw / sampleRate);
    const auto KK = K * K;

    for (size_t j = 0; j < numSections; ++j)
    {
        const auto i = 2 * j;
        double u = 0.0, v = 0.0, w = g;
        double o = 0.0, t = 0.0, d = 1.0;

        if (i + 1 < nz)
        {
            u = g;
            v = -g * (zeros[i].real() + zeros[i + 1].real());
            w = g * (zeros[i].real() * zeros[i + 1].real() - zeros[i].imag() * zeros[i + 1].imag());
        }
        else if (i < nz)
        {
            v = g;
            w = -g * zeros[i].real();
        }

        if (i + 1 < np)
        {
            o = 1.0;
            t = -(poles[i].real() + poles[i + 1].real());
            d = poles[i].real() * poles[i + 1].real() - poles[i].imag() * poles[i + 1].imag();
        }
        else if (i < np)
        {
            t = 1.0;
            d = -poles[i].real();
        }

        double b0 = w, b1 = 0.0, b2 = 0.0, a0 = d, a1 = 0.0, a2 = 0.0;

        if (o != 0.0 || u != 0.0)
        {
            b0 = KK * u + K * v + w;
            b1 = 2.0 * (w - KK * u);
            b2 = KK * u - K * v + w;
            a0 = KK * o + K * t + d;
            a1 = 2.0 * (d - KK * o);
            a2 = KK * o - K * t + d;
        }
        else if (v != 0.0 || t != 0.0)
        {
            b0 = w + K * v;
            b1 = w - K * v;
            a0 = d + K * t;
            a1 = d - K * t;
        }

        const auto scale = 1.0 / a0;
        auto* section = destination + 5 * j;
        section[0] = b0 * scale;
        section[1] = b1 * scale;
        section[2] = a1 * scale;
        section[3] = b2 * scale;
        section[4] = a2 * scale;
    }
}
} // namespace QLT::DSP
