#pragma once

// The ways of keeping the amplifier's curve from aliasing that were tried, beside the one it
// ships (DriveStage: four times the rate), for the drive's benchmark to measure against it.
// Each runs on the stage's own controls, glides and streams; only the chain differs.

#include "cabinet/drive/drive_stage.hpp"

#include <cstdint>
#include <memory>

namespace halvory::bench
{

enum class DriveMethod : std::uint8_t
{
    fourTimes,               // the stage's own
    fourTimesAntiderivative, // first-order antiderivative curve at four times the rate
    twoTimes,
    twoTimesAntiderivative,
    antiderivative, // at the rate itself
};

class DriveVariant
{
public:
    DriveVariant(float rate, DriveMethod how);

    void setDrive(float db) noexcept;
    void setCharacter(float x) noexcept;
    void landGlides() noexcept { stage->landGlides(); }
    // The delay of the sound in whole frames. The antiderivative methods add half a sample of
    // their curve's rate, which this leaves out.
    std::uint32_t latencyFrames() const noexcept;

    // In place, under the caller's flush-to-zero; any number of frames, on the preferred path.
    void process(float* samples, std::uint32_t frames) noexcept;

private:
    void takeSilence() noexcept;

    std::unique_ptr<DriveStage> stage; // its streams are a few tens of kilobytes
    DriveMethod                 method;
};

} // namespace halvory::bench
