#pragma once

#include "cabinet/crossover.hpp"
#include "cabinet/motor_model.hpp"
#include "cabinet/split_lanes.hpp"
#include "cabinet/voicing.hpp"

#include <cstdint>

namespace halvory
{

// The frames the cabinet takes at once, so that its bands and positions fit in the engine itself
// and `process` needs no storage of its own. Each of its parts takes a whole chunk in one call
// (cabinet_engine.hpp checks).
inline constexpr std::uint32_t kCabinetChunkFrames = 256;

// What the cabinet's split reads and moves (cabinet_split_frames.hpp): the amplifier's
// high-pass and the horn mouth's (the voicing), the crossover's glide, the seven sections' lanes,
// and the two motors, which the split steps in its own loop while they turn steadily.
// CabinetEngine adds the rest of the cabinet; the split's kernels see this alone.
struct CabinetSplitState
{
    Crossover  crossover; // its frequency and glide; its sections run in splitLanes
    Voicing    voicing;
    SplitLanes splitLanes;
    MotorModel hornMotor;
    MotorModel drumMotor;
};

// What the split gives one chunk: each rotor's band, the horn's upper band, and the rotors'
// positions at the frames where they read them.
struct SplitBands
{
    float hornBand[kCabinetChunkFrames];
    float hornUpper[kCabinetChunkFrames];
    float drumBand[kCabinetChunkFrames];
    float hornPosition[kCabinetChunkFrames];
    float drumPosition[kCabinetChunkFrames];
};

} // namespace halvory
