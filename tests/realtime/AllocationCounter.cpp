/*
 * Replaces global operator new and delete in all their forms (and, on glibc, the C malloc family)
 * with versions that first update this thread's counters and then forward to the underlying
 * allocator. Each entry point calls noteAllocation or noteRelease, then a raw function picked per
 * platform. The counters are running totals that are never reset; ScopedAllocationCount records
 * them when it is constructed and reports the difference, while the counting depth decides whether
 * anything is recorded at all. Because every counter is thread_local, heap calls made on other
 * threads are never seen.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#if defined(_WIN32) || defined(__GLIBC__)
#include <malloc.h>   // memalign, pvalloc: declared here on glibc
#endif
#include <new>

namespace
{
// Running totals for this thread; they only grow, so each scope measures by subtraction.
thread_local std::size_t allocationsOnThread = 0;
thread_local std::size_t releasesOnThread = 0;
thread_local std::size_t bytesOnThread = 0;
// Nesting depth of live scopes on this thread, so nested scopes can open and close without
// switching counting off for the outer one.
thread_local int counting = 0;

// Records the size the caller asked for, not the size the allocator rounds it to.
void noteAllocation (std::size_t size) noexcept
{
    if (counting > 0)
    {
        ++allocationsOnThread;
        bytesOnThread += size;
    }
}

// A null pointer is not counted, so free (nullptr) and deleting a null pointer leave the release
// count unchanged.
void noteRelease (const void* p) noexcept
{
    if (counting > 0 && p != nullptr)
        ++releasesOnThread;
}
} // namespace

//==============================================================================
// The allocator underneath. On glibc the malloc family itself is replaced and counted here,
// and the raw calls go to glibc's own entry points; elsewhere only operator new and delete
// are counted, on top of the C library's allocator.
#if defined(__GLIBC__)

extern "C"
{
// glibc's internal entry points, called directly so the replacements below never call back into
// themselves.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void* __libc_valloc (std::size_t);
void* __libc_pvalloc (std::size_t);
void __libc_free (void*);
}

namespace
{
constexpr bool mallocFamilyCounted = true;
void* rawAllocate (std::size_t size) noexcept                      { return __libc_malloc (size); }
void* rawAllocateAligned (std::size_t align, std::size_t size) noexcept { return __libc_memalign (align, size); }
void rawFree (void* p) noexcept                                    { __libc_free (p); }
void rawFreeAligned (void* p) noexcept                             { __libc_free (p); }
} // namespace

extern "C"
{
// calloc counts n * size bytes, e.g. calloc (2, 8) adds 16. realloc counts as one new allocation
// of its full new size and no release, whether or not the block moves.
void* malloc (std::size_t size)                     { noteAllocation (size); return __libc_malloc (size); }
void* calloc (std::size_t n, std::size_t size)      { noteAllocation (n * size); return __libc_calloc (n, size); }
void* realloc (void* p, std::size_t size)           { noteAllocation (size); return __libc_realloc (p, size); }
void* memalign (std::size_t align, std::size_t size) { noteAllocation (size); return __libc_memalign (align, size); }
// Served by memalign, so these blocks are returned through the same free as every other block.
void* aligned_alloc (std::size_t align, std::size_t size) { noteAllocation (size); return __libc_memalign (align, size); }
void* valloc (std::size_t size)                     { noteAllocation (size); return __libc_valloc (size); }
void* pvalloc (std::size_t size)                    { noteAllocation (size); return __libc_pvalloc (size); }
void free (void* p)                                 { noteRelease (p); __libc_free (p); }

// An alignment below pointer size or not a power of two is rejected before anything is counted: 24
// & 23 is 16, so 24 gives EINVAL, while 64 & 63 is 0, so 64 passes.
int posix_memalign (void** out, std::size_t align, std::size_t size)
{
    if (align < sizeof (void*) || (align & (align - 1)) != 0)
        return EINVAL;

    noteAllocation (size);
    void* p = __libc_memalign (align, size);

    // On failure *out is left untouched.
    if (p == nullptr)
        return ENOMEM;

    *out = p;
    return 0;
}
}

#else

namespace
{
// Without a replaceable malloc, calls that libraries or a loaded bundle make to malloc are not
// seen, and countsMallocFamily reports false.
constexpr bool mallocFamilyCounted = false;
void* rawAllocate (std::size_t size) noexcept                      { return std::malloc (size); }
void rawFree (void* p) noexcept                                    { std::free (p); }
#ifdef _WIN32
// mingw has no aligned_alloc; its aligned blocks must go back through _aligned_free.
void* rawAllocateAligned (std::size_t align, std::size_t size) noexcept { return _aligned_malloc (size, align); }
void rawFreeAligned (void* p) noexcept                             { _aligned_free (p); }
#else
void* rawAllocateAligned (std::size_t align, std::size_t size) noexcept { return std::aligned_alloc (align, size); }
void rawFreeAligned (void* p) noexcept                             { std::free (p); }
#endif
} // namespace

#endif

//==============================================================================
namespace
{
// A zero-byte request asks for one byte, so operator new still returns a distinct non-null
// pointer; a null result throws, as the throwing forms of new must.
void* allocate (std::size_t size)
{
    noteAllocation (size);

    if (void* p = rawAllocate (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation (size);

    const auto align = static_cast<std::size_t> (alignment);
    // Rounds the size up to a multiple of the alignment, which std::aligned_alloc requires: size
    // 100 at alignment 64 gives (163 / 64) * 64 = 128, and size 0 asks for one alignment's worth.
    const auto rounded = (size + align - 1) / align * align;

    if (void* p = rawAllocateAligned (align, rounded == 0 ? align : rounded))
        return p;

    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    noteRelease (p);
    rawFree (p);
}

void releaseAligned (void* p) noexcept
{
    noteRelease (p);
    rawFreeAligned (p);
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms catch the bad_alloc from allocate and return null instead.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }

// The sized forms, which <new> declares only where the compiler calls them (Clang: with
// -fsized-deallocation); defined everywhere.
#ifndef __cpp_sized_deallocation
void operator delete (void*, std::size_t) noexcept;
void operator delete[] (void*, std::size_t) noexcept;
void operator delete (void*, std::size_t, std::align_val_t) noexcept;
void operator delete[] (void*, std::size_t, std::align_val_t) noexcept;
#endif

// The sized forms ignore the size; the aligned forms go through releaseAligned so each block goes
// back to the free call that matches how it was allocated.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { releaseAligned (p); }

namespace allocation_counter
{
bool countsMallocFamily() { return mallocFamilyCounted; }

// The start values are read before the depth is raised.
ScopedAllocationCount::ScopedAllocationCount()
    : startAllocations (allocationsOnThread), startReleases (releasesOnThread), startBytes (bytesOnThread)
{
    ++counting;
}

// The scope must end on the thread that made it, because the depth it lowers is this thread's own.
ScopedAllocationCount::~ScopedAllocationCount() { --counting; }
// Differences since construction, which include anything a nested scope counted.
std::size_t ScopedAllocationCount::allocations() const { return allocationsOnThread - startAllocations; }
std::size_t ScopedAllocationCount::releases() const    { return releasesOnThread - startReleases; }
std::size_t ScopedAllocationCount::bytes() const       { return bytesOnThread - startBytes; }
} // namespace allocation_counter
