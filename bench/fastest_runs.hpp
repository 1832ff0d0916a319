#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace halvory::bench
{

// A console reporter that also keeps each variant's ns per frame for a table printed at the end,
// by the deriving reporter's Finalize. With repetitions it keeps the fastest run of each: the
// one least disturbed by the rest of a shared machine, taken alike for every variant.
class FastestRunReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) {
                continue;
            }
            const double ns   = 1e9 / run.counters.at("items_per_second");
            const auto   name = run.run_name.str();
            const auto   it   = nsPerFrame.find(name);
            nsPerFrame[name]  = it == nsPerFrame.end() ? ns : std::min(it->second, ns);
        }
    }

protected:
    std::map<std::string, double> nsPerFrame; // by run name, "variant/case/block"
};

} // namespace halvory::bench
