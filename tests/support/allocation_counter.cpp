#include "allocation_counter.hpp"

#include <atomic>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void  __libc_free(void*);
}

namespace
{
std::atomic<std::size_t> allocationCount{0};
std::atomic<std::size_t> releaseCount{0};
std::atomic<std::size_t> failCountdown{0};
std::atomic<bool>        failureFired{false};

bool shouldFail()
{
    std::size_t left = failCountdown.load(std::memory_order_relaxed);
    while (left != 0) {
        if (failCountdown.compare_exchange_weak(left, left - 1)) {
            if (left == 1) {
                failureFired = true;
                return true;
            }
            return false;
        }
    }
    return false;
}
} // namespace

// Replacing malloc in the executable replaces it for every shared object in the process,
// the dlopen()ed plugin included.
extern "C" void* malloc(std::size_t size)
{
    if (shouldFail()) {
        return nullptr;
    }
    void* p = __libc_malloc(size);
    if (p != nullptr) {
        ++allocationCount;
    }
    return p;
}

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    if (shouldFail()) {
        return nullptr;
    }
    void* p = __libc_calloc(count, size);
    if (p != nullptr) {
        ++allocationCount;
    }
    return p;
}

extern "C" void* realloc(void* old, std::size_t size)
{
    if (shouldFail()) {
        return nullptr;
    }
    void* p = __libc_realloc(old, size);
    if (p != nullptr && old == nullptr) {
        ++allocationCount;
    }
    return p;
}

extern "C" void free(void* p)
{
    if (p != nullptr) {
        ++releaseCount;
    }
    __libc_free(p);
}

namespace halvory::test
{

AllocationStats allocationStats()
{
    return {allocationCount.load(), releaseCount.load()};
}

void failAllocationAfter(std::size_t n)
{
    failureFired  = false;
    failCountdown = n;
}

bool allocationFailureFired()
{
    return failureFired.load();
}

} // namespace halvory::test
