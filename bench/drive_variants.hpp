#pragma once

// The ways of keeping the amplifier's tubes from aliasing that were tried, beside the one it
// ships (DriveStage: four times the rate, the pair's curve through its antiderivative), for the
// drive's benchmark to measure against it. Each runs on the stage's own controls, glides,
// supply and streams; only the chain differs.

#include "cabinet/drive/drive_stage.hpp"

#include <cstdint>
#include <memory>

namespace halvory::bench
{

enum class DriveMethod : std::uint8_t
{
    fourTimes,        // the stage's own
    fourTimesSampled, // the pair's curve sampled as it is, at four times the rate
};

class DriveVariant
{
public:
    DriveVariant(float rate, DriveMethod how);

    void setDrive(float db) noexcept;
    void setCharacter(float x) noexcept;
    void landGlides() noexcept { stage->landGlides(); }
    // The delay of the sound in whole frames. The sampled curve delays by half a sample of four
    // times the rate less than the stage's antiderivative, which this leaves out.
    std::uint32_t latencyFrames() const noexcept;

    // In place, under the caller's flush-to-zero; any number of frames, on the preferred path.
    void process(float* samples, std::uint32_t frames) noexcept;

private:
    std::unique_ptr<DriveStage> stage; // its streams are a few tens of kilobytes
    DriveMethod                 method;
};

} // namespace halvory::bench
