/*
 * Loads the coefficients of the split's lanes and zeroes their running state, for SplitLanes::step
 * to run on.
 */
#include "cabinet/split_lanes.hpp"

namespace halvory
{

void SplitLanes::prepare(const Crossover& crossover, const Voicing& voicing) noexcept
{
    // Lanes 2 to 6, as split_lanes.hpp lists them.
    const FilterSection* const sections[5] = {&voicing.hornResonance, &voicing.horn1,
                                              &voicing.woofer, &voicing.horn2, &voicing.box};
    // The idle lane passes silence on: no input, no feed, no output.
    keep1 = keep2 = SplitVector{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    // Lanes 0 and 1 keep these zero mixes: step reads only their low-pass outputs.
    feed = feedX = outOf1 = outOf2 = outOfX = SplitVector{};
    for (int lane = 2; lane < 7; ++lane) {
        const FilterSection& section = *sections[lane - 2];
        setLane(lane, {section.keep1, section.feed, section.keep2, section.feedX},
                section.fromInput, section.fromBand, section.fromLow);
    }
    takeCrossover(crossover);
    clear();
}

void SplitLanes::clear() noexcept
{
    state1 = state2 = nextInput = laterInput = SplitVector{};
    allpassNewer = allpassOlder = 0.0f;
}

// Leaves the filter states alone, so the sound runs on through the change.
void SplitLanes::takeCrossover(const Crossover& crossover) noexcept
{
    setLane(0, crossover);
    setLane(1, crossover);
    // Lane 1 is already up to date; a leftover count would keep settled() false.
    secondSectionWait = 0;
}

} // namespace halvory
