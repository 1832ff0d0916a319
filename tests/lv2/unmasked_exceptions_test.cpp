// A host that unmasks floating-point exceptions (a debug host, say) gets no trap from any plugin
// of either module: clean input, any valid controls and rate, every arithmetic path, every
// block size, controls changed between blocks. A trap is a SIGFPE, so each case runs in a child
// process, and one that traps fails by its name without taking the test binary with it. The
// plugins also leave the masks and the rest of the register as the host set them.

#include "core/float_control_guard.hpp"
#include "support/hosted_plugin.hpp"
#include "support/paths.hpp"
#include "support/plugin_library.hpp"
#include "support/plugins_under_test.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using halvory::ArithmeticPath;
using halvory::FloatControlGuard;
using halvory::test::PluginLibrary;

namespace
{

constexpr int kUnmasked = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Every control bit a host may set: the SIMD register (masks, rounding, flush-to-zero) and, on
// x86-64, the x87 control word, which feenableexcept() sets too.
struct FpControls
{
    FloatControlGuard::Register simd = 0;
    std::uint16_t               x87  = 0;

    static FpControls read()
    {
        FpControls c;
        c.simd = FloatControlGuard::read();
#if defined(__x86_64__)
        __asm__ __volatile__("fnstcw %0" : "=m"(c.x87));
#endif
        return c;
    }
};

#if defined(__x86_64__)
// MXCSR's sticky flags: arithmetic outside run() (a setter's, say) may raise the masked ones.
// run() restores them with the register, so they cannot show what happened inside it.
constexpr FloatControlGuard::Register kStickyFlags     = 0x3fu;
constexpr bool                        kFlagsOutliveRun = false;
#else
constexpr FloatControlGuard::Register kStickyFlags     = 0; // FPCR holds none: they are in FPSR
constexpr bool                        kFlagsOutliveRun = true;
#endif

// How a case sees an exception: a trap where the CPU delivers them, else its flag, which is
// raised under exactly the conditions that would trap.
enum class Watch
{
    traps,
    flags,
};

void writeOut(const char* text)
{
    const std::size_t length = std::strlen(text);
    for (std::size_t done = 0; done < length;) {
        const ssize_t n = write(STDERR_FILENO, text + done, length - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void writeHex(std::uintptr_t value)
{
    char text[2 + 2 * sizeof value + 1] = "0x";
    for (std::size_t i = 0; i < 2 * sizeof value; ++i) {
        text[2 + i] = "0123456789abcdef"[(value >> (4 * (2 * sizeof value - 1 - i))) & 0xfu];
    }
    text[sizeof text - 1] = '\0';
    writeOut(text);
}

// Says which exception trapped and where (module and offset, for addr2line), then returns: the
// handler is reset, so the instruction runs again and the trap kills the child with SIGFPE.
void reportTrap(int, siginfo_t* info, void*)
{
    const char* what = info->si_code == FPE_FLTINV   ? "invalid operation"
                       : info->si_code == FPE_FLTDIV ? "division by zero"
                       : info->si_code == FPE_FLTOVF ? "overflow"
                                                     : "another floating-point exception";
    writeOut("trapped: ");
    writeOut(what);
    Dl_info where{};
    if (dladdr(info->si_addr, &where) != 0 && where.dli_fname != nullptr) {
        writeOut(" in ");
        writeOut(where.dli_fname);
        writeOut(" at offset ");
        writeHex(reinterpret_cast<std::uintptr_t>(info->si_addr) -
                 reinterpret_cast<std::uintptr_t>(where.dli_fbase));
    }
    writeOut("\n");
}

// In a child: the trap's report first, and death by SIGFPE, under a sanitizer's handler too.
void reportTrapsThenDie()
{
    struct sigaction action = {};
    action.sa_sigaction     = reportTrap;
    action.sa_flags         = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, nullptr);
}

// Whether unmasking makes an invalid operation trap here: hardware may have no trapping (Arm
// leaves it optional), and an emulator may ignore the masks.
bool unmaskedExceptionsTrap()
{
    const pid_t child = fork();
    if (child == 0) {
        reportTrapsThenDie();
        close(STDERR_FILENO); // the trap is expected: no report
        if (feenableexcept(kUnmasked) == -1) {
            _exit(1);
        }
        volatile float zero     = 0.0f;
        volatile float quotient = zero / zero;
        (void)quotient;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGFPE;
}

// What the controls do during a case.
enum class Motion
{
    hold,     // at their values from the start
    endToEnd, // at their minimum, then their maximum, then a jump between the ends every block
    wander,   // a new value in the range every block
};

enum class Which
{
    none,   // the description's defaults throughout
    lively, // the plugin's lively setting (see plugins_under_test.hpp), held
    one,    // one control moves, the others at their defaults
    every,
};

struct Setting
{
    std::string name;
    Which       which;
    Motion      motion;
    std::size_t control = 0; // for Which::one
};

template <class UnderTest> std::vector<Setting> settingsOf()
{
    const auto&          specs    = UnderTest::Plugin::kParameterSpecs;
    std::vector<Setting> settings = {
        {"defaults",                      Which::none,   Motion::hold    },
        {"lively",                        Which::lively, Motion::hold    },
        {"every control from end to end", Which::every,  Motion::endToEnd},
        {"every control wandering",       Which::every,  Motion::wander  },
    };
    for (std::size_t i = 0; i < std::size(specs); ++i) {
        settings.push_back(
            {std::string(specs[i].name) + " from end to end", Which::one, Motion::endToEnd, i});
    }
    return settings;
}

// 44.1, 48 and 96 kHz, and a low rate: a telephone's.
constexpr double kRates[] = {44100.0, 48000.0, 96000.0, 8000.0};
// The sizes of the blocks in turn: one frame, odd sizes either side of the rotor's grid of 32
// frames and of the engines' chunks of 256, and a chunk and a bit.
constexpr std::uint32_t kBlockSizes[] = {1, 7, 31, 33, 256, 300};
constexpr std::uint32_t kCapacity     = 300;

template <class UnderTest> class UnmaskedExceptions : public testing::Test
{
protected:
    using Plugin = typename UnderTest::Plugin;
    using Hosted = halvory::test::HostedPlugin<Plugin>;

    // Where control `i` stands in block `block` of phase `phase` (0, 1, 2) of `setting`.
    static float controlAt(const Setting& setting, std::size_t i, int phase, std::size_t block,
                           std::mt19937& random)
    {
        const auto& spec = Plugin::kParameterSpecs[i];
        if (setting.which == Which::one && i != setting.control) {
            return spec.defaultValue;
        }
        if (setting.motion == Motion::wander) {
            std::uniform_real_distribution<float> share(0.0f, 1.0f);
            return spec.minimum + share(random) * (spec.maximum - spec.minimum);
        }
        const bool atMaximum = phase == 1 || (phase == 2 && (block + i) % 2 == 1);
        return atMaximum ? spec.maximum : spec.minimum;
    }

    // Tones and a little noise on every audio input; a position turning on Halvory's other.
    static void fillInputs(Hosted& plugin, std::uint32_t n, std::size_t from,
                           std::minstd_rand& noise)
    {
        std::uniform_real_distribution<float> hiss(-0.2f, 0.2f);
        for (std::uint32_t k = 0; k < Hosted::kInputCount; ++k) {
            for (std::uint32_t i = 0; i < n; ++i) {
                const float signal = UnderTest::signalAt(k, from + i);
                plugin.inputs[k][i] =
                    UnderTest::carriesAudio(k) ? 0.7f * signal + hiss(noise) : signal;
            }
        }
    }

    // The case, in the child: controls and exceptions as the host set them after every call,
    // and no exception raised, or an exit that says which call changed or raised what.
    [[noreturn]] static void play(const PluginLibrary& library, const Setting& setting, double rate,
                                  ArithmeticPath path, Watch watch)
    {
        reportTrapsThenDie();
        std::fenv_t caller;
        std::fegetenv(&caller);
        if (watch == Watch::traps && feenableexcept(kUnmasked) == -1) {
            writeOut("feenableexcept refused\n");
            _exit(2);
        }
        std::feclearexcept(FE_ALL_EXCEPT);
        const FpControls host = FpControls::read();
        // Each host call, and then the control bits as the host set them; after run() the
        // whole register, flags too, as it was before the call, which run() restores.
        auto hostCall = [&](const char* name, auto&& call) {
            const FpControls before = FpControls::read();
            call();
            const FpControls after = FpControls::read();
            const bool       run   = std::strcmp(name, "run") == 0;
            if ((after.simd & ~kStickyFlags) != (host.simd & ~kStickyFlags) ||
                after.x87 != host.x87 || (run && after.simd != before.simd)) {
                std::fprintf(stderr,
                             "%s left the register at %#llx and the x87 word at %#x, from "
                             "%#llx and %#x\n",
                             name, static_cast<unsigned long long>(after.simd), after.x87,
                             static_cast<unsigned long long>(before.simd), before.x87);
                _exit(3);
            }
            if (const int raised = std::fetestexcept(kUnmasked); raised != 0) {
                std::fprintf(stderr, "%s raised%s%s%s\n", name,
                             (raised & FE_INVALID) != 0 ? " invalid operation" : "",
                             (raised & FE_DIVBYZERO) != 0 ? " division by zero" : "",
                             (raised & FE_OVERFLOW) != 0 ? " overflow" : "");
                _exit(5);
            }
        };
        std::unique_ptr<Hosted> plugin;
        hostCall("instantiate",
                 [&] { plugin = std::make_unique<Hosted>(library, rate, kCapacity); });
        if (plugin->handle == nullptr) {
            writeOut("instantiate refused the rate\n");
            _exit(4);
        }
        std::mt19937     random(11);
        std::minstd_rand noise(3);
        auto             setControls = [&](int phase, std::size_t block) {
            for (std::size_t i = 0; i < Hosted::kControlCount; ++i) {
                plugin->controls[i] = controlAt(setting, i, phase, block, random);
            }
        };
        if (setting.which == Which::lively) {
            UnderTest::makeLively(*plugin);
        } else if (setting.which != Which::none) {
            setControls(0, 0);
        }
        hostCall("activate", [&] { plugin->activate(); });
        // Three phases of a tenth of a second each, then the instance activated again with
        // its controls changed, for one round of the block sizes.
        const auto  phaseFrames = static_cast<std::size_t>(rate / 10.0);
        std::size_t at = 0, block = 0;
        auto        runBlock = [&]() {
            const std::uint32_t n = kBlockSizes[block % std::size(kBlockSizes)];
            fillInputs(*plugin, n, at, noise);
            hostCall("run", [&] {
                if (path == halvory::preferredArithmeticPath()) {
                    plugin->run(n); // the module's own code
                } else {
                    plugin->instance().runOn(path, n);
                }
            });
            at += n;
            ++block;
        };
        const bool moves = setting.which == Which::one || setting.which == Which::every;
        for (int phase = 0; phase < 3; ++phase) {
            for (std::size_t end = at + phaseFrames; at < end;) {
                if (moves && (phase > 0 || setting.motion == Motion::wander)) {
                    setControls(phase, block);
                }
                runBlock();
            }
        }
        hostCall("deactivate", [&] { plugin->deactivate(); });
        if (moves) {
            setControls(1, 0);
        }
        hostCall("activate", [&] { plugin->activate(); });
        for (std::size_t b = 0; b < std::size(kBlockSizes); ++b) {
            runBlock();
        }
        hostCall("cleanup", [&] { plugin.reset(); });
        std::fesetenv(&caller);
        _exit(0);
    }

    PluginLibrary library{UnderTest::kModule};
};

using PluginsUnderTest =
    testing::Types<halvory::test::HalvoryUnderTest, halvory::test::CabinetUnderTest,
                   halvory::test::StereoInCabinetUnderTest>;
TYPED_TEST_SUITE(UnmaskedExceptions, PluginsUnderTest, halvory::test::PluginName);

} // namespace

TYPED_TEST(UnmaskedExceptions, CleanInputNeverTrapsAndTheMasksStayTheHosts)
{
    const Watch watch = unmaskedExceptionsTrap() ? Watch::traps : Watch::flags;
    if (watch == Watch::flags && !kFlagsOutliveRun) {
        GTEST_SKIP() << "an unmasked invalid operation does not trap on this CPU (or its "
                        "emulator), and run() restores the flags with the register";
    }
    for (const Setting& setting : settingsOf<TypeParam>()) {
        for (double rate : kRates) {
            for (ArithmeticPath path : halvory::test::pathsThisCpuRuns()) {
                SCOPED_TRACE(testing::Message() << setting.name << ", " << rate << " Hz, "
                                                << halvory::test::nameOf(path));
                EXPECT_EXIT(TestFixture::play(this->library, setting, rate, path, watch),
                            testing::ExitedWithCode(0), "");
            }
        }
    }
}
