#pragma once

#include <atomic>
#include <cstddef>

// Counts heap allocations made on the calling thread while a ScopedAllocationCount lives.
// The test binary replaces the global operator new to do it.
namespace allocation_counter
{
std::size_t countOnThisThread();

class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();
    std::size_t allocations() const;

private:
    std::size_t start;
};
} // namespace allocation_counter
