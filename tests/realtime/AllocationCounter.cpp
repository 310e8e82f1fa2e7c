#include "AllocationCounter.h"

#include <cstdlib>
#ifdef _WIN32
#include <malloc.h>
#endif
#include <new>

namespace
{
#ifdef _WIN32
// mingw has no aligned_alloc; its aligned blocks must go back through _aligned_free.
void* alignedMalloc (std::size_t align, std::size_t size) { return _aligned_malloc (size, align); }
void alignedFree (void* p) { _aligned_free (p); }
#else
void* alignedMalloc (std::size_t align, std::size_t size) { return std::aligned_alloc (align, size); }
void alignedFree (void* p) { std::free (p); }
#endif

thread_local std::size_t allocationsOnThread = 0;
thread_local int counting = 0;

void* allocate (std::size_t size)
{
    if (counting > 0)
        ++allocationsOnThread;

    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (counting > 0)
        ++allocationsOnThread;

    const auto align = static_cast<std::size_t> (alignment);
    const auto rounded = (size + align - 1) / align * align;

    if (void* p = alignedMalloc (align, rounded == 0 ? align : rounded))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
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

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { alignedFree (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { alignedFree (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { alignedFree (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { alignedFree (p); }

namespace allocation_counter
{
std::size_t countOnThisThread() { return allocationsOnThread; }

ScopedAllocationCount::ScopedAllocationCount() : start (allocationsOnThread) { ++counting; }
ScopedAllocationCount::~ScopedAllocationCount() { --counting; }
std::size_t ScopedAllocationCount::allocations() const { return allocationsOnThread - start; }
} // namespace allocation_counter
