#include "cabinet/rotor/rotor_paths.hpp"

#include "cabinet/rotor/rotor_paths_kernels.hpp"
#include "core/portable_math.hpp"
#include "core/units.hpp"

#include <cstdint>
#include <cstring>

namespace halvory
{
namespace
{

void copyGridPoint(RotorPaths::Grid& g, std::uint32_t from, std::uint32_t to) noexcept
{
    for (int mic = 0; mic < 2; ++mic) {
        for (int path = 0; path < RotorPaths::kPaths; ++path) {
            g.delay[mic][path][to] = g.delay[mic][path][from];
            g.band[mic][path][to]  = g.band[mic][path][from];
            g.upper[mic][path][to] = g.upper[mic][path][from];
        }
        for (int path = 0; path < RotorPaths::kLowerPaths; ++path) {
            g.lowerDelay[mic][path][to] = g.lowerDelay[mic][path][from];
            g.lower[mic][path][to]      = g.lower[mic][path][from];
        }
    }
    g.self[to]  = g.self[from];
    g.other[to] = g.other[from];
}

// Points `from` and `from` + 1 of a row of the grid to 0 and 1 as one eight-byte move, both
// read before either is written.
void movePair(float* row, std::uint32_t from) noexcept
{
    std::uint64_t pair = 0;
    std::memcpy(&pair, row + from, sizeof pair);
    std::memcpy(row, &pair, sizeof pair);
}

void moveGridPoints(RotorPaths::Grid& g, std::uint32_t from) noexcept
{
    for (int mic = 0; mic < 2; ++mic) {
        for (int path = 0; path < RotorPaths::kPaths; ++path) {
            movePair(g.delay[mic][path], from);
            movePair(g.band[mic][path], from);
            movePair(g.upper[mic][path], from);
        }
        for (int path = 0; path < RotorPaths::kLowerPaths; ++path) {
            movePair(g.lowerDelay[mic][path], from);
            movePair(g.lower[mic][path], from);
        }
    }
    movePair(g.self, from);
    movePair(g.other, from);
}

} // namespace

RotorPaths::RotorPaths(const RotorGeometry& shape, bool beamsUpperBand)
{
    geometry         = shape;
    twoBands         = beamsUpperBand;
    distance.target  = 0.5f;
    micAngle.target  = 90.0f;
    crosstalk.target = 0.0f;
    room.target      = 0.7f;
    depth.target     = 1.0f;
    doppler.target   = 1.0f;
    level.target     = 1.0f;
    prepare(48000.0f, kSmoothingCoefficientAt48kHz);
}

void RotorPaths::setDistance(float metres) noexcept
{
    distance.target = clamped(metres, kMinimumDistance, kMaximumDistance);
}

void RotorPaths::setMicAngle(float degrees) noexcept
{
    micAngle.target = clamped(degrees, 0.0f, 180.0f);
}

void RotorPaths::setCrosstalk(float x) noexcept
{
    crosstalk.target = clamped(x, 0.0f, 1.0f);
}

void RotorPaths::setRoom(float x) noexcept
{
    room.target = clamped(x, 0.0f, 1.0f);
}

void RotorPaths::setDepth(float x) noexcept
{
    depth.target = clamped(x, 0.0f, 1.0f);
}

void RotorPaths::setDoppler(float x) noexcept
{
    doppler.target = clamped(x, 0.0f, 1.0f);
}

void RotorPaths::setLevelGain(float linearGain) noexcept
{
    level.target = clamped(linearGain, 0.0f, kMaxLevelGain);
}

float RotorPaths::longestDelayFrames(const RotorGeometry& shape, float rate) noexcept
{
    // An image is at most its offset and the radius farther from a microphone than the axis is:
    // the wall's by twice its distance, the compartment's by twice its height.
    const float offsets[] = {2.0f * kRearWallMetres, 2.0f * shape.boxHeight};
    float       farthest  = 0.0f;
    for (const float offset : offsets) {
        farthest = offset > farthest ? offset : farthest;
    }
    const float metres = shape.setBack + shape.throat + farthest + shape.radius;
    return static_cast<float>(kLeadFrames) + metres * (rate / kSpeedOfSound);
}

void RotorPaths::prepare(float rate, float smootherCoefficient)
{
    // The mean over the directions round the source of 1 / (1 + beam (1 - cos t)),
    // 1 / sqrt(1 + 2 beam): the root by Newton's steps from 1 + beam, above it, in plain
    // operations.
    const float square = 1.0f + 2.0f * geometry.beam;
    float       root   = 1.0f + geometry.beam;
    for (int step = 0; step < 16; ++step) {
        root = 0.5f * (root + square / root);
    }
    beamMean       = 1.0f / root;
    sampleRate     = rate;
    framesPerMetre = rate / kSpeedOfSound;
    leakageFrames  = kLeadFrames + static_cast<std::uint32_t>(portable::roundedToWhole(
                                       static_cast<double>(geometry.setBack * framesPerMetre)));
    radiatedLagFrames =
        kLeadFrames + static_cast<std::uint32_t>(portable::roundedToWhole(static_cast<double>(
                          (geometry.setBack + geometry.throat) * framesPerMetre)));
    // A read takes the two slots before its whole delay, and rounding may add a frame.
    historyFrames =
        static_cast<std::uint32_t>(portable::ceiling(longestDelayFrames(geometry, rate))) + 4u;
    const std::uint32_t length = historyFrames + kLineChunks * kChunkFrames + kLinePadFrames;
    bandLine.assign(length, 0.0f);
    upperLine.assign(twoBands ? length : 1u, 0.0f);
    lowerLine.assign(twoBands ? length : 1u, 0.0f);
    for (ParameterSmoother* s :
         {&distance, &micAngle, &crosstalk, &room, &depth, &doppler, &level}) {
        s->sampleRate  = rate;
        s->timeMs      = kSmoothingMs;
        s->coefficient = smootherCoefficient;
    }
    reset();
}

void RotorPaths::reset() noexcept
{
    gridPhase    = 0;
    placedPoints = 0;
    gridPosition = 0.0f; // the motors' start
    lineStart    = 0;
    for (float& x : bandLine) {
        x = 0.0f;
    }
    for (std::vector<float>* line : {&upperLine, &lowerLine}) {
        for (float& x : *line) {
            x = 0.0f;
        }
    }
    landGlides();
}

void RotorPaths::landGlides() noexcept
{
    for (ParameterSmoother* s :
         {&distance, &micAngle, &crosstalk, &room, &depth, &doppler, &level}) {
        s->snap();
    }
    placeGridAtTargets(preferredArithmeticPath());
}

void RotorPaths::setGridInput(std::uint32_t slot, float position, const Controls& c) noexcept
{
    gridInputs.position[slot]  = position;
    gridInputs.distance[slot]  = c.distance;
    gridInputs.halfAngle[slot] = c.halfAngle;
    gridInputs.crosstalk[slot] = c.crosstalk;
    gridInputs.room[slot]      = c.room;
    gridInputs.depth[slot]     = c.depth;
    gridInputs.doppler[slot]   = c.doppler;
    gridInputs.level[slot]     = c.level;
}

void RotorPaths::placeGridAtTargets(ArithmeticPath path) noexcept
{
    // Every slot, not the first alone: the kernel computes whole vectors, and the lanes past the
    // last point take what their slots hold. A real point keeps them finite (zeros put the
    // microphones on the source, and 0 / 0 traps where the host unmasks exceptions); place()
    // overwrites slots with real points only, so this costs the blocks nothing.
    const Controls c = targets();
    for (std::uint32_t j = 0; j < kGridCapacity; ++j) {
        setGridInput(j, gridPosition, c);
    }
    kernelsFor(path, kRotorKernels).place[twoBands ? 1 : 0](*this, 1);
    copyGridPoint(grid, 2, 0);
    copyGridPoint(grid, 2, 1);
}

bool RotorPaths::gliding() const noexcept
{
    return !(distance.settled() && micAngle.settled() && crosstalk.settled() && room.settled() &&
             depth.settled() && doppler.settled() && level.settled());
}

RotorPaths::Controls RotorPaths::targets() const noexcept
{
    return {distance.target,  micAngle.target * kHalfRadiansPerDegree,
            crosstalk.target, room.target,
            depth.target,     doppler.target,
            level.target};
}

void RotorPaths::place(ArithmeticPath path, const float* band, const float* upper,
                       const float* position, std::uint32_t n) noexcept
{
    RotorPaths* const rotors[1] = {this};
    const Taken       chunks[1] = {
              {band, upper, position}
    };
    placeEach(path, rotors, chunks, 1, n);
}

void RotorPaths::placeBoth(ArithmeticPath path, RotorPaths& first, const Taken& firstChunk,
                           RotorPaths& second, const Taken& secondChunk, std::uint32_t n) noexcept
{
    RotorPaths* const rotors[2] = {&first, &second};
    const Taken       chunks[2] = {firstChunk, secondChunk};
    placeEach(path, rotors, chunks, 2, n);
}

void RotorPaths::placeEach(ArithmeticPath path, RotorPaths* const* rotors, const Taken* chunks,
                           int count, std::uint32_t n) noexcept
{
    const RotorKernels& kernels = kernelsFor(path, kRotorKernels);
    // Set below for each rotor that glides, the rows' idle lanes at 0: zeroing them all first
    // would cost every chunk a memset.
    SmootherRow rows[2];   // NOLINT(cppcoreguidelines-pro-type-member-init)
    Glide       glides[2]; // NOLINT(cppcoreguidelines-pro-type-member-init)
    RotorPaths* glided[2] = {};
    int         gliders   = 0;
    for (int r = 0; r < count; ++r) {
        RotorPaths&  rotor = *rotors[r];
        const Taken& c     = chunks[r];
        kernels.take[rotor.twoBands ? 1 : 0](rotor, c.band, c.upper, n);
        // The chunk's grid points, after the two it starts between: the position and the
        // controls at each point's frame. While a control glides every smoother steps each frame.
        rotor.glidedChunk = rotor.gliding();
        if (rotor.glidedChunk) {
            const std::array<ParameterSmoother*, 7> smoothers = rotor.smoothers();
            for (std::size_t k = 0; k < 7; ++k) {
                rows[gliders].current[k]     = smoothers[k]->current;
                rows[gliders].target[k]      = smoothers[k]->target;
                rows[gliders].coefficient[k] = smoothers[k]->coefficient;
            }
            rows[gliders].current[7] = rows[gliders].target[7] = rows[gliders].coefficient[7] =
                0.0f;
            glides[gliders] = {&rotor, &rows[gliders], c.position, rotor.roomAt, rotor.levelAt, 0};
            glided[gliders] = &rotor;
            ++gliders;
        } else {
            rotor.placedPoints = rotor.recordTargets(c.position, n);
        }
    }
    // The rotors take every chunk whole, so their grids keep in step; were they ever apart, each
    // would glide on its own.
    if (gliders == 2 && glided[0]->firstGridFrame() == glided[1]->firstGridFrame()) {
        kernels.glide[1](glides, glided[0]->firstGridFrame(), n);
    } else {
        for (int g = 0; g < gliders; ++g) {
            kernels.glide[0](&glides[g], glided[g]->firstGridFrame(), n);
        }
    }
    for (int g = 0; g < gliders; ++g) {
        RotorPaths&                             rotor     = *glided[g];
        const std::array<ParameterSmoother*, 7> smoothers = rotor.smoothers();
        for (std::size_t k = 0; k < 7; ++k) {
            smoothers[k]->current = rows[g].current[k];
        }
        const std::uint32_t points = glides[g].points;
        if (points > 0) {
            rotor.gridPosition =
                glides[g].position[rotor.firstGridFrame() + (points - 1) * kGridFrames];
        }
        rotor.placedPoints = points;
    }
    for (int r = 0; r < count; ++r) {
        RotorPaths& rotor = *rotors[r];
        if (rotor.placedPoints > 0) {
            kernels.place[rotor.twoBands ? 1 : 0](rotor, rotor.placedPoints);
        }
    }
}

std::uint32_t RotorPaths::recordTargets(const float* position, std::uint32_t n) noexcept
{
    const Controls c      = targets();
    std::uint32_t  points = 0;
    for (std::uint32_t i = firstGridFrame(); i < n; i += kGridFrames) {
        setGridInput(points, position[i], c);
        gridPosition = position[i];
        ++points;
    }
    return points;
}

RotorPaths::Radiated RotorPaths::radiated() const noexcept
{
    const std::uint32_t from = lineStart + historyFrames - radiatedLagFrames;
    const float* const  band = bandLine.data() + from;
    if (twoBands) {
        // (1 + leakage) (band - upper band) + beamMean upper band
        const float lowerShare = 1.0f + geometry.leakage;
        return {band, upperLine.data() + from, lowerShare, beamMean - lowerShare};
    }
    return {band, band, beamMean + geometry.leakage, 0.0f};
}

void RotorPaths::render(ArithmeticPath path, float* outA, float* outB, std::uint32_t n) noexcept
{
    const std::uint32_t points = placedPoints;
    kernelsFor(path, kRotorKernels).render[twoBands ? 1 : 0](*this, outA, outB, n);
    moveGridPoints(grid, points);
    gridPhase = (gridPhase + n) % kGridFrames;
    lineStart += n;
}

} // namespace halvory
