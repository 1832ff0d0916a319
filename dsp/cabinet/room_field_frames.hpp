// The room's block kernels, compiled in each lane set's namespace and target region
// (room_field_kernels.cpp, lanes/each_lane_set.hpp), where `Vector` is the set's vector and
// `Tail` its one-lane form; hence no include guard. A block is no longer than the shortest line,
// so that every frame of it reads only what earlier blocks wrote: its frames are independent, a
// vector of them at a time, and the frames left over take the same operations one at a time.
// Every step is a plain operation in a fixed order, so each frame's bits are the same on every
// lane set.

namespace field
{

using Room = RoomFieldState;

// Where one block reads and writes each line.
struct Block
{
    const float* newer[Room::kLines];
    float*       to[Room::kLines];
    float        keep[Room::kLines];
};

// What goes into the lines at frame i, or the vector of frames from it: each source at its share
// times its rotor's gain, the mix's scale in the shares.
template <class V, bool Gliding>
HALVORY_LANE inline void inputAt(Room& room, const Room::Sources& s, std::uint32_t i)
{
    using F = typename V::F;
    F hornBand, hornUpper, drum;
    if constexpr (Gliding) {
        const F hornGain = V::load(room.hornGains + i);
        hornBand         = V::mul(hornGain, V::splat(s.hornBandShare));
        hornUpper        = V::mul(hornGain, V::splat(s.hornUpperShare));
        drum             = V::mul(V::load(room.drumGains + i), V::splat(s.drumShare));
    } else {
        hornBand  = V::splat(room.hornGain * s.hornBandShare);
        hornUpper = V::splat(room.hornGain * s.hornUpperShare);
        drum      = V::splat(room.drumGain * s.drumShare);
    }
    const F horn = V::add(V::mul(hornBand, V::load(s.hornBand + i)),
                          V::mul(hornUpper, V::load(s.hornUpper + i)));
    V::store(room.input + i, V::add(horn, V::mul(drum, V::load(s.drumBand + i))));
}

template <class V> HALVORY_LANE inline void butterfly(typename V::F& x, typename V::F& y)
{
    const typename V::F sum = V::add(x, y), difference = V::sub(x, y);
    x = sum;
    y = difference;
}

// Line l's read: the two taps `apart` frames apart averaged, times the pass's loss.
template <class V>
HALVORY_LANE inline typename V::F readOf(const Block& b, std::int32_t apart, int l, std::uint32_t k)
{
    const float* const newer = b.newer[l] + k;
    return V::mul(V::splat(b.keep[l]), V::add(V::load(newer), V::load(newer - apart)));
}

// Four lines' reads through the first two stages of butterflies.
template <class V>
HALVORY_LANE inline void halfMix(const Block& b, std::int32_t apart, int first, std::uint32_t k,
                                 typename V::F (&t)[4])
{
    for (int l = 0; l < 4; ++l) {
        t[l] = readOf<V>(b, apart, first + l, k);
    }
    butterfly<V>(t[0], t[1]);
    butterfly<V>(t[2], t[3]);
    butterfly<V>(t[0], t[2]);
    butterfly<V>(t[1], t[3]);
}

// Frame k of the block, or the vector of frames from it: each line's read; the orthogonal mix,
// by three stages of butterflies, whose rows 1 and 2 the microphones take; and the mix written
// back with the input. Each half of the lines goes through its first two stages alone, and the
// last stage's pairs are written as they come, so that few vectors are live at once.
template <class V, bool Gliding>
HALVORY_LANE inline void frameAt(const Block& b, std::int32_t apart, const float* input,
                                 const float* levels, float level, float* outA, float* outB,
                                 std::uint32_t k)
{
    using F = typename V::F;
    F low[4], high[4];
    halfMix<V>(b, apart, 0, k, low);
    halfMix<V>(b, apart, 4, k, high);
    const F in = V::load(input + k);
    const F g  = Gliding ? V::load(levels + k) : V::splat(level);
    for (int j = 0; j < 4; ++j) {
        butterfly<V>(low[j], high[j]);
        if (j == Room::kRowToA) {
            V::store(outA + k, V::mul(g, low[j]));
        }
        if (j == Room::kRowToB) {
            V::store(outB + k, V::mul(g, low[j]));
        }
        const int l = j, m = j + 4;
        V::store(b.to[l] + k, Room::kIntoLine[l] > 0.0f ? V::add(low[j], in) : V::sub(low[j], in));
        V::store(b.to[m] + k,
                 Room::kIntoLine[m] > 0.0f ? V::add(high[j], in) : V::sub(high[j], in));
    }
}

// `n` frames, in blocks no longer than the shortest line. Each line holds room for the chunk
// after its write position (RoomField::render moves the history to the front beforehand).
template <bool Gliding>
HALVORY_LANE inline void renderFrames(Room& room, const Room::Sources& s, float level, float* outA,
                                      float* outB, std::uint32_t n)
{
    std::uint32_t i = 0;
    for (; i + Vector::kWidth <= n; i += Vector::kWidth) {
        inputAt<Vector, Gliding>(room, s, i);
    }
    for (; i < n; ++i) {
        inputAt<Tail, Gliding>(room, s, i);
    }
    const auto apart = static_cast<std::int32_t>(room.tapsApart);
    for (std::uint32_t from = 0; from < n;) {
        const std::uint32_t left = n - from;
        const std::uint32_t m    = left < room.minimumDelayFrames ? left : room.minimumDelayFrames;
        Block               b{};
        for (int l = 0; l < Room::kLines; ++l) {
            Room::Line& line = room.lines[l];
            float*      to   = line.samples.data() + line.write;
            b.newer[l]       = to - line.delay;
            b.to[l]          = to;
            b.keep[l]        = line.keep;
        }
        const float* const input  = room.input + from;
        const float* const levels = room.levels + from;
        float* const       a      = outA + from;
        float* const       c      = outB + from;
        std::uint32_t      k      = 0;
        for (; k + Vector::kWidth <= m; k += Vector::kWidth) {
            frameAt<Vector, Gliding>(b, apart, input, levels, level, a, c, k);
        }
        for (; k < m; ++k) {
            frameAt<Tail, Gliding>(b, apart, input, levels, level, a, c, k);
        }
        for (Room::Line& line : room.lines) {
            line.write += m;
        }
        from += m;
    }
}

} // namespace field

// The kernels, indexed as FieldKernels: by whether the level glides.
template <bool Gliding>
[[gnu::noinline]] void renderBlockField(RoomFieldState& room, const RoomFieldState::Sources& s,
                                        float level, float* outA, float* outB,
                                        std::uint32_t n) noexcept
{
    field::renderFrames<Gliding>(room, s, level, outA, outB, n);
}

const FieldKernels kFieldKernels = {
    {renderBlockField<false>, renderBlockField<true>},
};
