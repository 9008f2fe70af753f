/*
 * Counts each allocation or `write` made by a watched thread, then hands the call on to glibc or
 * the kernel. Thread-local flags pick out the thread, while the two counters are shared by the
 * whole program, so one thread is watched at a time. A watch starts and stops on the same thread,
 * and stopping it returns the counts and sets them back to zero.
 */
#include "audio_thread_watch.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

extern "C"
{
    // glibc's own names for its allocator, since calling `malloc` from the replacement below would
    // recurse.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
std::atomic<int64_t> allocations { 0 };
std::atomic<int64_t> writes { 0 };
thread_local bool watchingThisThread = false;
thread_local bool failingThisThread = false;

void countAllocation()
{
    if (watchingThisThread)
        allocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
    void* malloc (std::size_t size)
    {
        countAllocation();
        return failingThisThread ? nullptr : __libc_malloc (size);
    }
    void* calloc (std::size_t n, std::size_t size)
    {
        countAllocation();
        return __libc_calloc (n, size);
    }
    void* realloc (void* p, std::size_t size)
    {
        countAllocation();
        return __libc_realloc (p, size);
    }
    void* memalign (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }
    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }
    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        countAllocation();
        *result = __libc_memalign (alignment, size);
        return *result == nullptr ? ENOMEM : 0;
    }
    void free (void* p)
    {
        __libc_free (p);
    }
    ssize_t write (int fd, const void* data, std::size_t size)
    {
        if (watchingThisThread)
            writes.fetch_add (1, std::memory_order_relaxed);

        // A direct system call, because `write` is now this very function; it still returns -1 and
        // sets errno on failure.
        return syscall (SYS_write, fd, data, size);
    }
}

namespace test
{
void startWatchingThisThread()
{
    watchingThisThread = true;
}

AudioThreadFaults stopWatchingThisThread()
{
    watchingThisThread = false;
    return { allocations.exchange (0), writes.exchange (0) };
}

AudioThreadFaults faultsOnAudioThread (const std::function<void()>& work)
{
    AudioThreadFaults faults;
    std::thread audio (
        [&]
        {
            // Started inside the new thread, so that creating the thread is not counted.
            startWatchingThisThread();
            work();
            faults = stopWatchingThisThread();
        });
    // `faults` is written by the other thread, so it may be read only after the join.
    audio.join();
    return faults;
}

void failAllocationsOnThisThread (bool on)
{
    failingThisThread = on;
}
} // namespace test
