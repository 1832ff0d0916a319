#include "cabinet/cabinet_engine.hpp"

#include "cabinet/cabinet_mix_kernels.hpp"
#include "cabinet/cabinet_split_kernels.hpp"
#include "cabinet/drive/drive_stage_kernels.hpp"
#include "core/portable_math.hpp"
#include "core/units.hpp"
#include "lanes/lane_sets.hpp"

#include <limits>
#include <stdexcept>

namespace halvory
{
namespace
{

constexpr float kMinimumTurnsPerSecond = 0.1f;
constexpr float kMaximumTurnsPerSecond = 10.0f;
constexpr float kMinimumSeconds        = 0.05f;
constexpr float kMaximumSeconds        = 20.0f;
// The motors' physics (motor_model.hpp). The air's share of the drag: the horn, two flares on
// a light rotor, turns more air for its inertia than the drum, a heavy cylinder.
constexpr double kHornAirShare = 0.6;
constexpr double kDrumAirShare = 0.4;
// The brake's and the bearings' friction, as the deceleration they give each rotor, friction
// torque over the rotor's inertia: with the air's drag, from fast at the default spin-down
// times the light horn comes to rest in about 2 s and the heavy drum in about 5 s.
constexpr double kHornBrakeFriction = 2.86; // turns per second per second
constexpr double kDrumBrakeFriction = 1.05;
// The wander of each rotor's speed: a bearing's eccentricity once a turn, and the belt's seam
// once a belt turn, the rotor's pulley circumference over the belt's length (the horn's 89 mm
// pulley on a 0.92 m belt, the drum's 160 mm one on a 1.36 m belt). Together 0.7 % of the
// horn's speed peak to peak and 0.8 % of the drum's.
constexpr double      kPulleyPi   = 3.141592653589793; // circumference over diameter
constexpr MotorWander kHornWander = {0.0015, 0.37, kPulleyPi * 0.089 / 0.92, 0.002};
constexpr MotorWander kDrumWander = {0.0025, 0.81, kPulleyPi * 0.16 / 1.36, 0.0015};
// Where the rotors stand at load, in turns from the front (midway between the microphones): on
// neither side's axis, and not alike at the two microphones, so that a cabinet braked from the
// start already sounds different at each.
constexpr double kHornStartTurns = 0.07;
constexpr double kDrumStartTurns = 0.29;
// Above every rate a host runs at; keeps the fade length and the dry storage small numbers.
constexpr float kMaximumRate = 4.0e6f;

// The horn: its mouth turns on a circle of 0.25 m, at the end of a horn about 0.3 m long from
// the driver on the axis. A bare mouth would beam its upper band as a piston's does near its
// axis, 1 - (ka sin t)^2 / 8, taken at the band's middle (about 3 kHz, ka = 2.75 for the 5 cm
// mouth) and carried round to the back as 1 / (1 + (ka)^2 (1 - cos t) / 4): a beam of 1.9. The
// deflector before the mouth turns part of the sound aside and spreads the highs over twice the
// solid angle within 3 dB of the axis, 2 pi (1 - cos t) with 1 - cos t = 0.41 / beam: the beam
// halves. Little leaks from its base. The mouth turns halfway up its compartment, whose top and
// bottom (the baffle under the horn's driver) stand 0.17 m above and below it.
constexpr RotorGeometry kHornGeometry = {0.25f, 0.3f, 0.95f, 0.1f, 0.0f, 0.17f};
static_assert(kHornGeometry.throat == Voicing::kHornLengthMetres, "the voicing's horn is this one");
// The drum: its scoop opens over about half its circumference, so the sound leaves as from a
// source 0.1 m out, which bends the pitch little; the baffle is small against the woofer's
// wavelengths, so it beams a little, evenly over its band, and much of the sound leaks round it.
// The woofer sits lower in the cabinet, 0.15 m farther from the microphones than the horn's
// driver, which puts its direct sound with the rotor on the axis as late as the horn's: the
// two bands meet in step at the crossover, as the cabinet's builders time them. The drum turns
// halfway between the baffle it hangs under and the cabinet's floor, 0.2 m from each.
constexpr RotorGeometry kDrumGeometry = {0.1f, 0.15f, 0.3f, 0.5f, 0.15f, 0.2f};

// A control in round-to-nearest, whatever the caller's mode: the value, pinned so that no
// arithmetic on it runs before the guard, to `forward`, which clamps it and sets it.
template <class Forward> inline void guarded(float x, Forward forward) noexcept
{
    const RoundToNearestGuard nearest;
    forward(RoundToNearestGuard::pinned(x));
}

double speedOf(float turnsPerSecond) noexcept
{
    return static_cast<double>(
        clamped(turnsPerSecond, kMinimumTurnsPerSecond, kMaximumTurnsPerSecond));
}

double secondsOf(float seconds) noexcept
{
    return static_cast<double>(clamped(seconds, kMinimumSeconds, kMaximumSeconds));
}

// A share of full level, 0 to 1, in decibels; 0 gives minus infinity, which gainOf takes as
// silence.
float decibelsOf(float gain) noexcept
{
    return gain > 0.0f ? 20.0f * portable::commonLogarithm(gain)
                       : -std::numeric_limits<float>::infinity();
}

// A level in decibels as the rotors' gain, the way Halvory maps its level (the bottom of the
// range is silence, not -60 dB), in plain operations.
float gainOf(float db) noexcept
{
    return (db <= -60.0f) ? 0.0f
           : (db > 12.0f) ? kMaxLevelGain
                          : portable::exponential(db * kNepersPerDecibel);
}

// One side's dry input, `latency` frames late: the chunk into the ring and the frames `latency`
// back out of it, each in at most two straight copies. The ring holds the latency and a chunk,
// so the frames read are never those just written.
void delayDry(std::vector<float>& buffer, std::uint64_t write, std::uint32_t latency,
              const float* input, float* dry, std::uint64_t n) noexcept
{
    float* const        ring   = buffer.data();
    const std::uint64_t length = buffer.size();
    const std::uint64_t read   = (write + length - latency) % length;
    const std::uint64_t toEnd  = length - write < n ? length - write : n;
    for (std::uint64_t i = 0; i < toEnd; ++i) {
        ring[write + i] = input[i];
    }
    for (std::uint64_t i = toEnd; i < n; ++i) {
        ring[i - toEnd] = input[i];
    }
    const std::uint64_t fromEnd = length - read < n ? length - read : n;
    for (std::uint64_t i = 0; i < fromEnd; ++i) {
        dry[i] = ring[read + i];
    }
    for (std::uint64_t i = fromEnd; i < n; ++i) {
        dry[i] = ring[i - fromEnd];
    }
}

// The chunk's input through the amplifier's tubes, and the dry input `latency` frames late for
// the bypass.
// A stereo input reaches the amplifier as a physical cabinet's input takes it, both sides
// mixed, at half each, so that a centred mono source comes out as through the mono input; its
// dry sound keeps its sides. Each side is admitted before the mix, so that a bad sample on one
// side silences only that side's share of the frame.
void takeInput(CabinetEngine& e, const DriveKernels& driveKernels, const float* const* inputs,
               std::uint64_t start, std::uint64_t n) noexcept
{
    CabinetEngine::Chunk& c    = e.chunk;
    const float* const    left = inputs[0] + start;
    if (e.stereoInput) {
        const float* const right = inputs[1] + start;
        for (std::uint64_t i = 0; i < n; ++i) {
            c.input[i] = 0.5f * (Crossover::admitted(left[i]) + Crossover::admitted(right[i]));
        }
        delayDry(e.dryBufferB, e.dryWriteIndex, e.latency, right, c.dryB, n);
    } else {
        for (std::uint64_t i = 0; i < n; ++i) {
            c.input[i] = left[i];
        }
    }
    delayDry(e.dryBuffer, e.dryWriteIndex, e.latency, left, c.dry, n);
    e.dryWriteIndex = (e.dryWriteIndex + n) % e.dryBuffer.size();
    e.drive.processChunk(driveKernels, c.input, static_cast<std::uint32_t>(n));
}

// A share of a sample. A share of 0 gives the zero that the product gives for a finite sample,
// so that a fade that has ended plays its end alone: the silent side's NaN or infinity does not
// come through, in whichever chunk the fade ended. A share of 1 gives the sample itself.
[[gnu::always_inline]] inline float shareOf(float share, float sample) noexcept
{
    return share == 0.0f ? __builtin_copysignf(0.0f, sample) : share * sample;
}

// The two rotors and the room's field summed, crossfaded with the dry input while the bypass
// moves; their sum alone, neither bypassed nor fading, is the mix kernel's
// (cabinet_mix_frames.hpp), which adds in the same order.
[[gnu::noinline]] void renderBlockMix(CabinetEngine& e, float* a, float* b,
                                      std::uint64_t n) noexcept
{
    const CabinetEngine::Chunk& c   = e.chunk;
    const std::uint32_t         end = e.fadeFrames;
    std::uint32_t               at  = e.fadePosition;
    if (at == 0 && !e.bypassed) {
        for (std::uint64_t i = 0; i < n; ++i) {
            a[i] = c.hornA[i] + c.drumA[i] + c.fieldA[i];
            b[i] = c.hornB[i] + c.drumB[i] + c.fieldB[i];
        }
        return;
    }
    const float* const dryB = e.stereoInput ? c.dryB : c.dry;
    if (at == end && e.bypassed) {
        for (std::uint64_t i = 0; i < n; ++i) {
            a[i] = c.dry[i];
            b[i] = dryB[i];
        }
        return;
    }
    const auto whole = static_cast<float>(end);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (e.bypassed) {
            at += (at < end) ? 1u : 0u;
        } else {
            at -= (at > 0) ? 1u : 0u;
        }
        // A true division, so that the ends are exactly 0 and 1 and the fade lands on the
        // dry or the wet signal itself.
        const float dryShare = static_cast<float>(at) / whole;
        const float wetShare = 1.0f - dryShare;
        a[i] =
            shareOf(wetShare, c.hornA[i] + c.drumA[i] + c.fieldA[i]) + shareOf(dryShare, c.dry[i]);
        b[i] =
            shareOf(wetShare, c.hornB[i] + c.drumB[i] + c.fieldB[i]) + shareOf(dryShare, dryB[i]);
    }
    e.fadePosition = at;
}

} // namespace

CabinetEngine::CabinetEngine()
    : horn(kHornGeometry, true), drum(kDrumGeometry, false), dryBuffer(latency + kChunkFrames, 0.0f)
{
    const RoundToNearestGuard nearest;
    hornMotor.setAirShare(kHornAirShare);
    drumMotor.setAirShare(kDrumAirShare);
    hornMotor.setBrakeFriction(kHornBrakeFriction);
    drumMotor.setBrakeFriction(kDrumBrakeFriction);
    hornMotor.setWander(kHornWander);
    drumMotor.setWander(kDrumWander);
    hornMotor.setStartTurns(kHornStartTurns);
    drumMotor.setStartTurns(kDrumStartTurns);
    // The two rotors turn in opposite directions, as the cabinet's horn and drum do.
    drumMotor.setMirrored(true);
    applyLevels();
}

void CabinetEngine::setEnabled(float x) noexcept
{
    guarded(x, [this](float v) { bypassed = !(v > 0.0f); });
}

void CabinetEngine::setFast(float x) noexcept
{
    guarded(x, [this](float v) {
        hornMotor.setFast(v > 0.0f);
        drumMotor.setFast(v > 0.0f);
    });
}

void CabinetEngine::setBrake(float x) noexcept
{
    guarded(x, [this](float v) {
        hornMotor.setBrake(v > 0.0f);
        drumMotor.setBrake(v > 0.0f);
    });
}

void CabinetEngine::setCrossover(float hz) noexcept
{
    guarded(hz, [this](float v) { crossover.setFrequency(v); });
}

void CabinetEngine::setHornSlow(float turnsPerSecond) noexcept
{
    guarded(turnsPerSecond, [this](float v) { hornMotor.setSlowTurnsPerSecond(speedOf(v)); });
}

void CabinetEngine::setHornFast(float turnsPerSecond) noexcept
{
    guarded(turnsPerSecond, [this](float v) { hornMotor.setFastTurnsPerSecond(speedOf(v)); });
}

void CabinetEngine::setHornSpinUp(float seconds) noexcept
{
    guarded(seconds, [this](float v) { hornMotor.setSpinUpSeconds(secondsOf(v)); });
}

void CabinetEngine::setHornSpinDown(float seconds) noexcept
{
    guarded(seconds, [this](float v) { hornMotor.setSpinDownSeconds(secondsOf(v)); });
}

void CabinetEngine::setDrumSlow(float turnsPerSecond) noexcept
{
    guarded(turnsPerSecond, [this](float v) { drumMotor.setSlowTurnsPerSecond(speedOf(v)); });
}

void CabinetEngine::setDrumFast(float turnsPerSecond) noexcept
{
    guarded(turnsPerSecond, [this](float v) { drumMotor.setFastTurnsPerSecond(speedOf(v)); });
}

void CabinetEngine::setDrumSpinUp(float seconds) noexcept
{
    guarded(seconds, [this](float v) { drumMotor.setSpinUpSeconds(secondsOf(v)); });
}

void CabinetEngine::setDrumSpinDown(float seconds) noexcept
{
    guarded(seconds, [this](float v) { drumMotor.setSpinDownSeconds(secondsOf(v)); });
}

void CabinetEngine::setHornDepth(float x) noexcept
{
    guarded(x, [this](float v) { horn.setDepth(v); });
}

void CabinetEngine::setHornDoppler(float x) noexcept
{
    guarded(x, [this](float v) { horn.setDoppler(v); });
}

void CabinetEngine::setDrumDepth(float x) noexcept
{
    guarded(x, [this](float v) { drum.setDepth(v); });
}

void CabinetEngine::setDrumDoppler(float x) noexcept
{
    guarded(x, [this](float v) { drum.setDoppler(v); });
}

// A control both rotors take alike.
void CabinetEngine::setOnBothRotors(void (RotorPaths::*setter)(float) noexcept, float x) noexcept
{
    guarded(x, [this, setter](float v) {
        (horn.*setter)(v);
        (drum.*setter)(v);
    });
}

void CabinetEngine::setMicAngle(float degrees) noexcept
{
    setOnBothRotors(&RotorPaths::setMicAngle, degrees);
}

void CabinetEngine::setMicDistance(float metres) noexcept
{
    setOnBothRotors(&RotorPaths::setDistance, metres);
}

void CabinetEngine::setRoom(float x) noexcept
{
    setOnBothRotors(&RotorPaths::setRoom, x);
}

void CabinetEngine::setCrosstalk(float x) noexcept
{
    setOnBothRotors(&RotorPaths::setCrosstalk, x);
}

void CabinetEngine::setBalance(float x) noexcept
{
    guarded(x, [this](float v) {
        balance = clamped(v, -1.0f, 1.0f);
        applyLevels();
    });
}

void CabinetEngine::setLevel(float db) noexcept
{
    guarded(db, [this](float v) {
        levelDb = clamped(v, -60.0f, 12.0f);
        applyLevels();
    });
}

void CabinetEngine::setDrive(float db) noexcept
{
    drive.setDrive(db);
}

void CabinetEngine::setCharacter(float x) noexcept
{
    drive.setCharacter(x);
}

void CabinetEngine::applyLevels() noexcept
{
    // The balance only ever lowers one rotor, so at 0 both play at the output level. The
    // rotors' level smoothers glide both changes.
    const float hornShare = balance < 0.0f ? 1.0f + balance : 1.0f;
    const float drumShare = balance > 0.0f ? 1.0f - balance : 1.0f;
    horn.setLevelGain(gainOf(levelDb + decibelsOf(hornShare)));
    drum.setLevelGain(gainOf(levelDb + decibelsOf(drumShare)));
}

bool CabinetEngine::supportsSampleRate(float rate) noexcept
{
    const RoundToNearestGuard nearest;
    rate = RoundToNearestGuard::pinned(rate);
    return rate > 0.0f && rate <= kMaximumRate; // false for NaN
}

void CabinetEngine::prepare(float rate)
{
    if (!supportsSampleRate(rate)) {
        throw std::invalid_argument("unsupported sample rate");
    }
    const RoundToNearestGuard nearest;
    rate = RoundToNearestGuard::pinned(rate);
    // What ParameterSmoother::configure gives, in plain operations.
    const float smootherCoefficient = portable::exponential(-1000.0f / (rate * kSmoothingMs));
    horn.prepare(rate, smootherCoefficient);
    drum.prepare(rate, smootherCoefficient);
    field.prepare(rate);
    drive.prepare(rate);
    // The tubes' filters, then the horn's direct path with its mouth on the axis.
    latency = drive.latencyFrames() + RotorPaths::kLeadFrames +
              static_cast<std::uint32_t>(
                  portable::ceiling(kHornGeometry.throat * (rate / kSpeedOfSound)));
    dryBuffer.assign(static_cast<std::size_t>(latency) + kChunkFrames, 0.0f);
    dryBufferB.assign(stereoInput ? dryBuffer.size() : 0u, 0.0f);
    const auto frames = static_cast<std::uint32_t>(
        portable::roundedToWhole(static_cast<double>(rate * (kFadeMs * 0.001f))));
    fadeFrames = frames > 0u ? frames : 1u;
    crossover.prepare(rate);
    voicing.prepare(rate);
    splitLanes.prepare(crossover, voicing);
    hornMotor.prepare(static_cast<double>(rate));
    drumMotor.prepare(static_cast<double>(rate));
    reset();
}

void CabinetEngine::reset() noexcept
{
    const RoundToNearestGuard nearest;
    drive.reset();
    crossover.landGlide();
    voicing.reset();
    splitLanes.takeCrossover(crossover);
    splitLanes.clear();
    hornMotor.reset();
    drumMotor.reset();
    horn.reset();
    drum.reset();
    field.reset();
    for (std::vector<float>* ring : {&dryBuffer, &dryBufferB}) {
        for (float& sample : *ring) {
            sample = 0.0f;
        }
    }
    dryWriteIndex = 0;
    fadePosition  = bypassed ? fadeFrames : 0u;
}

void CabinetEngine::landGlides() noexcept
{
    const RoundToNearestGuard nearest;
    drive.landGlides();
    crossover.landGlide();
    splitLanes.takeCrossover(crossover);
    hornMotor.landGlide();
    drumMotor.landGlide();
    horn.landGlides();
    drum.landGlides();
    fadePosition = bypassed ? fadeFrames : 0u;
}

std::uint32_t CabinetEngine::latencyFrames() const noexcept
{
    return latency;
}

void CabinetEngine::processOn(ArithmeticPath path, const float* const* inputs,
                              float* const outputs[2], std::uint64_t frameCount) noexcept
{
    const RoundToNearestGuard nearest;
    const SplitKernels&       splitKernels = kernelsFor(path, kSplitKernels);
    const DriveKernels&       driveKernels = kernelsFor(path, kDriveKernels);
    const MixKernels&         mixKernels   = kernelsFor(path, kMixKernels);
    for (std::uint64_t start = 0; start < frameCount; start += kChunkFrames) {
        const std::uint64_t left   = frameCount - start;
        const std::uint64_t n      = left < kChunkFrames ? left : kChunkFrames;
        const bool          steady = hornMotor.steadyForwards() && drumMotor.steadyForwards();
        takeInput(*this, driveKernels, inputs, start, n);
        const bool settled = crossover.settled() && splitLanes.settled();
        splitKernels.turning[steady ? 1 : 0][settled ? 0 : 1](*this, chunk.input, chunk,
                                                              horn.firstGridFrame(), n);
        if (!steady) {
            MotorModel::renderBlocks(hornMotor, chunk.hornPosition, drumMotor, chunk.drumPosition,
                                     n);
        }
        const auto frames = static_cast<std::uint32_t>(n);
        RotorPaths::placeBoth(path, horn, {chunk.hornBand, chunk.hornUpper, chunk.hornPosition},
                              drum, {chunk.drumBand, nullptr, chunk.drumPosition}, frames);
        const RotorPaths::Radiated hornSound = horn.radiated(), drumSound = drum.radiated();
        // The room control is both rotors' alike.
        const float* const hornRoom = horn.roomPerFrame();
        const float* const roomAt   = hornRoom != nullptr ? hornRoom : drum.roomPerFrame();
        field.render(path,
                     {hornSound.band, hornSound.upper, drumSound.band, hornSound.bandShare,
                      hornSound.upperShare, drumSound.bandShare},
                     {horn.room.target, horn.level.target, drum.level.target, roomAt,
                      horn.levelPerFrame(), drum.levelPerFrame()},
                     chunk.fieldA, chunk.fieldB, frames);
        horn.render(path, chunk.hornA, chunk.hornB, frames);
        drum.render(path, chunk.drumA, chunk.drumB, frames);
        if (fadePosition == 0 && !bypassed) {
            mixKernels.sum(
                {chunk.hornA, chunk.hornB, chunk.drumA, chunk.drumB, chunk.fieldA, chunk.fieldB},
                outputs[0] + start, outputs[1] + start, n);
        } else {
            renderBlockMix(*this, outputs[0] + start, outputs[1] + start, n);
        }
    }
}

} // namespace halvory
