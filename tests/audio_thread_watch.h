#pragma once

#include <cstdint>
#include <functional>

// Watches what a thread does that an audio thread must not: allocate from the heap, or write to a
// file or socket (as posting a message does). The C library's functions are replaced for the whole
// program, so what JUCE, Eigen, the standard library and a loaded plug-in do is seen too.
namespace test
{
struct AudioThreadFaults
{
    int64_t allocations = 0;
    int64_t writes = 0;
};

/** Runs `work` on a thread of its own, as a host's audio thread, and counts what it did. */
AudioThreadFaults faultsOnAudioThread (const std::function<void()>& work);

/** Counts what the calling thread does between `start` and `stop`, as an audio thread of a host. */
void startWatchingThisThread();
AudioThreadFaults stopWatchingThisThread();

/** Makes every allocation on the calling thread fail while `on`. */
void failAllocationsOnThisThread (bool on);
} // namespace test
