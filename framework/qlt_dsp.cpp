#include "qlt_dsp.h"

#include <algorithm>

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
} // namespace QLT::DSP
