/*
 * Checks the delay line in its two ways of use, one `delayStep` per sample or `write`, `history`
 * and `advance` in that order, and then how long a replaced buffer is kept.
 */
#include "qlt_dsp.h"

#include <gtest/gtest.h>

using QLT::DSP::CircularBuffer;

TEST (CircularBuffer, delayStepDelaysByTheLengthStartingFromZeros)
{
    CircularBuffer buffer (2, 16);

    for (int round = 0; round < 2; ++round)
    {
        for (int n = 0; n < 100; ++n)
        {
            // The 17th sample, n = 16, brings back the first value written: 16 - 15 = 1.
            EXPECT_EQ (buffer.delayStep (0, n + 1.0), n < 16 ? 0.0 : n - 15.0) << n;
            EXPECT_EQ (buffer.delayStep (1, -(n + 1.0)), n < 16 ? 0.0 : -(n - 15.0)) << n;
        }
        // The second round must start from zeros again.
        buffer.clear();
    }
}

TEST (CircularBuffer, historyWindowReadsPastSamplesWithoutWrapping)
{
    CircularBuffer buffer (1, 33);

    for (int n = 0; n < 80; ++n)
    {
        buffer.write (0, n);
        const auto* h = buffer.history (0);
        // The newest sample is at h[0] and older ones at negative offsets; those before the first
        // write read as zero.
        for (int k = 0; k < 33; ++k)
            ASSERT_EQ (h[-k], n >= k ? (double) (n - k) : 0.0) << n << " " << k;
        buffer.advance (0);
    }
}

TEST (CircularBuffer, reallocKeepsTheReplacedBufferUntilTheNextRealloc)
{
    auto buffer = std::make_unique<CircularBuffer>();
    const auto* original = buffer.get();
    EXPECT_EQ (original->getNumChannels(), 0);

    CircularBuffer::realloc (buffer, 2, 16);
    const auto* first = buffer.get();
    EXPECT_EQ (first->getPrevious(), original);
    EXPECT_EQ (first->getNumChannels(), 2);
    EXPECT_EQ (first->getLength(), 16);

    CircularBuffer::realloc (buffer, 1, 33);
    EXPECT_EQ (buffer->getPrevious(), first);
    EXPECT_EQ (first->getPrevious(), nullptr) << "the original is released at the second realloc";
    EXPECT_EQ (buffer->delayStep (0, 1.0), 0.0);
}
