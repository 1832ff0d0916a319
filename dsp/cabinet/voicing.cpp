#include "cabinet/voicing.hpp"

namespace halvory
{
namespace
{

// 1 / Q of the two sections of a fourth-order Butterworth filter: 2 cos(pi / 8), 2 cos(3 pi / 8).
constexpr float kButterworth4Damping1 = 1.847759f;
constexpr float kButterworth4Damping2 = 0.76536686f;
constexpr float kButterworth2Damping  = 1.4142135f;

} // namespace

void Voicing::prepare(float rate) noexcept
{
    amplifier.setCoefficients(warpedFrequency(kAmplifierHz, rate));
    mouth.setCoefficients(warpedFrequency(kHornMouthHz, rate));
    hornResonance.setHighPass(warpedFrequency(kHornResonanceHz, rate), 1.0f / kHornResonanceQ,
                              kHornGain);
    const float horn = warpedFrequency(kHornHz, rate);
    // The horn's two sections of its roll-off are a Butterworth quartet (Q 0.54 and 1.31).
    horn1.setLowPass(horn, kButterworth4Damping1);
    horn2.setLowPass(horn, kButterworth4Damping2);
    woofer.setLowPass(warpedFrequency(kWooferHz, rate), kButterworth2Damping);
    box.setHighPass(warpedFrequency(kBoxHz, rate), 1.0f / kBoxQ);
    reset();
}

void Voicing::reset() noexcept
{
    amplifier.clear();
    mouth.clear();
}

} // namespace halvory
