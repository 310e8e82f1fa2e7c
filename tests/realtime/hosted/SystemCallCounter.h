#pragma once

#include <cstddef>

// Counts, on the calling thread while a ScopedSystemCallCount lives, the C library calls a
// real-time thread must not make: writes and sends (a message queue's wake-up among them),
// reads, mutex locks and condition-variable wake-ups. They are interposed in this executable
// and exported to the plug-in bundle it loads (glibc only).
namespace system_call_counter
{
struct Counts
{
    std::size_t writes = 0;      // write, writev, send, sendto, sendmsg
    std::size_t reads = 0;       // read, readv, recv, recvfrom, recvmsg
    std::size_t mutexLocks = 0;  // pthread_mutex_lock and _trylock
    std::size_t wakeUps = 0;     // pthread_cond_signal and _broadcast

    std::size_t systemCalls() const noexcept { return writes + reads + wakeUps; }
};

class ScopedSystemCallCount
{
public:
    ScopedSystemCallCount();
    ~ScopedSystemCallCount();

    Counts counts() const;

private:
    Counts start;
};

// True when a loaded bundle's calls of every one of them reach the counting ones here (the
// executable exports them).
bool interposesEveryEntryPoint();
} // namespace system_call_counter
