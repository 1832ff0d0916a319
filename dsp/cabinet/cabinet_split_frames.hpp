// The cabinet's split, written once and compiled in each lane set's namespace and target region
// (cabinet_split_kernels.cpp, lanes/each_lane_set.hpp): plain scalar operations, which every
// instruction set rounds alike, so the regions differ only in how the compiler encodes them
// (three operands and more registers with AVX). No include guard and no includes of its own.

// The split of one chunk: through the amplifier's high-pass, the crossover and each speaker's
// own band (split_lanes.hpp). The guard comes before the first filter, which would otherwise
// keep a bad sample for good. Kept in locals and stored back, so that the loop runs in
// registers. With `Turning` the two motors step steadily in the same loop, where the recursions
// overlap, take their wander at their own wander points and give their positions at the frames
// where the rotors read them: both rotors take every chunk whole, so their grids keep in step.
template <bool Gliding, bool Turning>
[[gnu::always_inline]] inline void splitFrames(CabinetSplitState& e, const float* input,
                                               SplitBands& c, std::uint32_t firstGridFrame,
                                               std::uint64_t n) noexcept
{
    constexpr std::uint64_t hornLag   = SplitLanes::kHornLagFrames;
    constexpr std::uint64_t drumLag   = SplitLanes::kDrumLagFrames;
    Crossover               crossover = e.crossover;
    SplitLanes              lanes;
    e.splitLanes.copyTo(lanes);
    FirstOrderSection amplifier = e.voicing.amplifier;
    FirstOrderSection mouth     = e.voicing.mouth;
    // Frame i gives the bands of frames i - hornLag and i - drumLag; those before the chunk are
    // already out.
    auto frame = [&](std::uint64_t i) __attribute__((always_inline))
    {
        const float             amplified = amplifier.highPass(Crossover::admitted(input[i]));
        const SplitLanes::Bands bands     = lanes.step<Gliding>(amplified, crossover);
        const float             upper     = mouth.highPass(bands.horn);
        if (i >= hornLag) {
            c.hornBand[i - hornLag]  = bands.horn;
            c.hornUpper[i - hornLag] = upper;
        }
        if (i >= drumLag) {
            c.drumBand[i - drumLag] = bands.drum;
        }
    };
    if constexpr (Turning) {
        MotorModel::SteadyTurning horn(e.hornMotor), drum(e.drumMotor);
        std::uint64_t             wanted      = firstGridFrame;
        std::uint64_t             hornWanders = horn.firstWanderFrame();
        std::uint64_t             drumWanders = drum.firstWanderFrame();
        // The three counts keep in step, as the rotors and motors are reset together; one test a
        // frame serves them all.
        auto nextEvent = [&]() __attribute__((always_inline))
        {
            const std::uint64_t motors = hornWanders < drumWanders ? hornWanders : drumWanders;
            return wanted < motors ? wanted : motors;
        };
        for (std::uint64_t i = 0; i < n;) {
            if (i == wanted) {
                c.hornPosition[i] = horn.position();
                c.drumPosition[i] = drum.position();
                wanted += RotorPathsState::kGridFrames;
            }
            if (i == hornWanders) {
                horn.wander();
                hornWanders += MotorModel::kWanderFrames;
            }
            if (i == drumWanders) {
                drum.wander();
                drumWanders += MotorModel::kWanderFrames;
            }
            // The frames up to the next event, two at a time, so that the lanes' state passes
            // from one step to the next without moves between registers.
            const std::uint64_t event = nextEvent();
            const std::uint64_t until = event < n && event > i ? event : n;
            for (; i + 1 < until; i += 2) {
                horn.advance();
                drum.advance();
                frame(i);
                horn.advance();
                drum.advance();
                frame(i + 1);
            }
            if (i < until) {
                horn.advance();
                drum.advance();
                frame(i);
                ++i;
            }
        }
        horn.store(n);
        drum.store(n);
    } else {
        for (std::uint64_t i = 0; i < n; ++i) {
            frame(i);
        }
    }
    e.crossover = crossover;
    lanes.copyTo(e.splitLanes);
    e.voicing.amplifier = amplifier;
    e.voicing.mouth     = mouth;
    // The chunk's last frames, on copies: the lanes run on with silence, which reaches none of
    // the frames they finish.
    for (std::uint64_t i = n; i < n + hornLag; ++i) {
        const SplitLanes::Bands bands = lanes.step<Gliding>(0.0f, crossover);
        const float             upper = mouth.highPass(bands.horn);
        if (i >= hornLag) {
            c.hornBand[i - hornLag]  = bands.horn;
            c.hornUpper[i - hornLag] = upper;
        }
        if (i >= drumLag && i < n + drumLag) {
            c.drumBand[i - drumLag] = bands.drum;
        }
    }
}

// The kernels, indexed as SplitKernels: by whether the motors turn steadily, then by whether the
// crossover glides.
template <bool Gliding, bool Turning>
[[gnu::noinline]] void renderBlockSplit(CabinetSplitState& s, const float* input, SplitBands& bands,
                                        std::uint32_t firstGridFrame, std::uint64_t n) noexcept
{
    splitFrames<Gliding, Turning>(s, input, bands, firstGridFrame, n);
}

const SplitKernels kSplitKernels = {
    {{renderBlockSplit<false, false>, renderBlockSplit<true, false>},
     {renderBlockSplit<false, true>, renderBlockSplit<true, true>}},
};
