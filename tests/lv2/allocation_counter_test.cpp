// The counter that proves the real-time callbacks allocate nothing must see every way to
// allocate, or a callback could allocate unseen.

#include "support/allocation_counter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>
#include <new>

using halvory::test::AllocationWatch;

namespace
{

// Runs each allocation function through a small wrapper and checks that AllocationWatch counts
// exactly one allocation, then nothing outstanding after the release. The table pairs each wrapper
// with the function that must free its memory.
void* withMalloc()
{
    return std::malloc(24);
}
void* withCalloc()
{
    return std::calloc(3, 8);
}
void* withRealloc()
{
    return std::realloc(nullptr, 24);
}
void* withAlignedAlloc()
{
    // The size is a multiple of the alignment, as aligned_alloc traditionally requires.
    return std::aligned_alloc(64, 128);
}
void* withMemalign()
{
    return memalign(64, 100);
}
void* withPosixMemalign()
{
    void* p = nullptr;
    // Failure is reported by the return value, so p is used only on 0.
    return posix_memalign(&p, 64, 100) == 0 ? p : nullptr;
}
void* withAlignedNew()
{
    return ::operator new (100, std::align_val_t{64});
}
// Memory from aligned new must go back through the delete with the same alignment, not through
// free.
void alignedDelete(void* p)
{
    ::operator delete (p, std::align_val_t{64});
}

} // namespace

TEST(AllocationCounter, SeesEveryAllocationFunction)
{
    struct Case
    {
        const char* name;
        void* (*allocate)();
        void (*release)(void*);
    };
    const Case cases[] = {
        {"malloc",         withMalloc,        std::free    },
        {"calloc",         withCalloc,        std::free    },
        {"realloc(null)",  withRealloc,       std::free    },
        {"aligned_alloc",  withAlignedAlloc,  std::free    },
        {"memalign",       withMemalign,      std::free    },
        {"posix_memalign", withPosixMemalign, std::free    },
        {"aligned new",    withAlignedNew,    alignedDelete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AllocationWatch watch;
        // Volatile keeps the compiler from removing the allocation as unused.
        void* volatile p = c.allocate();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(watch.allocations(), 1u);
        c.release(p);
        EXPECT_EQ(watch.outstanding(), 0);
    }
}
