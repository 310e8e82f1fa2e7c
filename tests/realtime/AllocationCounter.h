#pragma once

#include <cstddef>

// Counts heap calls made on the calling thread while a ScopedAllocationCount lives: operator
// new and delete in every form and, where the C library lets a program replace it (glibc), the
// whole malloc family too, so FFTW's memalign and a loaded plug-in bundle's calls are seen.
namespace allocation_counter
{
// True when the malloc family is counted as well as operator new and delete.
bool countsMallocFamily();

class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    std::size_t allocations() const;   // new, malloc, calloc, realloc, the aligned forms
    std::size_t releases() const;      // delete and free of a non-null pointer
    std::size_t bytes() const;         // requested by those allocations

private:
    std::size_t startAllocations, startReleases, startBytes;
};
} // namespace allocation_counter
