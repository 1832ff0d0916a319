#pragma once

#include "support/allocation_counter.hpp"

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <cstddef>

namespace halvory::test
{

// Fails each allocation of instantiate() in turn, the first, then the second, until one
// instantiate() makes them all: every failure must give null and leave nothing allocated, and
// the whole one must clean up without a leak. Returns how many allocations could be failed.
inline int failEachAllocationOfInstantiate(const LV2_Descriptor* d, double rate = 48000.0)
{
    int failures = 0;
    for (std::size_t n = 1; n < 50; ++n) {
        SCOPED_TRACE(n);
        AllocationWatch watch;
        failAllocationAfter(n);
        LV2_Handle handle = d->instantiate(d, rate, "/", nullptr);
        const bool fired  = allocationFailureFired();
        failAllocationAfter(0);
        if (!fired) {
            EXPECT_NE(handle, nullptr);
            if (handle != nullptr) {
                d->cleanup(handle);
            }
            EXPECT_EQ(watch.outstanding(), 0);
            break;
        }
        ++failures;
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(watch.outstanding(), 0);
    }
    return failures;
}

} // namespace halvory::test
