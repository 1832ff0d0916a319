// The cabinet's split (cabinet_split_kernels.cpp), written once and included in each lane
// set's namespace and target region: plain scalar operations, which every instruction set
// rounds alike, so the regions differ only in how the compiler encodes them (three operands and
// more registers with AVX). Included after cabinet_engine.hpp, with no includes of its own.

// The split of one chunk: through the amplifier's high-pass, the crossover and each speaker's
// own band. The guard comes before the first filter, which would otherwise keep a bad sample
// for good. Kept in locals and stored back, so that the loop runs in registers. With `Turning`
// the two motors' steady positions are made in the same loop, where the two recursions
// overlap, at the frames where the rotors read them: both rotors take every chunk whole, so
// their grids keep in step.
template <bool Gliding, bool Turning>
[[gnu::always_inline]] inline void splitFrames(CabinetEngine& e, const float* input,
                                               std::uint64_t n) noexcept
{
    Crossover             crossover = e.crossover;
    Voicing               voicing   = e.voicing;
    CabinetEngine::Chunk& c         = e.chunk;
    auto                  frame     = [&](std::uint64_t i) {
        const float             amplified = voicing.fromAmplifier(Crossover::admitted(input[i]));
        const Crossover::Bands  bands = crossover.splitAdmitted<Gliding>(amplified);
        const Voicing::Speakers speakers = voicing.fromSpeakers(bands.high, bands.low);
        if (i >= 2) { // the frames before are the chunk before's, already out
            c.hornBand[i - 2]  = speakers.hornTwoFramesBack;
            c.hornUpper[i - 2] = speakers.hornUpperTwoFramesBack;
        }
        c.drumBand[i] = speakers.drum;
    };
    if constexpr (Turning) {
        MotorModel::renderBlockPairAlongside(e.hornMotor, c.hornPosition, e.drumMotor,
                                             c.drumPosition, n, e.horn.firstGridFrame(),
                                             RotorPaths::kGridFrames, frame);
    } else {
        for (std::uint64_t i = 0; i < n; ++i) {
            frame(i);
        }
    }
    if (n > 0) {
        voicing.finishHorn(c.hornBand, c.hornUpper, n);
    }
    e.crossover = crossover;
    e.voicing   = voicing;
}
