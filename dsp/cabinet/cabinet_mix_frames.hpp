// The cabinet's mix, compiled in each lane set's namespace and target region
// (cabinet_mix_kernels.cpp, lanes/each_lane_set.hpp), where `Vector` is the set's vector and
// `Tail` its one-lane form; hence no include guard. Two sums a frame in the mix's order, a
// vector of frames at a time and the frames left over one at a time: the same bits on every
// lane set.

template <class L>
HALVORY_LANE inline typename L::F heardAt(const float* horn, const float* drum, const float* field,
                                          std::uint64_t i)
{
    return L::add(L::add(L::load(horn + i), L::load(drum + i)), L::load(field + i));
}

[[gnu::noinline]] inline void renderBlockSum(const MixSources& s, float* a, float* b,
                                             std::uint64_t n) noexcept
{
    std::uint64_t i = 0;
    for (; i + Vector::kWidth <= n; i += Vector::kWidth) {
        Vector::store(a + i, heardAt<Vector>(s.hornA, s.drumA, s.fieldA, i));
        Vector::store(b + i, heardAt<Vector>(s.hornB, s.drumB, s.fieldB, i));
    }
    for (; i < n; ++i) {
        Tail::store(a + i, heardAt<Tail>(s.hornA, s.drumA, s.fieldA, i));
        Tail::store(b + i, heardAt<Tail>(s.hornB, s.drumB, s.fieldB, i));
    }
}

const MixKernels kMixKernels = {renderBlockSum};
