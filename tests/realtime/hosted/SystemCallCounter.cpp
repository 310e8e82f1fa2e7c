/*
 * Counts, per thread and only while a ScopedSystemCallCount is alive, calls to the write, send,
 * read and receive families and to pthread mutex locks and condition-variable wake-ups. It does so
 * by defining those C functions in this executable, so that symbol lookup binds callers to them.
 * Each one bumps a thread-local total through note() and then does the real work. The I/O calls go
 * to the kernel with syscall(), and the pthread calls forward to the C library's own definition,
 * found once with dlsym or dlvsym and cached. A scope snapshots the thread's totals, and counts()
 * subtracts that snapshot.
 */
#include "SystemCallCounter.h"

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <utility>
#include <unistd.h>

namespace
{
// Running totals that are never reset; scopes take differences from them, so each thread only ever
// sees its own calls.
thread_local system_call_counter::Counts onThread;
// Depth of live scopes on this thread; calls are counted only above zero, so nested scopes work
// and calls outside any scope cost nothing but the check.
thread_local int counting = 0;

void note (std::size_t system_call_counter::Counts::*counter) noexcept
{
    if (counting > 0)
        ++(onThread.*counter);
}

// The C library's own function behind an interposed one, looked up once; no function-local
// static, whose guard may itself lock a mutex.
template <typename Function>
Function next (std::atomic<void*>& cache, const char* name, const char* version = nullptr) noexcept
{
    // Relaxed ordering is enough: any thread looking up the same name gets the same pointer, so a
    // race only means a repeated lookup.
    void* f = cache.load (std::memory_order_relaxed);

    if (f == nullptr)
    {
        // The condition-variable calls need a versioned lookup so they forward to the current
        // implementation rather than the compatibility one.
        f = version != nullptr ? dlvsym (RTLD_NEXT, name, version) : dlsym (RTLD_NEXT, name);
        cache.store (f, std::memory_order_relaxed);
    }

    return reinterpret_cast<Function> (f);
}

std::atomic<void*> realMutexLock { nullptr }, realMutexTrylock { nullptr }, realCondSignal { nullptr },
    realCondBroadcast { nullptr };

using MutexCall = int (*) (pthread_mutex_t*);
using CondCall = int (*) (pthread_cond_t*);

// The condition variables' current version on x86_64; a plain lookup may give the old one.
constexpr const char* condVersion = "GLIBC_2.3.2";
} // namespace

// Reads and writes go straight to the kernel, as the C library's own would.
extern "C"
{
ssize_t write (int fd, const void* data, size_t size)
{
    note (&system_call_counter::Counts::writes);
    // syscall() reports failure as -1 with errno set, as the library call does, so callers see no
    // difference.
    return (ssize_t) syscall (SYS_write, fd, data, size);
}

ssize_t writev (int fd, const struct iovec* parts, int count)
{
    note (&system_call_counter::Counts::writes);
    return (ssize_t) syscall (SYS_writev, fd, parts, count);
}

ssize_t send (int fd, const void* data, size_t size, int flags)
{
    note (&system_call_counter::Counts::writes);
    // send and recv are issued as sendto and recvfrom with no address.
    return (ssize_t) syscall (SYS_sendto, fd, data, size, flags, nullptr, 0);
}

ssize_t sendto (int fd, const void* data, size_t size, int flags, const struct sockaddr* to, socklen_t toLength)
{
    note (&system_call_counter::Counts::writes);
    return (ssize_t) syscall (SYS_sendto, fd, data, size, flags, to, toLength);
}

ssize_t sendmsg (int fd, const struct msghdr* message, int flags)
{
    note (&system_call_counter::Counts::writes);
    return (ssize_t) syscall (SYS_sendmsg, fd, message, flags);
}

ssize_t read (int fd, void* data, size_t size)
{
    note (&system_call_counter::Counts::reads);
    return (ssize_t) syscall (SYS_read, fd, data, size);
}

ssize_t readv (int fd, const struct iovec* parts, int count)
{
    note (&system_call_counter::Counts::reads);
    return (ssize_t) syscall (SYS_readv, fd, parts, count);
}

ssize_t recv (int fd, void* data, size_t size, int flags)
{
    note (&system_call_counter::Counts::reads);
    return (ssize_t) syscall (SYS_recvfrom, fd, data, size, flags, nullptr, nullptr);
}

ssize_t recvfrom (int fd, void* data, size_t size, int flags, struct sockaddr* from, socklen_t* fromLength)
{
    note (&system_call_counter::Counts::reads);
    return (ssize_t) syscall (SYS_recvfrom, fd, data, size, flags, from, fromLength);
}

ssize_t recvmsg (int fd, struct msghdr* message, int flags)
{
    note (&system_call_counter::Counts::reads);
    return (ssize_t) syscall (SYS_recvmsg, fd, message, flags);
}

int pthread_mutex_lock (pthread_mutex_t* mutex) __THROW
{
    note (&system_call_counter::Counts::mutexLocks);
    // A trylock counts as a lock whether or not it succeeds.
    return next<MutexCall> (realMutexLock, "pthread_mutex_lock") (mutex);
}

int pthread_mutex_trylock (pthread_mutex_t* mutex) __THROW
{
    note (&system_call_counter::Counts::mutexLocks);
    return next<MutexCall> (realMutexTrylock, "pthread_mutex_trylock") (mutex);
}

int pthread_cond_signal (pthread_cond_t* condition) __THROW
{
    note (&system_call_counter::Counts::wakeUps);
    return next<CondCall> (realCondSignal, "pthread_cond_signal", condVersion) (condition);
}

int pthread_cond_broadcast (pthread_cond_t* condition) __THROW
{
    note (&system_call_counter::Counts::wakeUps);
    return next<CondCall> (realCondBroadcast, "pthread_cond_broadcast", condVersion) (condition);
}
}

namespace system_call_counter
{
// Copying the thread's totals here makes counts() report only calls made since this scope began,
// even inside an outer scope.
ScopedSystemCallCount::ScopedSystemCallCount() : start (onThread)
{
    ++counting;
}

// Must run on the thread that constructed the scope, because the depth is thread-local.
ScopedSystemCallCount::~ScopedSystemCallCount() { --counting; }

Counts ScopedSystemCallCount::counts() const
{
    Counts c;
    c.writes = onThread.writes - start.writes;
    c.reads = onThread.reads - start.reads;
    c.mutexLocks = onThread.mutexLocks - start.mutexLocks;
    c.wakeUps = onThread.wakeUps - start.wakeUps;
    return c;
}

bool interposesEveryEntryPoint()
{
    // What a loaded bundle's calls bind to: the first definition in the global scope.
    const std::pair<const char*, void*> ours[] = {
        { "write", (void*) &write }, { "writev", (void*) &writev }, { "send", (void*) &send },
        { "sendto", (void*) &sendto }, { "sendmsg", (void*) &sendmsg }, { "read", (void*) &read },
        { "readv", (void*) &readv }, { "recv", (void*) &recv }, { "recvfrom", (void*) &recvfrom },
        { "recvmsg", (void*) &recvmsg }, { "pthread_mutex_lock", (void*) &pthread_mutex_lock },
        { "pthread_mutex_trylock", (void*) &pthread_mutex_trylock },
        { "pthread_cond_signal", (void*) &pthread_cond_signal },
        { "pthread_cond_broadcast", (void*) &pthread_cond_broadcast },
    };

    // A mismatch means a bundle's calls would bind elsewhere, for example because the executable
    // does not export the name, and the counts would miss them.
    for (const auto& [name, function] : ours)
        if (dlsym (RTLD_DEFAULT, name) != function)
            return false;

    return true;
}
} // namespace system_call_counter
