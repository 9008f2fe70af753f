#include "qlt_dsp.h"

#include <numbers>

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

                // LAPACK's rule: rescale only where it shrinks the norms by at least 5 %.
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

namespace
{
    using Roots = std::vector<std::complex<double>>;

    double squaredMagnitude (const std::complex<double>& x)
    {
        if (std::isinf (x.real()) || std::isinf (x.imag()))
            return std::numeric_limits<double>::infinity();

        return x.real() * x.real() + x.imag() * x.imag();
    }

    /** Sorts the roots by magnitude, then lists the conjugate pairs first and the real roots after
        them, so that entries 2j and 2j + 1 belong to section j.
    */
    Roots pairRoots (Roots roots)
    {
        std::sort (roots.begin(), roots.end(),
                   [] (const auto& a, const auto& b) { return squaredMagnitude (a) < squaredMagnitude (b); });

        Roots paired;
        paired.reserve (roots.size());

        for (size_t i = 0; i < roots.size(); ++i)
        {
            if (roots[i].imag() != 0.0)
            {
                paired.push_back (roots[i]);

                if (i + 1 < roots.size())
                    paired.push_back (roots[++i]);
            }
        }

        for (const auto& root : roots)
            if (root.imag() == 0.0)
                paired.push_back (root);

        return paired;
    }

    /** scale · (s² · squared + s · linear + constant): the factor of section j, made of the roots at
        2j and 2j + 1 where they exist (a lone root gives a first-order factor, none gives `scale`).
    */
    struct Factor
    {
        double squared = 0.0, linear = 0.0, constant = 1.0;
    };

    Factor sectionFactor (const Roots& roots, size_t first, double scale)
    {
        if (first + 1 < roots.size())
        {
            const auto& a = roots[first];
            const auto& b = roots[first + 1];
            return { scale, -scale * (a.real() + b.real()), scale * (a.real() * b.real() - a.imag() * b.imag()) };
        }

        if (first < roots.size())
            return { 0.0, scale, -scale * roots[first].real() };

        return { 0.0, 0.0, scale };
    }

    /** Writes b0, b1, a1, b2, a2 of the bilinear map s = K (1 - 1/z) / (1 + 1/z) of one section,
        normalised by a0.
    */
    void mapSection (const Factor& numerator, const Factor& denominator, double K, double* section)
    {
        const auto KK = K * K;
        double b0 = numerator.constant, b1 = 0.0, b2 = 0.0, a0 = denominator.constant, a1 = 0.0, a2 = 0.0;

        if (denominator.squared != 0.0 || numerator.squared != 0.0)
        {
            b0 = KK * numerator.squared + K * numerator.linear + numerator.constant;
            b1 = 2.0 * (numerator.constant - KK * numerator.squared);
            b2 = KK * numerator.squared - K * numerator.linear + numerator.constant;
            a0 = KK * denominator.squared + K * denominator.linear + denominator.constant;
            a1 = 2.0 * (denominator.constant - KK * denominator.squared);
            a2 = KK * denominator.squared - K * denominator.linear + denominator.constant;
        }
        else if (numerator.linear != 0.0 || denominator.linear != 0.0)
        {
            b0 = numerator.constant + K * numerator.linear;
            b1 = numerator.constant - K * numerator.linear;
            a0 = denominator.constant + K * denominator.linear;
            a1 = denominator.constant - K * denominator.linear;
        }

        const auto scale = 1.0 / a0;
        section[0] = b0 * scale;
        section[1] = b1 * scale;
        section[2] = a1 * scale;
        section[3] = b2 * scale;
        section[4] = a2 * scale;
    }
} // namespace

void zp2sos (double* destination, double sampleRate, double prewarpFrequency, std::vector<std::complex<double>> zeros,
             std::vector<std::complex<double>> poles, double gain)
{
    // tan() in the pre-warp grows without bound at the Nyquist frequency.
    static constexpr double highestPrewarpFraction = 0.995;

    zeros = pairRoots (std::move (zeros));
    poles = pairRoots (std::move (poles));
    const auto numSections = (std::max (zeros.size(), poles.size()) + 1) / 2;

    if (numSections == 0)
        return;

    // The gain is spread evenly over the sections.
    const auto sectionGain = std::pow (gain, 1.0 / (double) numSections);
    const auto exactAt = std::min (prewarpFrequency, highestPrewarpFraction * sampleRate * 0.5);
    const auto K = 2.0 * std::numbers::pi * exactAt / std::tan (std::numbers::pi * exactAt / sampleRate);

    for (size_t j = 0; j < numSections; ++j)
        mapSection (sectionFactor (zeros, 2 * j, sectionGain), sectionFactor (poles, 2 * j, 1.0), K,
                    destination + 5 * j);
}
} // namespace QLT::DSP
