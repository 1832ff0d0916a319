/*
 * Counts the heap allocations and releases of the whole process and can make a chosen allocation
 * fail. Under a sanitizer it counts through hooks; otherwise it replaces the malloc family and
 * forwards to the C library's own entry points. Each replacement asks shouldFail() first and
 * counts only what succeeded. failAllocationAfter() arms one failure, and after it has fired
 * allocations succeed again.
 */
#include "allocation_counter.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HALVORY_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HALVORY_SANITIZED_ALLOCATOR 1
#endif
#endif

namespace
{
std::atomic<std::size_t> allocationCount{0};
std::atomic<std::size_t> releaseCount{0};
// 0 means no failure is armed; n makes the nth allocation from now fail.
std::atomic<std::size_t> failCountdown{0};
std::atomic<bool>        failureFired{false};
} // namespace

#if defined(HALVORY_SANITIZED_ALLOCATOR)

// A sanitizer owns malloc: count through its hooks instead. Failures cannot be injected.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*,
                                                                              std::size_t),
                                                         void (*onRelease)(const volatile void*));

namespace
{
void countAllocation(const volatile void*, std::size_t)
{
    ++allocationCount;
}
void countRelease(const volatile void*)
{
    ++releaseCount;
}
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(countAllocation, countRelease);
} // namespace

namespace halvory::test
{
bool allocationFailuresCanBeInjected()
{
    // The installer returns a count or 0, not a negative number, so the answer here is false.
    return hooksInstalled < 0;
}
} // namespace halvory::test

#else

extern "C" {
// The replacements must call these names, as calling malloc from within malloc would recurse
// without end.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void  __libc_free(void*);
}

namespace
{
// Armed with 3, two calls return false and leave 2 and 1; the third takes it to 0 and returns
// true.
bool shouldFail()
{
    std::size_t left = failCountdown.load(std::memory_order_relaxed);
    while (left != 0) {
        // If another thread changed the countdown, this reloads `left` and tries again, so no two
        // calls take the same step.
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
    // On an injected failure the old block stays valid, as realloc promises.
    if (shouldFail()) {
        return nullptr;
    }
    void* p = __libc_realloc(old, size);
    // Resizing keeps one live block, so only a call without an old block counts.
    if (p != nullptr && old == nullptr) {
        ++allocationCount;
    }
    return p;
}

// The aligned allocations (aligned operator new uses aligned_alloc) do not go through malloc.
namespace
{
void* countedAligned(std::size_t alignment, std::size_t size)
{
    if (shouldFail()) {
        return nullptr;
    }
    void* p = __libc_memalign(alignment, size);
    if (p != nullptr) {
        ++allocationCount;
    }
    return p;
}
} // namespace

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return countedAligned(alignment, size);
}

extern "C" void* memalign(std::size_t alignment, std::size_t size)
{
    return countedAligned(alignment, size);
}

extern "C" int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    // 16 passes; 24 fails, as 24 & 23 is 16. A rejected alignment uses up no step of the
    // countdown.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* p = countedAligned(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *result = p;
    return 0;
}

extern "C" void free(void* p)
{
    // Releasing null frees nothing and would upset the balance.
    if (p != nullptr) {
        ++releaseCount;
    }
    __libc_free(p);
}

namespace halvory::test
{
bool allocationFailuresCanBeInjected()
{
    return true;
}
} // namespace halvory::test

#endif

namespace halvory::test
{

AllocationStats allocationStats()
{
    return {allocationCount.load(), releaseCount.load()};
}

void failAllocationAfter(std::size_t n)
{
    // Cleared before arming, so a failure on another thread cannot be wiped out.
    failureFired  = false;
    failCountdown = n;
}

bool allocationFailureFired()
{
    return failureFired.load();
}

} // namespace halvory::test
