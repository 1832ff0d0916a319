#pragma once

#include <cstddef>

// Counts every heap allocation of the process (malloc and everything built on it, operator new
// included), so a test can prove that a callback allocates nothing, and can make the n-th
// allocation from now fail to walk every failure path of instance creation.
namespace halvory::test
{

struct AllocationStats
{
    std::size_t allocations;
    std::size_t releases;
};

AllocationStats allocationStats();

// False in sanitizer builds, where the sanitizer's allocator cannot be made to fail.
bool allocationFailuresCanBeInjected();

// Fails the allocation `n` calls from now (1 = the next one); 0 disarms.
void failAllocationAfter(std::size_t n);
bool allocationFailureFired();

// Allocations made between construction and stop().
class AllocationWatch
{
public:
    AllocationWatch() : start(allocationStats()) {}
    std::size_t allocations() const { return allocationStats().allocations - start.allocations; }
    // Blocks still held that were allocated since the watch started.
    long outstanding() const
    {
        const AllocationStats now = allocationStats();
        return static_cast<long>(now.allocations - start.allocations) -
               static_cast<long>(now.releases - start.releases);
    }

private:
    AllocationStats start;
};

} // namespace halvory::test
