#include "rotor_paths.hpp"

#include "portable_math.hpp"
#include "rotor_paths_kernels.hpp"

namespace halvory
{
namespace
{

constexpr float kHalfRadiansPerDegree = 0.0087266463f; // pi / 360
constexpr float kPi                   = 3.14159265f;
constexpr float kHalfPi               = 1.57079633f;
constexpr float kTwoPi                = 6.28318531f;

struct SineCosine
{
    float sine, cosine;
};

// Both of an angle in [-pi, pi], folded onto [-pi/2, pi/2], where the Taylor series to the 11th
// and 10th powers are within 4e-7.
SineCosine sineCosine(float a) noexcept
{
    const bool  folded = __builtin_fabsf(a) > kHalfPi;
    const float b      = folded ? __builtin_copysignf(kPi, a) - a : a;
    const float y      = b * b;
    float       s      = y * -2.5052108e-8f + 2.7557319e-6f;
    s                  = y * s + -1.984127e-4f;
    s                  = y * s + 8.3333333e-3f;
    s                  = y * s + -0.16666667f;
    s                  = b * (y * s) + b;
    float c            = y * -2.7557319e-7f + 2.4801587e-5f;
    c                  = y * c + -1.3888889e-3f;
    c                  = y * c + 4.1666667e-2f;
    c                  = y * c + -0.5f;
    c                  = y * c + 1.0f;
    return {s, folded ? -c : c};
}

// A source of sound: the rotor's, or its image in the panel or the wall.
struct Source
{
    float x, y;             // where it stands
    float facingX, facingY; // the way it faces
    float axisLength;       // the path's length with the source on the axis (or its image)
    float rest;             // the path's level there
    float beam;             // how narrowly it beams its upper band
    float keepLower;        // what the path keeps of the lower band
    float keepUpper;        // and of the upper
};

// The smoothers' step in two roundings, as every compiled variant of the loop computes.
struct SeparateMultiplyAdd
{
    [[gnu::always_inline]] static inline float apply(float a, float b, float c) noexcept
    {
        return a * b + c;
    }
};

float clamped(float x, float low, float high) noexcept
{
    return (x < low) ? low : (x > high) ? high : x;
}

const RotorKernels& kernelsFor(ArithmeticPath path) noexcept
{
    if (!cpuRuns(path)) {
        path = preferredArithmeticPath();
    }
#if defined(__x86_64__)
    switch (path) {
    case ArithmeticPath::avx512: return avx512::kRotorKernels;
    case ArithmeticPath::avx2Fma: return avx2::kRotorKernels;
    default: return sse2::kRotorKernels;
    }
#elif defined(__aarch64__)
    (void)path;
    return neon::kRotorKernels;
#endif
}

} // namespace

RotorPaths::RotorPaths(const RotorGeometry& shape, bool beamsUpperBand)
    : geometry(shape), twoBands(beamsUpperBand)
{
    distance.target  = 0.5f;
    micAngle.target  = 90.0f;
    crosstalk.target = 0.3f;
    room.target      = 0.7f;
    depth.target     = 1.0f;
    doppler.target   = 1.0f;
    level.target     = 1.0f;
    prepare(48000.0f, 0.99895888f);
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
    level.target = clamped(linearGain, 0.0f, RotaryEngine::kMaxLevelGain);
}

float RotorPaths::longestDelayFrames(const RotorGeometry& shape, float rate) noexcept
{
    // The farthest image, the wall's, is at most its offset and the radius farther from a
    // microphone than the axis is.
    const float metres = shape.throat + 2.0f * kRearWallMetres + shape.radius;
    return static_cast<float>(kLeadFrames) + metres * (rate / kSpeedOfSound);
}

void RotorPaths::prepare(float rate, float smootherCoefficient)
{
    sampleRate     = rate;
    framesPerMetre = rate / kSpeedOfSound;
    // A read takes the two slots before its whole delay, and rounding may add a frame.
    historyFrames =
        static_cast<std::uint32_t>(portable::ceiling(longestDelayFrames(geometry, rate))) + 4u;
    bandLine.assign(historyFrames + kChunkFrames + kLinePadFrames, 0.0f);
    upperLine.assign(twoBands ? historyFrames + kChunkFrames + kLinePadFrames : 1u, 0.0f);
    for (ParameterSmoother* s : {&distance, &micAngle, &crosstalk, &room, &depth, &doppler, &level}) {
        s->sampleRate  = rate;
        s->timeMs      = RotaryEngine::kSmoothingMs;
        s->coefficient = smootherCoefficient;
    }
    reset();
}

void RotorPaths::reset() noexcept
{
    gridPhase    = 0;
    gridPosition = 0.0f; // the motors' start
    for (float& x : bandLine) {
        x = 0.0f;
    }
    for (float& x : upperLine) {
        x = 0.0f;
    }
    landGlides();
}

void RotorPaths::landGlides() noexcept
{
    for (ParameterSmoother* s : {&distance, &micAngle, &crosstalk, &room, &depth, &doppler, &level}) {
        s->snap();
    }
    // The paths as the controls now give them, from the last point's position on.
    grid[0] = grid[1] = gridPointOf(gridPosition, targets());
}

bool RotorPaths::gliding() const noexcept
{
    return !(distance.settled() && micAngle.settled() && crosstalk.settled() && room.settled() &&
             depth.settled() && doppler.settled() && level.settled());
}

RotorPaths::GridPoint RotorPaths::gridPointOf(float position, const Controls& c) const noexcept
{
    const RotorGeometry& g = geometry;
    // Microphone B stands at (x, y), A at (x, -y), both `axis` from the rotor's axis.
    const SineCosine h         = sineCosine(c.halfAngle);
    const float      axis      = g.radius + c.distance;
    const float      x         = axis * h.cosine;
    const float      y         = axis * h.sine;
    const float      panelX    = x + 2.0f * kBackPanelMetres;
    const float      wallX     = x + 2.0f * kRearWallMetres;
    const float      panelAxis = __builtin_sqrtf(panelX * panelX + y * y);
    const float      wallAxis  = __builtin_sqrtf(wallX * wallX + y * y);

    // The rotor's angle, 10 units a turn, within [-pi, pi]; positions are finite and within
    // [0, 10).
    const float      turns   = position * 0.1f;
    const float      nearest = static_cast<float>(static_cast<std::int32_t>(turns + 0.5f));
    const SineCosine r       = sineCosine((turns - nearest) * kTwoPi);
    const float      sourceX = g.radius * r.cosine;
    const float      sourceY = g.radius * r.sine;
    // An image faces the other way along x. The panel and the louvres scatter what reaches
    // them, so the panel's image does not beam.
    const Source sources[3] = {
        {sourceX, sourceY, r.cosine, r.sine, axis, 1.0f, g.beam, 1.0f, 1.0f},
        {-2.0f * kBackPanelMetres - sourceX, sourceY, -r.cosine, r.sine, panelAxis,
         axis / panelAxis, 0.0f, c.room * kPanelLower, c.room * kPanelUpper},
        {-2.0f * kRearWallMetres - sourceX, sourceY, -r.cosine, r.sine, wallAxis,
         axis / wallAxis, g.beam, c.room * kWallLower, c.room * kWallUpper},
    };

    GridPoint point;
    for (int mic = 0; mic < 2; ++mic) {
        const float micY = mic == 0 ? -y : y;
        for (int k = 0; k < 3; ++k) {
            const Source& s       = sources[k];
            const float   dx      = x - s.x;
            const float   dy      = micY - s.y;
            const float   length  = __builtin_sqrtf(dx * dx + dy * dy);
            const float   facing  = s.facingX * dx + s.facingY * dy; // length * cos(off axis)
            const float   widened = length + s.beam * (length - facing);
            const float   inverse = 1.0f / (length * widened);
            const float   lower   = axis * widened * inverse; // axis / length
            const float   upper   = axis * length * inverse;  // axis / widened
            // The depth share moves the levels away from the rest level, the doppler share the
            // length away from the axis's.
            const float lowerGain = s.rest + c.depth * (lower - s.rest);
            const float upperGain = s.rest + c.depth * (upper - s.rest);
            const float moving    = c.doppler * (length - s.axisLength);
            const float metres    = g.throat + (s.axisLength - axis) + moving;
            point.delay[mic][k]   = static_cast<float>(kLeadFrames) + metres * framesPerMetre;
            if (twoBands) {
                // lower * (band - upper band) + upper * upper band
                point.band[mic][k]  = s.keepLower * lowerGain;
                point.upper[mic][k] = s.keepUpper * upperGain - point.band[mic][k];
            } else {
                // A source that beams no band of its own: its beam is a level, like its
                // distance.
                point.band[mic][k]  = s.keepLower * upperGain;
                point.upper[mic][k] = 0.0f;
            }
        }
    }
    point.self  = c.level / (1.0f + c.crosstalk);
    point.other = point.self * c.crosstalk;
    return point;
}

RotorPaths::Controls RotorPaths::targets() const noexcept
{
    return {distance.target, micAngle.target * kHalfRadiansPerDegree,
            crosstalk.target, room.target,
            depth.target,    doppler.target,
            level.target};
}

void RotorPaths::render(ArithmeticPath path, const float* band, const float* upper,
                        const float* position, float* outA, float* outB, std::uint32_t n) noexcept
{
    float* const bandAt = bandLine.data() + historyFrames;
    for (std::uint32_t i = 0; i < n; ++i) {
        bandAt[i] = band[i];
    }
    if (twoBands) {
        float* const upperAt = upperLine.data() + historyFrames;
        for (std::uint32_t i = 0; i < n; ++i) {
            upperAt[i] = upper[i];
        }
    }
    const bool glide = gliding();
    if (glide) {
        for (std::uint32_t i = 0; i < n; ++i) {
            frames.distance[i]  = distance.stepWith<SeparateMultiplyAdd>();
            frames.halfAngle[i] = micAngle.stepWith<SeparateMultiplyAdd>() * kHalfRadiansPerDegree;
            frames.crosstalk[i] = crosstalk.stepWith<SeparateMultiplyAdd>();
            frames.room[i]      = room.stepWith<SeparateMultiplyAdd>();
            frames.depth[i]     = depth.stepWith<SeparateMultiplyAdd>();
            frames.doppler[i]   = doppler.stepWith<SeparateMultiplyAdd>();
            frames.level[i]     = level.stepWith<SeparateMultiplyAdd>();
        }
    }
    // The chunk's grid points, after the two it starts between.
    const Controls steady = targets();
    std::uint32_t  points = 0;
    for (std::uint32_t i = (kGridFrames - gridPhase) % kGridFrames; i < n; i += kGridFrames) {
        const Controls c = glide ? Controls{frames.distance[i], frames.halfAngle[i],
                                            frames.crosstalk[i], frames.room[i],
                                            frames.depth[i], frames.doppler[i], frames.level[i]}
                                 : steady;
        grid[2 + points++] = gridPointOf(position[i], c);
        gridPosition       = position[i];
    }
    kernelsFor(path).render[twoBands ? 1 : 0](*this, outA, outB, n);
    grid[0]   = grid[points];
    grid[1]   = grid[points + 1];
    gridPhase = (gridPhase + n) % kGridFrames;
    // The newest history to the front, for the next chunk's reads.
    for (std::uint32_t i = 0; i < historyFrames; ++i) {
        bandLine[i] = bandLine[i + n];
    }
    if (twoBands) {
        for (std::uint32_t i = 0; i < historyFrames; ++i) {
            upperLine[i] = upperLine[i + n];
        }
    }
}

} // namespace halvory
