#pragma once

#include "cabinet/cabinet_split_state.hpp"
#include "cabinet/drive/drive_stage.hpp"
#include "cabinet/room_field.hpp"
#include "cabinet/rotor/rotor_paths.hpp"
#include "core/arithmetic_path.hpp"

#include <cstdint>
#include <vector>

namespace halvory
{

// A whole rotary cabinet: the input splits at a crossover, the highs go to the horn and the
// lows to the drum, each turned by its own motor and heard by the two microphones along the
// paths that the cabinet's geometry gives (rotor/rotor_paths.hpp), and in the room's diffuse
// field of what both radiate (room_field.hpp); the two microphone pairs and the field are
// summed. Before the split the amplifier (drive/drive_stage.hpp) drives its tubes; the voicing
// (voicing.hpp) gives the input the amplifier's band and each rotor's band its speaker's. A
// bypass fades to the dry input, delayed by the latency: the amplifier's filters and the horn's
// direct path with its mouth on the axis.
//
// The cabinet's bits are its own: every member function computes in round-to-nearest whatever
// the caller's rounding mode, and in plain operations rather than libm
// (core/portable_math.hpp), so the same settings give the same bits on every platform.
struct CabinetEngine : CabinetSplitState
{
    static constexpr std::uint64_t kChunkFrames = kCabinetChunkFrames;
    static_assert(kChunkFrames <= RotorPaths::kChunkFrames &&
                      kChunkFrames <= DriveStage::kChunkFrames,
                  "each part takes a whole chunk in one call");
    static constexpr float kFadeMs = 20.0f; // the bypass crossfade

    DriveStage         drive; // the amplifier's tubes, first
    RotorPaths         horn;
    RotorPaths         drum;
    RoomField          field;
    std::uint32_t      latency     = 65;
    bool               stereoInput = false; // two inputs, mixed (StereoInCabinetEngine)
    std::vector<float> dryBuffer;  // a ring of the input, for the bypass: the latency and a chunk
    std::vector<float> dryBufferB; // the right input's, with a stereo input
    std::uint64_t      dryWriteIndex = 0;
    float              levelDb       = 0.0f;
    float              balance       = 0.0f; // -1 drum only, 0 both in full, 1 horn only
    // Bypass: the mix runs from 0 (wet) to fadeFrames (dry) one frame at a time.
    std::uint32_t fadeFrames   = 960;
    std::uint32_t fadePosition = 0;
    bool          bypassed     = false;

    // Per chunk: what the split writes (SplitBands) and the rotors read, then the rotors'
    // outputs.
    struct Chunk : SplitBands
    {
        float input[kChunkFrames]; // what reaches the amplifier
        float dry[kChunkFrames];
        float dryB[kChunkFrames]; // the right side's, with a stereo input
        float hornA[kChunkFrames + RotorPaths::kPadFrames];
        float hornB[kChunkFrames + RotorPaths::kPadFrames];
        float drumA[kChunkFrames + RotorPaths::kPadFrames];
        float drumB[kChunkFrames + RotorPaths::kPadFrames];
        float fieldA[kChunkFrames]; // the room's
        float fieldB[kChunkFrames];
    };
    Chunk chunk{};

    CabinetEngine();

    // Controls in their own units: Hz, turns per second, seconds, degrees, metres, dB; depths,
    // dopplers and the room as shares. Toggles are on above 0.
    void setEnabled(float x) noexcept;
    void setFast(float x) noexcept;
    void setBrake(float x) noexcept;
    void setCrossover(float hz) noexcept;
    void setHornSlow(float turnsPerSecond) noexcept;
    void setHornFast(float turnsPerSecond) noexcept;
    void setHornSpinUp(float seconds) noexcept;
    void setHornSpinDown(float seconds) noexcept;
    void setDrumSlow(float turnsPerSecond) noexcept;
    void setDrumFast(float turnsPerSecond) noexcept;
    void setDrumSpinUp(float seconds) noexcept;
    void setDrumSpinDown(float seconds) noexcept;
    void setHornDepth(float x) noexcept;
    void setHornDoppler(float x) noexcept;
    void setDrumDepth(float x) noexcept;
    void setDrumDoppler(float x) noexcept;
    void setMicDistance(float metres) noexcept;
    void setRoom(float x) noexcept;
    void setMicAngle(float degrees) noexcept;
    void setCrosstalk(float x) noexcept;
    void setBalance(float x) noexcept;
    void setLevel(float db) noexcept;
    void setDrive(float db) noexcept;
    void setCharacter(float x) noexcept;

    static bool supportsSampleRate(float rate) noexcept;
    // Fits the cabinet to a rate and clears it. Allocates; throws std::invalid_argument for a
    // rate that supportsSampleRate refuses, and std::bad_alloc.
    void prepare(float rate);
    // Silence, the rotors at their start positions, and every glide on its target: the speeds,
    // the bypass and every smoother.
    void reset() noexcept;
    // Every glide on its target, as in reset, but the sound carries on: the filters' and delay
    // lines' state and the rotors' positions stay. Takes no library function, for run().
    void landGlides() noexcept;
    // The delay of the wet and the dry sound alike, in frames.
    std::uint32_t latencyFrames() const noexcept;

    // inputs[0] the mono input, or inputs[0] and [1] the left and right ones with a stereo input;
    // outputs[0] and outputs[1] the two microphones, on `path` (one this CPU cannot run is
    // replaced by the preferred one). Runs under flush-to-zero (the caller's guard). The input
    // may be one of the outputs.
    void processOn(ArithmeticPath path, const float* const* inputs, float* const outputs[2],
                   std::uint64_t frameCount) noexcept;

private:
    void applyLevels() noexcept;
    void setOnBothRotors(void (RotorPaths::*setter)(float) noexcept, float x) noexcept;
};

// The cabinet with a stereo input, as a software organ plays on a stereo track: the two sides
// mixed to the amplifier's one input; bypassed, each side comes out on its microphone.
struct StereoInCabinetEngine : CabinetEngine
{
    StereoInCabinetEngine() { stereoInput = true; }
};

} // namespace halvory
