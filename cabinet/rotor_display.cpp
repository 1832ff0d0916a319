/*
 * Draws a small picture of the horn and the drum, showing their angles and speeds. The engine's
 * side calls attach, restart and publish, which pack both rotors' state into one 64-bit word and
 * store it atomically; publish also asks the host for a redraw, at a limited rate. render takes
 * one such moment and paints two panels from it through Canvas, where each shape is a bounding box
 * and a signed distance function. The picture lives in a buffer that the display owns and reuses,
 * so a later render overwrites the surface returned by an earlier one.
 */
#include "rotor_display.hpp"

#include "core/portable_math.hpp"

#include <cmath>
#include <cstring>
#include <new>

namespace halvory
{
namespace
{

// A share in [-1, 1] as a signed 16-bit step, and back; NaN counts as 0.
std::uint64_t speedBits(double share) noexcept
{
    // NaN fails all three comparisons and ends at 0. The clamp keeps the steps within 16 bits.
    const double clamped = share > 1.0 ? 1.0 : share < -1.0 ? -1.0 : share == share ? share : 0.0;
    const auto   steps   = static_cast<std::int32_t>(portable::roundedToWhole(clamped * 32767.0));
    // Going through uint16 keeps a negative value's upper bits from spreading into its neighbours
    // in the packed word: -1.0 becomes -32767, stored as 0x8001.
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(steps));
}

float speedOf(std::uint64_t bits) noexcept
{
    // The first cast drops everything above 16 bits, so callers may pass a shifted word without
    // masking it.
    return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(bits))) /
           32767.0f;
}

// Turns as 16 bits of a turn: a whole turn wraps to 0.
std::uint64_t turnBits(double turns) noexcept
{
    // Anything outside [0, 1], NaN included, counts as 0. A quarter turn gives 16384; a whole one
    // gives 65536, which the mask turns into 0.
    const double within = turns >= 0.0 && turns <= 1.0 ? turns : 0.0;
    return static_cast<std::uint64_t>(portable::roundedToWhole(within * 65536.0)) & 0xffffu;
}

// The present speed relative to the larger of the two set speeds, whichever it is, with its sign
// kept for the direction. With 0.8 and 6.7 turns per second set, turning at 0.8 gives about 0.12.
// Two zero speeds give 0 rather than a division by zero.
double speedShare(const MotorModel& motor) noexcept
{
    const double slow = __builtin_fabs(motor.slowTurnsPerSecond());
    const double fast = __builtin_fabs(motor.fastTurnsPerSecond());
    const double top  = slow > fast ? slow : fast;
    return top > 0.0 ? motor.facingTurnsPerSecond() / top : 0.0;
}

// ---- drawing: shapes by their signed distance, in pixels, positive outside ----

struct Point
{
    float x, y;
};

Point operator-(Point a, Point b)
{
    return {a.x - b.x, a.y - b.y};
}

float lengthOf(Point p)
{
    return std::sqrt(p.x * p.x + p.y * p.y);
}

// Where an angle in turns points on the picture: the front down, microphone B to the right.
Point directionOf(double turns)
{
    // Sine goes to x and cosine to y because rows count downwards: 0 turns gives (0, 1), straight
    // down, and 0.25 gives (1, 0), to the right.
    const portable::SineCosine sc = portable::sineCosineOfTurns(turns);
    return {static_cast<float>(sc.sine), static_cast<float>(sc.cosine)};
}

// Paints into a caller's buffer of w * h pixels, row after row without padding, which must outlive
// it. Shapes blend over what is already there, so the order of calls decides what ends up on top.
class Canvas
{
public:
    Canvas(std::uint32_t* p, int w, int h) : pixels(p), width(w), height(h) {}

    void fill(std::uint32_t colour)
    {
        for (int i = 0; i < width * height; ++i) {
            pixels[i] = colour;
        }
    }

    // Every pixel of the box [x0, x1] x [y0, y1], grown by a pixel for the soft edge, gets
    // `colour` over it at the coverage that `distance` gives its centre, times `alpha`.
    template <class Distance>
    void paint(float x0, float y0, float x1, float y1, std::uint32_t colour, float alpha,
               Distance distance)
    {
        // The bounds are half-open and cut to the picture, so a shape may lie partly or wholly
        // outside it. clampedColumn serves rows as well as columns.
        const int left   = clampedColumn(x0 - 1.0f, width);
        const int right  = clampedColumn(x1 + 1.0f, width);
        const int top    = clampedColumn(y0 - 1.0f, height);
        const int bottom = clampedColumn(y1 + 1.0f, height);
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                const float d =
                    distance(Point{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f});
                // Coverage falls linearly over the one pixel around the edge: a centre 0.25 inside
                // gets 0.75, and one exactly on the edge gets 0.5.
                const float coverage = d <= -0.5f ? 1.0f : d >= 0.5f ? 0.0f : 0.5f - d;
                if (coverage > 0.0f) {
                    blend(pixels[y * width + x], colour, coverage * alpha);
                }
            }
        }
    }

    void disc(Point c, float r, std::uint32_t colour)
    {
        paint(c.x - r, c.y - r, c.x + r, c.y + r, colour, 1.0f,
              [=](Point p) { return lengthOf(p - c) - r; });
    }

    // The thickness is centred on r, half of it on either side.
    void ring(Point c, float r, float thickness, std::uint32_t colour)
    {
        const float outer = r + thickness * 0.5f;
        paint(c.x - outer, c.y - outer, c.x + outer, c.y + outer, colour, 1.0f,
              [=](Point p) { return __builtin_fabsf(lengthOf(p - c) - r) - thickness * 0.5f; });
    }

    // A bar of `thickness` from a to b with round ends.
    void stroke(Point a, Point b, float thickness, std::uint32_t colour)
    {
        const Point ab     = b - a;
        // This is the squared length, which is what the projection below divides by, so no square
        // root is needed.
        const float length = ab.x * ab.x + ab.y * ab.y;
        const float half   = thickness * 0.5f;
        paint(fminOf(a.x, b.x) - half, fminOf(a.y, b.y) - half, fmaxOf(a.x, b.x) + half,
              fmaxOf(a.y, b.y) + half, colour, 1.0f, [=](Point p) {
                  const Point ap = p - a;
                  // t is the nearest point's place along the bar, 0 at a and 1 at b. Clamping it
                  // makes the ends round, and taking 0 when a and b coincide draws a disc instead
                  // of dividing by zero.
                  float       t  = length > 0.0f ? (ap.x * ab.x + ap.y * ab.y) / length : 0.0f;
                  t              = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
                  return lengthOf(Point{ap.x - t * ab.x, ap.y - t * ab.y}) - half;
              });
    }

    // The part of a ring between two angles in turns, from < to, less than half a turn apart.
    void arc(Point c, float r, float thickness, double from, double to, std::uint32_t colour,
             float alpha)
    {
        const Point u0    = directionOf(from);
        const Point u1    = directionOf(to);
        const float outer = r + thickness * 0.5f;
        // Turning forwards is clockwise in the picture's x and y: inside, both crosses are <= 0.
        paint(c.x - outer, c.y - outer, c.x + outer, c.y + outer, colour, alpha, [=](Point p) {
            const Point q     = p - c;
            const float band  = __builtin_fabsf(lengthOf(q) - r) - thickness * 0.5f;
            // Since u0 and u1 are unit vectors, each cross product is a distance in pixels from a
            // line through the centre. For an arc starting at 0 turns, start is -q.x, negative to
            // the right, where angles grow. The largest of the three values is negative only
            // inside the band and both half-planes; from half a turn upwards those half-planes
            // would no longer enclose the sector.
            const float start = u0.x * q.y - u0.y * q.x;
            const float end   = q.x * u1.y - q.y * u1.x;
            return fmaxOf(band, fmaxOf(start, end));
        });
    }

    void rectangle(float x0, float y0, float x1, float y1, std::uint32_t colour)
    {
        // Beyond a corner this is less than the true distance, which keeps corners square. Edges
        // on whole pixels come out sharp, as the nearest centres lie exactly half a pixel away.
        paint(x0, y0, x1, y1, colour, 1.0f, [=](Point p) {
            return fmaxOf(fmaxOf(x0 - p.x, p.x - x1), fmaxOf(y0 - p.y, p.y - y1));
        });
    }

private:
    static float fminOf(float a, float b) { return a < b ? a : b; }
    static float fmaxOf(float a, float b) { return a > b ? a : b; }

    static int clampedColumn(float v, int limit)
    {
        // Written as a negation so that NaN also gives 0. Together with the limit test below, it
        // keeps out-of-range values from reaching the cast to int.
        if (!(v > 0.0f)) {
            return 0;
        }
        return v >= static_cast<float>(limit) ? limit : static_cast<int>(v);
    }

    // `colour` (opaque) over the pixel at `share`, channel by channel, premultiplied.
    static void blend(std::uint32_t& pixel, std::uint32_t colour, float share)
    {
        if (share >= 1.0f) {
            pixel = colour;
            return;
        }
        std::uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const auto  over  = static_cast<float>((colour >> shift) & 0xffu);
            const auto  under = static_cast<float>((pixel >> shift) & 0xffu);
            // The added 0.5 makes the truncating cast round: 255 over 0 at half share gives 128.
            // Two channels of 255 mix to 255.5 and truncate to 255, so nothing carries into the
            // next byte.
            const float mixed = over * share + under * (1.0f - share) + 0.5f;
            out |= static_cast<std::uint32_t>(mixed) << shift;
        }
        pixel = out;
    }

    std::uint32_t* pixels;
    int            width;
    int            height;
};

// The trail behind a rotor's mark: `share` of its top speed gives up to 0.6 turns, in pieces
// that fade towards its end, each under half a turn. A rotor turning backwards trails forwards.
void trail(Canvas& canvas, Point c, float r, float thickness, double turns, double share,
           std::uint32_t colour)
{
    // At full speed each piece spans 0.6 / 12 = 0.05 turns; the whole trail as one arc would
    // exceed the half turn that arc can draw.
    constexpr int    kPieces  = 12;
    constexpr double kLongest = 0.6;
    const double     length   = (share < 0.0 ? -share : share) * kLongest;
    // Skips a trail too short to see, and NaN as well, since the test is negated.
    if (!(length > 0.002)) {
        return;
    }
    const double piece = length / kPieces;
    for (int i = 0; i < kPieces; ++i) {
        const double near = static_cast<double>(i) * piece;
        const double far  = near + piece;
        // Taken at each piece's middle, so the opacity falls from about 0.48 next to the mark to
        // about 0.02 at the far end.
        const auto   alpha =
            static_cast<float>(0.5 * (1.0 - (static_cast<double>(i) + 0.5) / kPieces));
        // arc needs from < to, so the two directions swap near and far as well as their signs.
        if (share > 0.0) {
            canvas.arc(c, r, thickness, turns - far, turns - near, colour, alpha);
        } else {
            canvas.arc(c, r, thickness, turns + near, turns + far, colour, alpha);
        }
    }
}

// Where a panel's parts go: its circle and its bar.
struct Panel
{
    Point centre;
    float radius;
    float barLeft, barRight, barTop, barBottom;
};

void speedBar(Canvas& canvas, const Panel& panel, float share, std::uint32_t colour)
{
    // The bar fills from the left for either direction; only the trail tells which way a rotor
    // turns.
    const float magnitude = share < 0.0f ? -share : share;
    const float split     = panel.barLeft + magnitude * (panel.barRight - panel.barLeft);
    canvas.rectangle(panel.barLeft, panel.barTop, panel.barRight, panel.barBottom,
                     RotorDisplay::kTrack);
    // A rectangle of no width could still leave a faint soft edge, so a resting rotor gets only
    // the track.
    if (magnitude > 0.0f) {
        canvas.rectangle(panel.barLeft, panel.barTop, split, panel.barBottom, colour);
    }
}

} // namespace

RotorsMoment RotorsMoment::of(const CabinetEngine& engine) noexcept
{
    return {static_cast<float>(engine.hornMotor.facingTurns()),
            static_cast<float>(engine.drumMotor.facingTurns()),
            static_cast<float>(speedShare(engine.hornMotor)),
            static_cast<float>(speedShare(engine.drumMotor))};
}

// From the lowest bits up: horn angle, drum angle, horn speed, drum speed, 16 bits each. A resting
// horn at 0.25 turns and a resting drum at 0.5 give 0x80004000. One word lets a single atomic
// store publish all four together, and a single comparison tell whether anything visible moved.
std::uint64_t RotorsMoment::packed() const noexcept
{
    return turnBits(static_cast<double>(hornTurns)) |
           turnBits(static_cast<double>(drumTurns)) << 16 |
           speedBits(static_cast<double>(hornSpeed)) << 32 |
           speedBits(static_cast<double>(drumSpeed)) << 48;
}

// Must mirror the layout of packed. Angles come back below 1, at most 65535/65536.
RotorsMoment RotorsMoment::unpacked(std::uint64_t word) noexcept
{
    constexpr float kStep = 1.0f / 65536.0f;
    return {static_cast<float>(word & 0xffffu) * kStep,
            static_cast<float>((word >> 16) & 0xffffu) * kStep, speedOf(word >> 32),
            speedOf(word >> 48)};
}

void RotorDisplay::attach(const LV2_Feature* const* features, double sampleRate,
                          const CabinetEngine& engine) noexcept
{
    // The feature list ends with a null pointer, and a null list counts as empty. If the feature
    // appears more than once, the last one wins.
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, lv2::kInlineDisplayQueueDrawUri) == 0) {
            host = static_cast<const lv2::InlineDisplayFeature*>((*f)->data);
        }
    }
    const double frames = sampleRate / kRedrawsPerSecond;
    // At least one frame, even for a rate too low or NaN.
    framesPerRedraw     = frames >= 1.0 ? static_cast<std::uint64_t>(frames) : 1u;
    restart(engine);
}

void RotorDisplay::restart(const CabinetEngine& engine) noexcept
{
    // Stored at once, so a picture drawn before the first publish already has the rotors' places.
    moment.store(RotorsMoment::of(engine).packed(), std::memory_order_relaxed);
    framesSinceRedraw = 0;
    // Makes the next publish ask for a redraw without waiting for movement or for the interval.
    askNext           = true;
}

void RotorDisplay::publish(const CabinetEngine& engine, std::uint32_t frames) noexcept
{
    const std::uint64_t now = RotorsMoment::of(engine).packed();
    // Comes before the check for a host callback, so the stored moment stays current even when no
    // redraw can be requested.
    moment.store(now, std::memory_order_relaxed);
    framesSinceRedraw += frames;
    if (host == nullptr || host->queueDraw == nullptr) {
        return;
    }
    // Compares with the moment last asked for, not the last one published. The frame count keeps
    // growing while the rotors rest, so movement after a long rest is shown at once.
    if (askNext || (now != lastAskedFor && framesSinceRedraw >= framesPerRedraw)) {
        host->queueDraw(host->handle);
        lastAskedFor      = now;
        framesSinceRedraw = 0;
        askNext           = false;
    }
}

lv2::InlineDisplaySurface* RotorDisplay::render(std::uint32_t maxWidth,
                                                std::uint32_t maxHeight) noexcept
{
    // Returns null for an empty size or a failed allocation, so the caller must check.
    const std::uint32_t width = maxWidth < kMaximumWidth ? maxWidth : kMaximumWidth;
    const std::uint32_t most  = maxHeight < kMaximumHeight ? maxHeight : kMaximumHeight;
    if (width == 0 || most == 0) {
        return nullptr;
    }
    // Two square panels side by side, each a circle over its bar, with margins round them.
    const float halfWidth = static_cast<float>(width) * 0.5f;
    const float margin    = halfWidth * 0.06f > 1.0f ? halfWidth * 0.06f : 1.0f;
    const float bar       = halfWidth * 0.07f > 2.0f ? halfWidth * 0.07f : 2.0f;
    // The height at which the circles fill both directions. For a picture 200 wide, half is 100,
    // the margin 6 and the bar 7, giving 113; the room left is 113 - 18 - 7 = 88, the same as 100
    // - 12 across.
    const float wanted    = halfWidth + margin + bar;
    const auto  height    = static_cast<std::uint32_t>(
        wanted < static_cast<float>(most) ? wanted + 0.5f : static_cast<float>(most));
    const std::size_t count = static_cast<std::size_t>(width) * height;
    // The buffer only grows, and capacity counts pixels, not bytes. The old buffer is replaced
    // only after the new allocation succeeds, so a failure leaves pixels and capacity in
    // agreement.
    if (count > capacity) {
        std::unique_ptr<std::uint32_t[]> grown(new (std::nothrow) std::uint32_t[count]);
        if (!grown) {
            return nullptr;
        }
        pixels   = std::move(grown);
        capacity = count;
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    Canvas    canvas(pixels.get(), w, h);
    canvas.fill(kBackground);

    const float        diameterRoom = static_cast<float>(h) - 3.0f * margin - bar;
    const float        diameterFit  = halfWidth - 2.0f * margin;
    // Height is the tighter limit when maxHeight cuts the picture short. The radius stays at least
    // 1 even when nothing fits, and painting clips what falls outside.
    const float        diameter     = diameterRoom < diameterFit ? diameterRoom : diameterFit;
    const float        radius       = diameter > 2.0f ? diameter * 0.5f : 1.0f;
    const float        barTop       = margin + 2.0f * radius + margin;
    // Read once, before the loop, so both panels show the same moment.
    const RotorsMoment now          = published();
    for (int side = 0; side < 2; ++side) {
        const float left = halfWidth * static_cast<float>(side);
        const Panel panel{
            {left + halfWidth * 0.5f, margin + radius},
            radius,
            left + margin,
            left + halfWidth - margin,
            barTop,
            barTop + bar
        };
        const Point  c     = panel.centre;
        const float  r     = panel.radius;
        const bool   horn  = side == 0;
        const double turns = static_cast<double>(horn ? now.hornTurns : now.drumTurns);
        const double share = static_cast<double>(horn ? now.hornSpeed : now.drumSpeed);
        const Point  u     = directionOf(turns);
        const float  line  = r * 0.06f > 1.0f ? r * 0.06f : 1.0f;
        // Drawn half a line inside r, so that the ring's outer edge lies on r itself.
        canvas.ring(c, r - line * 0.5f, line, kHousing);
        // The front, where the microphones stand.
        canvas.stroke({c.x, c.y + r - 2.5f * line}, {c.x, c.y + r}, line, kHousing);
        if (horn) {
            const float tip = r * 0.7f;
            // The trail goes first, so the horn's body and mouth cover its near end. The disc at
            // one tip tells the mouth from the opposite arm.
            trail(canvas, c, tip, r * 0.22f, turns, share, kHornMouth);
            canvas.stroke({c.x - u.x * tip, c.y - u.y * tip}, {c.x + u.x * tip, c.y + u.y * tip},
                          r * 0.16f, kHornBody);
            canvas.disc({c.x + u.x * tip, c.y + u.y * tip}, r * 0.17f, kHornMouth);
        } else {
            const float rim = r * 0.72f;
            // This band runs from 0.72 r to 0.82 r, just outside the drum's body.
            trail(canvas, c, rim + r * 0.05f, r * 0.1f, turns, share, kDrumOpening);
            canvas.disc(c, rim, kDrumBody);
            // The scoop's opening, a quarter of the drum's round, centred on its angle.
            canvas.arc(c, rim - r * 0.08f, r * 0.16f, turns - 0.125, turns + 0.125, kDrumOpening,
                       1.0f);
        }
        // Painted after the rotor, so the hub covers the middle of the horn's bar.
        canvas.disc(c, r * 0.1f > 1.0f ? r * 0.1f : 1.0f, kHub);
        speedBar(canvas, panel, static_cast<float>(share), horn ? kHornBar : kDrumBar);
    }
    // The stride is in bytes, four to a pixel. The surface borrows the display's buffer, so its
    // contents last only until the next render.
    surface = {reinterpret_cast<unsigned char*>(pixels.get()), w, h, w * 4};
    return &surface;
}

} // namespace halvory
