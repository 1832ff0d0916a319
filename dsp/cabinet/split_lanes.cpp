#include "cabinet/split_lanes.hpp"

namespace halvory
{

void SplitLanes::prepare(const Crossover& crossover, const Voicing& voicing) noexcept
{
    const FilterSection* const sections[3] = {&voicing.horn1, &voicing.horn2, &voicing.woofer};
    // The idle lanes pass silence on: no input, no feed.
    keep1 = keep2 = SplitVector{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    feed = feedX = SplitVector{};
    for (int lane = 2; lane < 5; ++lane) {
        keep1[lane] = sections[lane - 2]->keep1;
        feed[lane]  = sections[lane - 2]->feed;
        keep2[lane] = sections[lane - 2]->keep2;
        feedX[lane] = sections[lane - 2]->feedX;
    }
    takeCrossover(crossover);
    clear();
}

void SplitLanes::clear() noexcept
{
    state1 = state2 = nextInput = laterInput = SplitVector{};
    allpassNewer = allpassOlder = 0.0f;
}

void SplitLanes::takeCrossover(const Crossover& crossover) noexcept
{
    setLane(0, crossover);
    setLane(1, crossover);
    secondSectionWait = 0;
}

} // namespace halvory
