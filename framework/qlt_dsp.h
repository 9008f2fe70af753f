#pragma once

#include <complex>
#include <limits>
#include <memory>
#include <vector>

namespace QLT
{
class BaseProcessor;

/** The signal-processing half of a plug-in; the processor owns one and drives it from the audio callbacks. */
class BaseDsp
{
public:
    explicit BaseDsp (BaseProcessor* owner)
        : processor (owner)
    {
    }
    virtual ~BaseDsp() = default;

    virtual void prepareToPlay (double newSampleRate, int maximumBlockSize, int numInputs, int numOutputs) = 0;
    // Part of the framework's interface for products that hold resources between preparations;
    // the processor's own releaseResources does not call it.
    virtual void releaseResources() = 0;
    virtual void parameterChanged (int index, float value) = 0;
    virtual void processFloat (int numSamples, const float* const* inputs, float* const* outputs) = 0;
    virtual void processDouble (int numSamples, const double* const* inputs, double* const* outputs) = 0;
    virtual void processBypassedFloat (int numSamples, const float* const* inputs, float* const* outputs) = 0;
    virtual void processBypassedDouble (int numSamples, const double* const* inputs, double* const* outputs) = 0;
    // The framework's provision for products with level meters; this product has none.
    virtual double getMeterValue (int) { return 0.0; }
    virtual double getHostMeterValue (int) { return 0.0; }

    int latency = 0;
    int blockSize = 0;
    double sampleRate = 0.0;
    int numInputChannels = 0;
    int numOutputChannels = 0;
    /** Channels of the buffer being processed, set by the processor for each block: a host may
        hand over fewer channels than it prepared for. */
    int numBufferChannels = std::numeric_limits<int>::max();
    // The framework's interface gives every DSP object its processor; this product's does not need it.
    BaseProcessor* processor;

private:
    BaseDsp (const BaseDsp&) = delete;
    BaseDsp& operator= (const BaseDsp&) = delete;
};

namespace DSP
{
    /** The value of the polynomial whose coefficients are given in ascending powers, at x. */
    std::complex<double> polyval (const std::vector<double>& coefficients, std::complex<double> x);

    /** Fills `roots` with the complex roots of the polynomial whose coefficients are given in
        ascending powers, and returns the reciprocal of its leading coefficient.
    */
    double polyroots (const std::vector<double>& coefficients, std::vector<std::complex<double>>& roots);

    /** Turns an analogue filter k * prod (s - zero) / prod (s - pole) into (max (zeros, poles) + 1) / 2
        bilinear-mapped sections, written to `destination` as b0, b1, a1, b2, a2 each, normalised by a0.
        The mapping is exact at `prewarpFrequency`, clamped just below the Nyquist frequency.
    */
    void zp2sos (double* destination, double sampleRate, double prewarpFrequency,
                 std::vector<std::complex<double>> zeros, std::vector<std::complex<double>> poles, double gain);

    /** Multichannel ring of doubles. Every sample is stored twice, at p and p + length, so any
        window of up to `length` past samples is contiguous.
    */
    class CircularBuffer
    {
    public:
        CircularBuffer() = default;
        CircularBuffer (int numChannels, int length);

        /** Replaces `buffer` with a fresh zeroed one of the given shape. The replaced buffer stays
            alive, owned by its successor, until the next reallocation, so a reader still holding it
            stays valid. If allocation throws, `buffer` is unchanged.
        */
        static void realloc (std::unique_ptr<CircularBuffer>& buffer, int numChannels, int length);

        void clear() noexcept;

        int getNumChannels() const noexcept { return numChannels; }
        int getLength() const noexcept { return length; }
        const CircularBuffer* getPrevious() const noexcept { return previous.get(); }

        /** Stores x and returns the sample stored `length` steps earlier. */
        double delayStep (int channel, double x) noexcept
        {
            auto* d = data[(size_t) channel].data();
            auto& p = positions[(size_t) channel];
            const auto delayed = d[p + length];
            d[p + length] = x;
            d[p] = x;
            p = p + 1 == length ? 0 : p + 1;
            return delayed;
        }

        /** Stores x; afterwards history (channel)[-k] is the sample stored k steps ago, k < length. */
        void write (int channel, double x) noexcept
        {
            auto* d = data[(size_t) channel].data();
            const auto p = positions[(size_t) channel];
            d[p + length] = x;
            d[p] = x;
        }

        const double* history (int channel) const noexcept
        {
            return data[(size_t) channel].data() + positions[(size_t) channel] + length;
        }

        void advance (int channel) noexcept
        {
            auto& p = positions[(size_t) channel];
            p = p + 1 == length ? 0 : p + 1;
        }

    private:
        int numChannels = 0;
        int length = 0;
        std::vector<std::vector<double>> data;
        std::vector<int> positions;
        std::unique_ptr<CircularBuffer> previous;
    };
} // namespace DSP
} // namespace QLT
