#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace halvory::test
{

// A figure into the test's XML record and one line of the log, beside the bound it is held to
// (if any), so that a run shows how far each measurement is from its bound.
inline void report(const std::string& key, double value, const std::string& bound)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    testing::Test::RecordProperty(key, text);
    std::cout << "[ measured ] " << key << " = " << text
              << (bound.empty() ? "" : "  (" + bound + ")") << "\n";
}

} // namespace halvory::test
