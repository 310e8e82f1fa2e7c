#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>

namespace
{
// A pointer stored where the optimiser cannot follow it: a new/delete pair whose pointer is
// never looked at may be removed (Clang does at -O3), and would then count nothing.
void* volatile escaped = nullptr;

template <typename T>
T* escape (T* pointer)
{
    escaped = pointer;
    return pointer;
}
} // namespace

// Every heap entry point is seen; calls through volatile pointers so none is optimised away.
TEST (AllocationCounter, SeesEveryHeapEntryPoint)
{
    ASSERT_TRUE (allocation_counter::countsMallocFamily());

    void* (*volatile mallocFn) (std::size_t) = std::malloc;
    void* (*volatile callocFn) (std::size_t, std::size_t) = std::calloc;
    void* (*volatile reallocFn) (void*, std::size_t) = std::realloc;
    void* (*volatile memalignFn) (std::size_t, std::size_t) = memalign;
    void* (*volatile alignedAllocFn) (std::size_t, std::size_t) = std::aligned_alloc;
    int (*volatile posixMemalignFn) (void**, std::size_t, std::size_t) = posix_memalign;
    void (*volatile freeFn) (void*) = std::free;

    allocation_counter::ScopedAllocationCount count;

    void* a = mallocFn (10);
    void* b = callocFn (2, 8);
    a = reallocFn (a, 100);
    void* c = memalignFn (64, 32);
    void* d = alignedAllocFn (64, 64);
    void* e = nullptr;
    ASSERT_EQ (posixMemalignFn (&e, 64, 16), 0);
    auto f = std::make_unique<int> (3);
    auto g = std::make_unique<double[]> (4);
    escape (f.get());
    escape (g.get());

    EXPECT_EQ (count.allocations(), 8u);
    EXPECT_EQ (count.bytes(), 10u + 16u + 100u + 32u + 64u + 16u + sizeof (int) + 4 * sizeof (double));

    for (void* p : { a, b, c, d, e })
        freeFn (p);
    freeFn (nullptr);
    f.reset();
    g.reset();

    EXPECT_EQ (count.releases(), 7u);
}
#endif
