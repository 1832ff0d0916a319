// halvory-render end to end: the real binary on small generated files, hosting the built
// plugin through lilv.

#include "support/bits.hpp"
#include "switching_motor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using halvory::test::firstBitDifference;

namespace
{

// Sound held in memory, passed between noise(), writeSound() and readSound(). The size of samples
// must be a multiple of channels, and channels must not be 0, because frames() divides by it.
// Frame f of channel c sits at samples[f * channels + c].
struct Sound
{
    int                samplerate = 48000;
    int                channels   = 1;
    std::vector<float> samples; // interleaved
    // Integer division: 12000 samples in 2 channels are 6000 frames, and an incomplete last frame
    // would not be counted.
    std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
    // Starts at sample c and steps by the channel count, so channel(1) of a stereo sound takes
    // indexes 1, 3, 5 and so on. c must lie in 0 to channels - 1: a 2 on stereo would give the
    // left channel without its first frame.
    std::vector<float> channel(int c) const
    {
        std::vector<float> out;
        for (std::size_t i = static_cast<std::size_t>(c); i < samples.size();
             i += static_cast<std::size_t>(channels)) {
            out.push_back(samples[i]);
        }
        return out;
    }
};

// The default format stores 32-bit floats, so the samples reach the tool without rounding and the
// tests can compare to the bit. The assertion needs a function that returns void, and it leaves
// only this helper: after a failed open the calling test runs on, already marked as failed.
void writeSound(const std::string& path, const Sound& sound,
                int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
{
    SF_INFO info{};
    info.samplerate = sound.samplerate;
    info.channels   = sound.channels;
    info.format     = format;
    // For writing, libsndfile takes rate, channels and format from info, so they are set before
    // the open. Without a file handle, sf_strerror(nullptr) gives the reason of the open that
    // failed.
    SNDFILE* file   = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // The writef call counts frames, not samples. Given samples.size() for a stereo sound, it
    // would read twice as far as the vector reaches.
    sf_writef_float(file, sound.samples.data(), static_cast<sf_count_t>(sound.frames()));
    sf_close(file);
}

// Returns a value, so it cannot use an ASSERT macro. An unreadable file is recorded as a failure
// and the caller gets an empty mono sound at 48000 Hz.
Sound readSound(const std::string& path)
{
    // For reading, libsndfile wants the format field to be 0, which the braces ensure. The open
    // then fills in rate, channels and frames.
    SF_INFO  info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Sound    sound;
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path;
        return sound;
    }
    sound.samplerate = info.samplerate;
    sound.channels   = info.channels;
    // Sized in samples, frames times channels, before the read, which writes straight into the
    // vector's storage.
    sound.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

// Repeatable noise: the state starts from the same seed at each call, so equal arguments give
// equal samples and a shorter mono noise is the beginning of a longer one. The rate is only
// recorded in the result and does not change the samples. With several channels the values are
// dealt out in interleaved order, so the channels differ from each other.
Sound noise(std::size_t frames, int channels = 1, int rate = 48000)
{
    Sound s;
    s.samplerate   = rate;
    s.channels     = channels;
    unsigned state = 12345u;
    for (std::size_t i = 0; i < frames * static_cast<std::size_t>(channels); ++i) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence does not depend on
        // overflow behaviour.
        state = state * 1664525u + 1013904223u;
        // The shift keeps the upper 24 bits, which a float holds exactly. Divided by 2^24 they lie
        // in 0 to just below 1, and after the subtraction in -0.5 to just below 0.5. A state of
        // 0x80000000 gives 8388608 / 16777216 - 0.5 = 0.
        s.samples.push_back(static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    return s;
}

// What a finished run leaves behind, from Child::finish() or from the fixture's shell(). A status
// of -1 also stands for a command that shell() could not start.
struct Result
{
    int         status; // the exit status, or -1 when killed by a signal
    std::string output;
    // Set by Child::finish() alone. shell() leaves it at 0, so a test about signals has to go
    // through Child.
    int         signal = 0;
};

// Polls the condition about every 5 ms until it holds, and gives up with false after 30 seconds.
// The condition runs at least once, and its last call is the one that returned true, so it may
// keep a result, as the opening of the FIFO in the signal test does. The steady clock keeps the
// deadline independent of changes to the system time.
bool waitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The binary started directly, without a shell, so that the test can limit it and signal it.
class Child
{
public:
    // `fileSizeLimit`: the most bytes it may write into a file; past it write() fails with
    // EFBIG (SIGXFSZ ignored), as on a full disk, for root as for anyone.
    explicit Child(const std::vector<std::string>& arguments, rlim_t fileSizeLimit = RLIM_INFINITY)
    {
        // If no pipe can be had, pid stays -1, so exited() answers false and the destructor has
        // nothing to end.
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            // Both streams go into one pipe, so the output holds messages and errors in the order
            // they were written.
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);
            // The child keeps only the duplicates. Closing its copy of the read end leaves the
            // test as the pipe's one reader.
            close(out[0]);
            close(out[1]);
            // The signal mask is inherited through fork and exec. It is emptied so that a signal
            // blocked in the test process still reaches the binary.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            // Ignored signals stay ignored across exec, and the signal test ignores SIGPIPE in
            // this process. Back at their defaults, the binary starts with the same dispositions
            // however the tests were launched.
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
                ::signal(s, SIG_DFL);
            }
            ::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit are set alike, so an unprivileged binary cannot raise its own
            // limit again. The limit counts for regular files and not for pipes: even with a limit
            // of 0 the error message still reaches finish().
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
            // execv takes pointers to non-const char though it leaves the strings as they are,
            // hence the casts. The pointers refer to the child's copy of `arguments`, which lives
            // until the exec replaces the process. By convention the first entry is the program
            // itself.
            std::vector<char*> argv{const_cast<char*>(HALVORY_RENDER_PATH)};
            for (const std::string& a : arguments) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            // execv finds the end of the list by this null pointer.
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied
            // from the test process, which would otherwise run or be printed a second time. 127 is
            // what a shell reports for a command it cannot find.
            _exit(127);
        }
        // The parent must give up its write end: while it held one, the read loop in finish()
        // would never see the end of the file.
        close(out[1]);
        output = out[0];
    }
    // Covers a test that leaves early through a failed assertion: the child is killed and
    // collected, so neither a running process nor a zombie stays behind. After finish() the pid is
    // -1 and nothing happens here. The check matters, since kill() with a pid of -1 addresses
    // every process the user may signal.
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            finish();
        }
    }
    // A copy would hold the same pid and descriptor, and two destructors would then end and close
    // them.
    Child(const Child&)            = delete;
    Child& operator=(const Child&) = delete;

    // Whether it has ended, leaving it to finish() to collect.
    bool exited() const
    {
        siginfo_t info{};
        // With WNOHANG, waitid also returns 0 when the child is still running. It then leaves
        // si_pid at 0, so the comparison with pid tells the two cases apart. WNOWAIT keeps the
        // status available for the waitpid in finish().
        return pid > 0 &&
               waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    }
    // To be called before finish(), which gives up the pid.
    void deliver(int number) const { kill(pid, number); }

    // Blocks until the child has closed its output and ended, then collects it; to be called once.
    // Reading comes before waitpid because a child that fills the pipe's buffer stops until
    // somebody reads: waiting first could leave both processes stuck.
    Result finish()
    {
        Result result{-1, ""};
        char   buffer[512];
        // read() returns 0 when no write end is open any more, which ends the loop. A read
        // interrupted by a signal is tried again, and any other error ends the reading with what
        // has arrived so far.
        for (ssize_t n; (n = read(output, buffer, sizeof buffer)) != 0;) {
            if (n > 0) {
                result.output.append(buffer, static_cast<std::size_t>(n));
            } else if (errno != EINTR) {
                break;
            }
        }
        close(output);
        int status = 0;
        waitpid(pid, &status, 0);
        // Marks the child as collected, so that the destructor and exited() leave alone a pid that
        // the system may hand out again.
        pid = -1;
        // The wait status encodes either an exit or a signal. After a SIGTERM, result.status keeps
        // its -1 and result.signal is SIGTERM.
        if (WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
        return result;
    }

private:
    pid_t pid    = -1;
    int   output = -1;
};

// Gives each test a new directory of its own, so that names such as in.wav can be reused freely
// and entries() shows exactly what the test and the tool left there. render() suits plain runs
// through a shell, while Child is for runs that need a file size limit or a signal.
class HalvoryRender : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal. A failed assertion in SetUp keeps the test body from running.
        char pattern[] = "/tmp/halvory-render-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Runs the binary with `arguments`, after `environment` assignments if any.
    Result render(const std::string& arguments, const std::string& environment = "") const
    {
        // The shell splits `arguments` into words, which is how one string can carry several
        // options. `environment` takes the form NAME=value, and when it is empty env just runs the
        // program. popen catches standard output only, so standard error is sent the same way.
        return shell("env " + environment + " '" + HALVORY_RENDER_PATH + "' " + arguments +
                     " 2>&1");
    }

    // A shell command's status and standard output.
    static Result shell(const std::string& command)
    {
        FILE*       pipe = popen(command.c_str(), "r");
        std::string output;
        char        buffer[512];
        // Takes at most 511 characters at a time. A longer line arrives in pieces, and appending
        // joins them again.
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        // pclose waits for the command and returns a wait status, not an exit status, so an exit
        // with 2 has to be decoded by the macros below.
        const int status = pipe != nullptr ? pclose(pipe) : -1;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }

    // The file's bytes as they are, for text and for WAVs alike. A missing file gives an empty
    // string, the same as an empty one.
    std::string contentsOf(const std::string& name) const
    {
        std::stringstream text;
        text << std::ifstream(path(name)).rdbuf();
        return text.str();
    }

    // The names in the directory, with subdirectories as well as files. Names with a leading dot
    // must be included, because the tool's temporary files start with \".halvory-render-\" and the
    // tests check that none remain. They are sorted, since readdir promises no order and the tests
    // compare whole lists.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                // Meant for the entries \".\" and \"..\", which start with a dot and are at most
                // two characters long. A temporary file's name is longer and passes.
                if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2) {
                    names.push_back(e->d_name);
                }
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Absolute and without a trailing slash, which path() adds. Tests also hand it to the tool as
    // a search path.
    std::string dir;
};

// Settings at which both outputs are the input itself, only later. The test of the base delay
// relies on that sample by sample, so a control that changes the sound and is not zero by default
// would have to be added here.
constexpr const char* kIdentity = "--set depth=0 --set doppler=0 --set crosstalk=0 --set level=0";

} // namespace

TEST_F(HalvoryRender, WritesTwoChannelsOfTheInputsLengthAndRate)
{
    writeSound(path("in.wav"), noise(10000, 1, 44100));
    const Result r =
        render(path("in.wav") + " " + path("out.wav") + " --speed fast --set doppler=0.5");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("10000 frames"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("realtime"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\r'), std::string::npos) << "a progress bar on a pipe";
    const Sound out = readSound(path("out.wav"));
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.samplerate, 44100);
    EXPECT_EQ(out.frames(), 10000u);
    // firstBitDifference gives -1 for two equal runs of samples, so this asks that the two outputs
    // are not copies of one another.
    EXPECT_NE(firstBitDifference(out.channel(0), out.channel(1)), -1);
}

TEST_F(HalvoryRender, IdentitySettingsDelayTheInputByTheBaseDelay)
{
    const Sound in = noise(6000);
    writeSound(path("in.wav"), in);
    const Result r = render(path("in.wav") + " " + path("out.wav") + " " + kIdentity);
    ASSERT_EQ(r.status, 0) << r.output;
    const Sound out = readSound(path("out.wav"));
    for (int c = 0; c < 2; ++c) {
        const std::vector<float> channel = out.channel(c);
        for (std::size_t i = 0; i < channel.size(); ++i) {
            // The delay is 44 frames at 48000 Hz: samples 0 to 43 are silent, sample 44 is the
            // first of the input and sample 100 is the input's 56th. The comparison is exact, so a
            // gain that is off by a rounding step fails too.
            ASSERT_EQ(channel[i], i < 44 ? 0.0f : in.samples[i - 44]) << c << " " << i;
        }
    }
}

// The renderer's motor: the start angle, then the speed held until the switch and gliding to
// the new one with the inertia's time constant after it.
TEST(SwitchingMotor, StartsAtItsAngleAndSwitchesAtItsTime)
{
    struct Case
    {
        double degrees;
        float  position;
    };
    // One turn spans 0 to 10 on the position scale: 90 / 360 * 10 = 2.5. Angles wrap: -90 degrees
    // gives -2.5, which becomes 7.5, and 450 degrees is one turn and 90 more, so 2.5 again.
    constexpr Case starts[] = {
        {90.0,  2.5f},
        {-90.0, 7.5f},
        {450.0, 2.5f},
    };
    for (const Case& c : starts) {
        SCOPED_TRACE(c.degrees);
        halvory::render::MotorSettings settings;
        settings.startDegrees = c.degrees;
        // The first next() has to return the start position itself, before any movement. One step
        // at 0.8 turns a second is 10 * 0.8 / 48000, about 0.00017, far more than EXPECT_FLOAT_EQ
        // tolerates.
        EXPECT_FLOAT_EQ(halvory::render::SwitchingMotor(settings, 48000.0).next(), c.position);
    }
    halvory::render::MotorSettings settings; // slow, switching to fast
    settings.switchAtSeconds = {1.0};
    settings.inertiaSeconds  = 0.5;
    halvory::render::SwitchingMotor motor(settings, 48000.0);
    // These calls step frames 0 to 47999. The switch falls on frame 48000, so the speed must still
    // be exactly the slow one.
    for (int i = 0; i < 48000; ++i) {
        motor.next();
    }
    EXPECT_DOUBLE_EQ(motor.turnsPerSecond(), 0.8);
    for (int i = 0; i < 24000; ++i) { // one time constant after the switch
        motor.next();
    }
    // After one time constant the distance to the new speed has shrunk to 1/e: 6.7 - 5.9 * 0.3679
    // is about 4.53 turns a second.
    EXPECT_NEAR(motor.turnsPerSecond(), 6.7 + (0.8 - 6.7) * std::exp(-1.0), 1e-3);
    for (int i = 0; i < 48000 * 5; ++i) {
        motor.next();
    }
    // Ten more time constants have passed. What is left of the gap is about 2.17 * e^-10 = 0.0001,
    // well inside the tolerance.
    EXPECT_NEAR(motor.turnsPerSecond(), 6.7, 1e-3);
}

// Each switch flips the rotor to the other speed at its frame: without inertia the speed is the
// new one from that frame's step on. Two switches that round to one frame cancel.
TEST(SwitchingMotor, EachSwitchFlipsToTheOtherSpeed)
{
    struct Checkpoint
    {
        // Counted from the motor's construction, not from the previous checkpoint, so a case must
        // list its checkpoints in rising order.
        int    frames; // stepped so far
        double turnsPerSecond;
    };
    struct Case
    {
        const char*             name;
        double                  start;
        std::vector<double>     switches; // seconds, at 1000 frames a second
        std::vector<Checkpoint> speeds;
    };
    // At 1000 frames a second a switch at 0.5 s falls on frame 500. After 500 steps, frames 0 to
    // 499, the old speed holds, and the 501st step takes the new one. In the last case 0.5004 s is
    // frame 500.4, which rounds to 500 as well, so the two flips leave the speed at 0.8.
    const Case cases[] = {
        {"never",                 0.8, {},              {{1, 0.8}, {2000, 0.8}}                },
        {"at once",               0.8, {0.0},           {{1, 6.7}, {2000, 6.7}}                },
        {"slow to fast",          0.8, {0.5},           {{500, 0.8}, {501, 6.7}, {2000, 6.7}}  },
        {"slow, fast, slow",
         0.8,                          {0.5, 1.0},
         {{500, 0.8}, {501, 6.7}, {1000, 6.7}, {1001, 0.8}, {2000, 0.8}}                       },
        {"fast, slow, fast",      6.7, {0.5, 1.0},      {{500, 6.7}, {501, 0.8}, {1001, 6.7}}  },
        {"three switches",        0.8, {0.5, 1.0, 1.5}, {{1001, 0.8}, {1500, 0.8}, {1501, 6.7}}},
        {"two on the same frame", 0.8, {0.5, 0.5004},   {{500, 0.8}, {501, 0.8}, {2000, 0.8}}  },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        halvory::render::MotorSettings settings;
        settings.turnsPerSecond         = c.start;
        // The switched speed is whichever of the two the case does not start with. Comparing
        // doubles exactly works here because both sides come from the same literal.
        settings.switchedTurnsPerSecond = c.start == 0.8 ? 6.7 : 0.8;
        settings.switchAtSeconds        = c.switches;
        settings.inertiaSeconds         = 0.0;
        halvory::render::SwitchingMotor motor(settings, 1000.0);
        int                             stepped = 0;
        for (const Checkpoint& at : c.speeds) {
            // `stepped` carries over between checkpoints, so one motor runs through the whole case
            // instead of starting again for each.
            for (; stepped < at.frames; ++stepped) {
                motor.next();
            }
            EXPECT_DOUBLE_EQ(motor.turnsPerSecond(), at.turnsPerSecond) << "after " << at.frames;
        }
    }
}

// Once or back and forth, the motor that halvory-render runs for Halvory gives the position
// track that the same motor writes.
TEST_F(HalvoryRender, PositionFileEqualsTheMotorModelThatMadeIt)
{
    writeSound(path("in.wav"), noise(20000));
    struct Case
    {
        std::vector<double> switches;
        const char*         options;
    };
    const Case cases[] = {
        {{0.2},             "--switch-at 0.2"                                  },
        {{0.1, 0.25, 0.35}, "--switch-at 0.1 --switch-at 0.25 --switch-at 0.35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // These values mirror the options given to the tool below: inertia 0.1, start angle 30 and
        // the same switches. Speeds are left at the defaults on both sides. Changing one side
        // without the other breaks the comparison.
        halvory::render::MotorSettings settings;
        settings.switchAtSeconds = c.switches;
        settings.inertiaSeconds  = 0.1;
        settings.startDegrees    = 30.0;
        halvory::render::SwitchingMotor motor(settings, 48000.0);
        Sound                           position;
        position.channels = 2; // only the first channel counts
        // 20000 frames are about 0.417 s, so even the last switch at 0.35 s, frame 16800, lies
        // inside the render.
        for (int i = 0; i < 20000; ++i) {
            position.samples.push_back(motor.next());
            // A value far from the track in the first channel: if the tool read or mixed in the
            // second one, the two renders would differ.
            position.samples.push_back(99.0f);
        }
        writeSound(path("position.wav"), position);
        const std::string controls = " --set doppler=0.75 --set depth=0.8";
        const Result byMotor = render(path("in.wav") + " " + path("motor.wav") + controls + " " +
                                      c.options + " --inertia 0.1 --start-angle 30");
        const Result byFile  = render(path("in.wav") + " " + path("file.wav") + controls +
                                      " --position " + path("position.wav"));
        ASSERT_EQ(byMotor.status, 0) << byMotor.output;
        ASSERT_EQ(byFile.status, 0) << byFile.output;
        // Equality to the bit is possible because the position file stores the motor's floats
        // unrounded and the other settings are the same.
        EXPECT_EQ(firstBitDifference(readSound(path("motor.wav")).samples,
                                     readSound(path("file.wav")).samples),
                  -1);
    }
}

// The brake stops Halvory's motor model: braked at once with no inertia, the rotor stands
// where it started, as at --speed stop.
TEST_F(HalvoryRender, BrakeStopsTheMotor)
{
    writeSound(path("in.wav"), noise(8000));
    const std::string controls = " --set doppler=0.75 --set depth=0.8 --start-angle 40";
    const Result      braked   = render(path("in.wav") + " " + path("braked.wav") + controls +
                                        " --speed fast --inertia 0 --brake-at 0");
    const Result      stopped =
        render(path("in.wav") + " " + path("stopped.wav") + controls + " --speed stop");
    const Result turning = render(path("in.wav") + " " + path("turning.wav") + controls +
                                  " --speed fast --inertia 0 --brake-at 0.1");
    ASSERT_EQ(braked.status, 0) << braked.output;
    ASSERT_EQ(stopped.status, 0) << stopped.output;
    ASSERT_EQ(turning.status, 0) << turning.output;
    const Sound stop = readSound(path("stopped.wav"));
    EXPECT_EQ(firstBitDifference(readSound(path("braked.wav")).samples, stop.samples), -1);
    // Braked a tenth of a second in, the rotor turned until then.
    const long turned = firstBitDifference(readSound(path("turning.wav")).samples, stop.samples);
    // Not -1, so the two renders do differ: the rotor moved before the brake.
    EXPECT_GE(turned, 0);
    // The index counts interleaved samples. The brake at 0.1 s is frame 4800, or sample 9600, and
    // the difference has to show before it.
    EXPECT_LT(turned, 2 * 4800);
}

// The cabinet's latency is taken off, so that OUT lines up with IN: bypassed (the dry input,
// delayed by the latency), OUT is IN, frame for frame, and as long.
TEST_F(HalvoryRender, CabinetOutputLinesUpWithTheInput)
{
    const Sound in = noise(9000);
    writeSound(path("in.wav"), in);
    const Result r = render(path("in.wav") + " " + path("out.wav") + " --cabinet --set enabled=0");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("9000 frames"), std::string::npos) << r.output;
    const Sound out = readSound(path("out.wav"));
    // An assertion, so that the comparisons below run only on sounds of equal length. If the
    // latency were cut from the front without being made up at the end, the file would be short
    // here.
    ASSERT_EQ(out.frames(), in.frames());
    EXPECT_EQ(firstBitDifference(out.channel(0), in.samples), -1);
    EXPECT_EQ(firstBitDifference(out.channel(1), in.samples), -1);
}

// --speed, --switch-at and --brake-at set the cabinet's switches at their frames: a render
// switched once more than another equals it up to that switch (less the latency the render
// takes off), then departs from it, so each --switch-at flips `fast` to the other side, from
// slow or from fast; braked from the start it is --speed stop.
TEST_F(HalvoryRender, CabinetSwitchesAtTheGivenTimes)
{
    // 72000 frames are 1.5 s, which leaves a quarter of a second after the latest switch at 1.25
    // s.
    writeSound(path("in.wav"), noise(72000));
    const std::string in = path("in.wav") + " ";
    // Each entry is a file name followed by its options. path() puts the directory in front of the
    // name, and the shell splits off the rest. The renders are made before any comparison because
    // several serve as a reference for another.
    for (const std::string& run :
         {"slow.wav --speed slow", "fast.wav --speed fast", "switched.wav --switch-at 1",
          "once.wav --switch-at 0.5", "back.wav --switch-at 0.5 --switch-at 1",
          "thrice.wav --switch-at 0.5 --switch-at 1 --switch-at 1.25",
          "fast-once.wav --speed fast --switch-at 0.5",
          "fast-back.wav --speed fast --switch-at 0.5 --switch-at 1", "stop.wav --speed stop",
          "braked.wav --speed fast --brake-at 0"}) {
        const Result r = render(in + path(run) + " --cabinet");
        ASSERT_EQ(r.status, 0) << run << ": " << r.output;
    }
    struct Case
    {
        const char* render;
        const char* reference;
        double      departsAtSeconds; // < 0: the two are the same to the bit
    };
    constexpr Case cases[] = {
        {"switched.wav",  "slow.wav",      1.0 },
        {"once.wav",      "slow.wav",      0.5 },
        {"back.wav",      "once.wav",      1.0 },
        {"thrice.wav",    "back.wav",      1.25},
        {"fast-once.wav", "fast.wav",      0.5 },
        {"fast-back.wav", "fast-once.wav", 1.0 },
        {"braked.wav",    "stop.wav",      -1.0},
    };
    // In frames, about 10 ms at 48000 Hz. Since the render drops the latency from the front, a
    // switch can show in the file that much before its nominal time.
    constexpr long kLatencyAtMost = 500; // a few milliseconds
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.render) + " against " + c.reference);
        const long departs = firstBitDifference(readSound(path(c.render)).samples,
                                                readSound(path(c.reference)).samples);
        if (c.departsAtSeconds < 0.0) {
            EXPECT_EQ(departs, -1);
            continue;
        }
        // In frames: 1.25 s is 60000. The difference must then begin between frames 59500 and
        // 60480. Two equal renders give -1, which halves to 0 and fails the lower bound.
        const auto at = std::lround(c.departsAtSeconds * 48000.0);
        // Interleaved, two samples a frame.
        EXPECT_GE(departs / 2, at - kLatencyAtMost);
        EXPECT_LE(departs / 2, at + 480);
    }
}

// Both channels carry the same samples, so averaging them gives (s + s) / 2 = s and the render
// must equal the mono one to the bit. A plain sum would come out twice as loud.
TEST_F(HalvoryRender, StereoInputIsMixedDown)
{
    const Sound mono = noise(5000);
    Sound       stereo;
    stereo.channels = 2;
    for (float s : mono.samples) {
        stereo.samples.push_back(s);
        stereo.samples.push_back(s);
    }
    writeSound(path("mono.wav"), mono);
    writeSound(path("stereo.wav"), stereo);
    const Result m = render(path("mono.wav") + " " + path("a.wav") + " --set doppler=0.3");
    const Result s = render(path("stereo.wav") + " " + path("b.wav") + " --set doppler=0.3");
    ASSERT_EQ(m.status, 0) << m.output;
    ASSERT_EQ(s.status, 0) << s.output;
    EXPECT_NE(s.output.find("mixing them down to mono"), std::string::npos) << s.output;
    EXPECT_EQ(
        firstBitDifference(readSound(path("a.wav")).samples, readSound(path("b.wav")).samples), -1);
}

TEST_F(HalvoryRender, OutputFormatFollowsTheExtension)
{
    writeSound(path("in.wav"), noise(3000));
    for (const char* name : {"out.flac", "out.aiff", "out.ogg"}) {
        SCOPED_TRACE(name);
        const Result r = render(path("in.wav") + " " + path(name));
        ASSERT_EQ(r.status, 0) << r.output;
        const Sound out = readSound(path(name));
        EXPECT_EQ(out.channels, 2);
        // A lower bound and not an exact count: a format may give back some frames more, but a
        // tail that was cut off fails.
        EXPECT_GE(out.frames(), 3000u);
    }
}

// The chunks of a RIFF WAVE, each by its tag: where its body starts and how long it is. Empty
// unless the chunks fill the file exactly as its RIFF size says.
struct Chunk
{
    // Counted from the start of the file to the first byte of the body, past the chunk's 8 bytes
    // of tag and size.
    std::size_t   offset;
    // The body alone, without the tag, the size field or a padding byte.
    std::uint32_t size;
};
// Reads `count` bytes, at most 4, with the lowest first: the bytes 12 00 in hexadecimal give
// 0x0012, which is 18. The caller makes sure that they lie inside the string.
std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        // Without the cast a byte of 0x80 or more would be negative where char is signed, and its
        // sign would fill the upper bits of the value.
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}
std::vector<std::pair<std::string, Chunk>> riffChunks(const std::string& file)
{
    std::vector<std::pair<std::string, Chunk>> chunks;
    // The first 12 bytes are \"RIFF\", the size and \"WAVE\". The size counts what follows it,
    // which is the file less its first 8 bytes. The length is tested first, so the reads after it
    // stay inside the string.
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0 ||
        littleEndian(file, 4, 4) != file.size() - 8) {
        return {};
    }
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const Chunk chunk{at + 8, littleEndian(file, at + 4, 4)};
        chunks.emplace_back(file.substr(at, 4), chunk);
        // Chunks start at even offsets. A body of 3 bytes is followed by one padding byte that its
        // size does not count, so the next chunk begins 4 bytes on.
        at = chunk.offset + chunk.size + (chunk.size & 1u);
    }
    // A chunk whose size reaches past the end puts `at` beyond the file, and one to seven stray
    // bytes leave it short. Either way the result is empty.
    return at == file.size() ? chunks : std::vector<std::pair<std::string, Chunk>>{};
}

// A float WAV's fmt chunk ends with its cbSize, as every format's but PCM's does, so that sox
// reads it without a warning; a fact chunk gives the frames; and the samples are those that the
// other float formats hold. From both tools that write WAVs.
TEST_F(HalvoryRender, FloatWavHasTheWholeFmtChunk)
{
    writeSound(path("in.wav"), noise(3000));
    // The reference for the first case below: the same render in another container, whose samples
    // must come out the same.
    ASSERT_EQ(render(path("in.wav") + " " + path("out.w64") + " --cabinet").status, 0);
    const std::string demoInput = std::string("'") + HALVORY_DEMO_INPUT_PATH + "' ";
    struct Case
    {
        std::string   command;
        const char*   file;
        std::uint32_t channels;
        std::uint32_t frames;
        const char*   sameSamplesAs; // a render of the same in another float format, or null
    };
    // The last two cases ask the other tool for 0.1 s, which is 4800 frames at 48000 Hz.
    // --with-rotor adds a second channel.
    const Case cases[] = {
        {"'" HALVORY_RENDER_PATH "' " + path("in.wav") + " " + path("out.wav") + " --cabinet",
         "out.wav",                                                                                         2, 3000, "out.w64"},
        {demoInput + path("chord.wav") + " 0.1",                                               "chord.wav", 1, 4800, nullptr  },
        {demoInput + path("rotor.wav") + " 0.1 --with-rotor",                                  "rotor.wav", 2, 4800, nullptr  },
    };
    // Asked once, ahead of the loop. The reading by sox is an extra, and the other checks run
    // without it.
    const bool withSox = shell("command -v sox").status == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Result r = shell(c.command + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string file   = contentsOf(c.file);
        const auto        chunks = riffChunks(file);
        ASSERT_FALSE(chunks.empty()) << "the chunks do not fill the file as its RIFF size says";
        const auto find = [&](const char* tag) {
            const auto at = std::find_if(chunks.begin(), chunks.end(),
                                         [&](const auto& chunk) { return chunk.first == tag; });
            // A chunk that is absent comes back with size 0, so the size assertions below fail
            // before its offset is used.
            return at != chunks.end() ? at->second : Chunk{0, 0};
        };
        const Chunk fmt = find("fmt "), fact = find("fact"), data = find("data");
        // 16 bytes of format fields and the 2 bytes of cbSize. As an assertion it also guards the
        // reads at offsets up to 16.
        ASSERT_EQ(fmt.size, 18u);
        EXPECT_EQ(littleEndian(file, fmt.offset, 2), 3u); // WAVE_FORMAT_IEEE_FLOAT
        EXPECT_EQ(littleEndian(file, fmt.offset + 2, 2), c.channels);
        EXPECT_EQ(littleEndian(file, fmt.offset + 14, 2), 32u);
        EXPECT_EQ(littleEndian(file, fmt.offset + 16, 2), 0u); // cbSize
        ASSERT_EQ(fact.size, 4u);
        EXPECT_EQ(littleEndian(file, fact.offset, 4), c.frames);
        // Four bytes a sample: 3000 frames of 2 channels are 24000 bytes. It has to hold before
        // the memcpy, which copies data.size bytes into a vector of exactly that many.
        ASSERT_EQ(data.size, c.frames * c.channels * 4u);

        // The bytes of the data chunk are the samples, as libsndfile reads them back here and
        // from another format.
        std::vector<float> samples(c.frames * c.channels);
        // Copies the file's little-endian floats as they stand, so this expects a little-endian
        // host.
        std::memcpy(samples.data(), file.data() + data.offset, data.size);
        EXPECT_EQ(firstBitDifference(samples, readSound(path(c.file)).samples), -1);
        if (c.sameSamplesAs != nullptr) {
            EXPECT_EQ(firstBitDifference(samples, readSound(path(c.sameSamplesAs)).samples), -1);
        }
        if (withSox) {
            // The order of the redirections matters: standard error first takes over the pipe,
            // then standard output alone is discarded. What is left in the output is just the
            // warnings.
            const Result info = shell("sox --i '" + path(c.file) + "' 2>&1 > /dev/null");
            EXPECT_EQ(info.status, 0);
            EXPECT_EQ(info.output, "") << "sox warns";
        }
    }
    if (!withSox) {
        std::printf("sox is not installed: its reading of the files is not checked\n");
    }
}

// The range is checked on the double that was typed: 1e300 lies beyond float's range (narrowing
// it is undefined), and 12.0000001 and -1e-300 would round onto the limits and pass unnoticed as
// floats. Each renders exactly as its limit does.
TEST_F(HalvoryRender, OutOfRangeValuesAreClampedAndSaidSo)
{
    writeSound(path("in.wav"), noise(2000));
    struct Case
    {
        const char* setting;
        const char* limit;
        const char* note;
    };
    constexpr Case cases[] = {
        {"level=30",         "level=12", "level=30 lies outside -60 to 12; clamped to 12"        },
        {"level=1e300",      "level=12", "level=1e300 lies outside -60 to 12; clamped to 12"     },
        {"level=12.0000001", "level=12", "level=12.0000001 lies outside -60 to 12; clamped to 12"},
        {"depth=-1e-300",    "depth=0",  "depth=-1e-300 lies outside 0 to 1; clamped to 0"       },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const std::string in = path("in.wav") + " ";
        // The value outside the range and the limit itself are rendered side by side, so the clamp
        // is judged by the sound as well as by the message.
        const Result      r  = render(in + path("out.wav") + " --set " + c.setting);
        const Result      at = render(in + path("limit.wav") + " --set " + c.limit);
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_EQ(at.status, 0) << at.output;
        EXPECT_NE(r.output.find(c.note), std::string::npos) << r.output;
        // The limits belong to the range: giving exactly 12 or 0 must not bring up the note.
        EXPECT_EQ(at.output.find("outside"), std::string::npos) << at.output;
        EXPECT_EQ(firstBitDifference(readSound(path("out.wav")).samples,
                                     readSound(path("limit.wav")).samples),
                  -1);
    }
}

// Level +12 dB puts a peak above 0 dBFS in normal use. FLAC holds 24-bit integers: the file is
// clipped at full scale (not wrapped), stays valid, and the tool says how far the peak went over.
TEST_F(HalvoryRender, HotSignalIsClippedInFlacAndSaidSo)
{
    writeSound(path("in.wav"), noise(6000));
    const std::string settings = " --set depth=0 --set doppler=0 --set crosstalk=0 --set level=12";
    const Result      asFloat  = render(path("in.wav") + " " + path("hot.wav") + settings);
    const Result      asFlac   = render(path("in.wav") + " " + path("hot.flac") + settings);
    ASSERT_EQ(asFloat.status, 0) << asFloat.output;
    ASSERT_EQ(asFlac.status, 0) << asFlac.output;

    const Sound reference = readSound(path("hot.wav"));
    const Sound clipped   = readSound(path("hot.flac"));
    ASSERT_EQ(clipped.channels, 2);
    ASSERT_EQ(clipped.frames(), 6000u);
    float peak = 0.0f;
    for (float v : reference.samples) {
        peak = std::max(peak, std::fabs(v));
    }
    // Makes sure that the test really overloads the file. The noise peaks near 0.5 and +12 dB
    // multiplies by about 3.98, which gives a peak near 1.99.
    ASSERT_GT(peak, 1.5f);
    char over[80];
    // Full scale is 0 dBFS, so the peak level and the excess are the same number. For a peak of
    // 1.99 both are 6.0. The peak is measured in the float render, where nothing was cut off.
    std::snprintf(over, sizeof over, "the peak of %+.1f dBFS went %.1f dB over full scale",
                  20.0 * std::log10(static_cast<double>(peak)),
                  20.0 * std::log10(static_cast<double>(peak)));
    EXPECT_NE(asFlac.output.find(over), std::string::npos) << asFlac.output;
    // A float WAV stores values beyond 1 as they are, so there is nothing to report.
    EXPECT_EQ(asFloat.output.find("over full scale"), std::string::npos) << asFloat.output;

    // 24-bit rounding and libsndfile's 2^23 - 1 versus 2^23 scaling: two steps at most.
    constexpr float kStep = 1.0f / 4194304.0f;
    for (std::size_t i = 0; i < reference.samples.size(); ++i) {
        // Clipping turns 1.5 into 1. If the integers wrapped instead, the same sample would read
        // back near -0.5 and fail.
        const float want = std::clamp(reference.samples[i], -1.0f, 1.0f);
        ASSERT_NEAR(clipped.samples[i], want, kStep) << i;
    }
}

TEST_F(HalvoryRender, ListShowsTheControlsFromThePluginDescription)
{
    const Result r = render("--list");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* text : {"depth", "micAngle", "crosstalk", "level", "doppler", "0.75", "-60"}) {
        EXPECT_NE(r.output.find(text), std::string::npos) << text;
    }
    // Depth and crosstalk are plain numbers (a unit "coef" makes hosts show "* 0.400"), and
    // the bottom of the level's range is labelled for hosts.
    EXPECT_EQ(r.output.find("coef"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("-60: Silence"), std::string::npos) << r.output;
}

TEST_F(HalvoryRender, BadInvocationsFailClearlyAndLeaveOutUntouched)
{
    writeSound(path("in.wav"), noise(1000));
    writeSound(path("short.wav"), noise(10));
    // A directory with an extension the tool knows, so the run gets past the choice of format and
    // fails at the writing.
    mkdir(path("folder.wav").c_str(), 0755);
    const std::string in = path("in.wav"), out = path("out.wav");
    // As long as in.wav but at another rate, so that the rate is the only thing wrong with it as a
    // position file.
    Sound             otherRate = noise(1000, 1, 44100);
    writeSound(path("position44k.wav"), otherRate);
    struct Case
    {
        std::string arguments;
        int         status;
        std::string message;
    };
    // A status of 2 is for a command line that cannot be right, such as an unknown option, a bad
    // number or OUT naming an input. A status of 1 is for what turns up in the files: missing,
    // unreadable, too short, at another rate or not writable.
    const Case cases[] = {
        {in,                                                                    2, "IN and OUT are needed"                      },
        {in + " " + out + " --set volume=3",                                    2, "unknown control 'volume'"                   },
        {in + " " + out + " --set depth=loud",                                  2, "must be a number, not 'loud'"               },
        {in + " " + out + " --set depth",                                       2, "--set takes SYMBOL=VALUE"                   },
        {in + " " + out + " --speed warp",                                      2, "--speed takes slow, fast, stop or a number" },
        {in + " " + out + " --speed 2 --switch-at 1",                           2, "use it with --speed slow or fast"           },
        {in + " " + out + " --cabinet --speed stop --switch-at 1",              2,
         "use it with --speed slow or fast"                                                                                     },
        {in + " " + out + " --switch-at 2 --switch-at 1",                       2,
         "--switch-at 1 does not come after --switch-at 2: give the switches in the order they "
         "happen"                                                                                                               },
        {in + " " + out + " --cabinet --switch-at 1 --switch-at 1",             2,
         "--switch-at 1 does not come after --switch-at 1"                                                                      },
        {in + " " + out + " --switch-at 1 --switch-at -2",                      2,
         "--switch-at takes a time of 0 seconds or more"                                                                        },
        {in + " " + out + " --inertia -1",                                      2, "--inertia takes a time of 0 seconds or more"},
        {in + " " + out + " --frobnicate",                                      2, "unknown option --frobnicate"                },
        {in + " " + in,                                                         2, "OUT is the same file as IN"                 },
        {in + " " + path("out.mp9"),                                            2, "cannot tell the format"                     },
        {path("missing.wav") + " " + out,                                       1, "cannot read"                                },
        {path("garbage.wav") + " " + out,                                       1, "cannot read"                                },
        {in + " /nonexistent/dir/out.wav",                                      1, "cannot write in /nonexistent/dir"           },
        {in + " " + out + " --position " + path("short.wav"),                   1, "fewer than the 1000"                        },
        {in + " " + out + " --position " + out,                                 2, "OUT is the same file as the position file"  },
        {in + " " + out + " --position " + path("position44k.wav"),             1,
         path("position44k.wav") + " runs at 44100 Hz and " + in + " at 48000 Hz"                                               },
        {in + " " + path("folder.wav"),                                         1, "cannot write"                               },
        {in + " " + out + " --position " + path("short.wav") + " --brake-at 1", 2,
         "--brake-at do not apply"                                                                                              },
        {in + " " + out + " --cabinet --speed 3",                               2, "--speed takes slow, fast or stop"           },
        {in + " " + out + " --cabinet --inertia 1",                             2, "--inertia does not apply to the cabinet"    },
        {in + " " + out + " --cabinet --position " + in,                        2,
         "--position does not apply to the cabinet"                                                                             },
        {in + " " + out + " --cabinet --set doppler=0.5",                       2, "unknown control 'doppler'"                  },
    };
    std::ofstream(path("garbage.wav")) << "not a sound file";
    // OUT exists beforehand with known contents, so the check after each case notices whether a
    // failed run emptied, replaced or removed it. The case that names OUT as its own position file
    // also needs it to exist.
    std::ofstream(out) << "keep me";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result r = render(c.arguments);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(contentsOf("out.wav"), "keep me");
    }
    // Nothing half-written is left behind.
    for (const std::string& name : entries()) {
        EXPECT_EQ(name.find(".halvory-render-"), std::string::npos) << name;
    }
    struct stat folder
    {};
    // The failed render onto folder.wav must not have replaced the directory with a file.
    EXPECT_EQ(stat(path("folder.wav").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
}

TEST_F(HalvoryRender, MissingPluginSaysWhereItLookedAndHowToSetLv2Path)
{
    writeSound(path("in.wav"), noise(100));
    // LV2_PATH replaces the default search path, and the test's directory holds no bundle, so the
    // plugin cannot be found even if it is installed.
    const Result r = render(path("in.wav") + " " + path("out.wav"), "LV2_PATH=" + dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("is not installed where LV2 hosts look: " + dir), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("point LV2_PATH at the directory"), std::string::npos) << r.output;
    // Neither OUT nor a temporary file was left behind.
    EXPECT_EQ(entries(), std::vector<std::string>{"in.wav"});
}

// A write that fails, as on a full disk: in the header, in the middle, or only in the last block,
// which FLAC's encoder writes inside sf_close. Each fails the render with the system's reason and
// leaves OUT as it was.
TEST_F(HalvoryRender, FailedWriteFailsTheRenderAndLeavesOutAlone)
{
    writeSound(path("in.wav"), noise(48000));
    // Rendered once without a limit to learn the size of the FLAC file. The last case allows one
    // byte less, which relies on the same input giving the same size again.
    const Result whole = render(path("in.wav") + " " + path("whole.flac"));
    ASSERT_EQ(whole.status, 0) << whole.output;
    struct stat flac
    {};
    ASSERT_EQ(stat(path("whole.flac").c_str(), &flac), 0);
    // Removed so that entries() in the loop lists nothing but the input and the case's own OUT.
    std::remove(path("whole.flac").c_str());

    struct Case
    {
        const char* name;
        rlim_t      limit;
    };
    // With 0 not even the first byte fits. The second limit falls among the samples, since 48000
    // frames of 2 float channels take 384000 bytes.
    const Case cases[] = {
        {"out.wav",  0                                    }, // the header
        {"out.wav",  100000                               }, // the samples
        {"out.flac", static_cast<rlim_t>(flac.st_size) - 1}, // the encoder's last block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " limited to " + std::to_string(c.limit) + " bytes");
        std::ofstream(path(c.name)) << "keep me";
        // Child and not render(), because the limit has to apply to the tool alone. This process
        // goes on writing its own files without one.
        Child        child({path("in.wav"), path(c.name)}, c.limit);
        const Result r = child.finish();
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("cannot write " + path(c.name) + ": File too large"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("frames"), std::string::npos) << "a summary of a failed render";
        EXPECT_EQ(contentsOf(c.name), "keep me");
        EXPECT_EQ(entries(), (std::vector<std::string>{"in.wav", c.name}));
        // The next case may use another name, and a leftover file would then show up in its list
        // of entries.
        std::remove(path(c.name).c_str());
    }
}

// Killed in the middle of a render (IN is a pipe that stops delivering), the tool removes its
// temporary file and dies of the signal, so that the shell sees what happened.
TEST_F(HalvoryRender, SignalRemovesTheTemporaryFileAndKills)
{
    writeSound(path("source.wav"), noise(48000));
    const std::string source = contentsOf("source.wav");
    // If the child dies early, the write into the FIFO then returns an error that the assertion
    // reports, instead of SIGPIPE ending the whole test program.
    std::signal(SIGPIPE, SIG_IGN);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        // The FIFO takes the name of the input. It is removed at the end of each round, because
        // mkfifo fails on a name that exists.
        ASSERT_EQ(mkfifo(path("in.wav").c_str(), 0600), 0);
        Child child({path("in.wav"), path("out.wav")});
        int   fifo = -1;
        ASSERT_TRUE(waitFor([&] {
            // With O_NONBLOCK, opening a FIFO for writing fails until a reader has it open, so the
            // loop repeats until the tool has opened IN. A blocking open would hang here if the
            // tool ended before that.
            fifo = open(path("in.wav").c_str(), O_WRONLY | O_NONBLOCK);
            return fifo >= 0 || child.exited();
        }));
        ASSERT_GE(fifo, 0) << child.finish().output;
        // Back to blocking writes. Half the file is some 96000 bytes, more than a pipe usually
        // holds, and a nonblocking write could stop short of that.
        fcntl(fifo, F_SETFL, 0);
        // The header and half the samples, then nothing: the render waits for more.
        const std::size_t half = source.size() / 2;
        ASSERT_EQ(write(fifo, source.data(), half), static_cast<ssize_t>(half));
        // The signal must not be sent before the temporary file exists, or its absence afterwards
        // would prove nothing. The wait also ends if the child has exited, which the next
        // assertion then reports with its output.
        ASSERT_TRUE(waitFor([&] {
            const std::vector<std::string> names = entries();
            return child.exited() ||
                   std::any_of(names.begin(), names.end(), [](const std::string& n) {
                       return n.rfind(".halvory-render-", 0) == 0;
                   });
        }));
        ASSERT_FALSE(child.exited()) << child.finish().output;
        child.deliver(number);
        const Result r = child.finish();
        // Kept open until the child is gone: closing the last writer earlier would give the tool
        // an end of file, and it could finish by itself.
        close(fifo);
        // The process must have died of this very signal. A tool that cleaned up and then called
        // exit() would leave signal at 0.
        EXPECT_EQ(r.signal, number) << r.status << " " << r.output;
        EXPECT_EQ(entries(), (std::vector<std::string>{"in.wav", "source.wav"}));
        std::remove(path("in.wav").c_str());
    }
}

// LV2 lets a host deactivate only an activated instance. A plugin without the port outB makes
// the start-up fail after instantiate; this stand-in exits with 70 if it is then deactivated.
TEST_F(HalvoryRender, FailedStartUpNeverDeactivatesTheInstance)
{
    writeSound(path("in.wav"), noise(1000));
    mkdir(path("lv2").c_str(), 0755);
    mkdir(path("lv2/fixture.lv2").c_str(), 0755);
    // Describes a plugin with Halvory's URI, which the tool looks for, but with the fixture's
    // module as its binary. Ports 0 to 2 are declared and outB is not, so looking that port up
    // fails. The macro is a string literal that the compiler joins to its neighbours, so it can
    // stand inside the text.
    std::ofstream(path("lv2/fixture.lv2/manifest.ttl"))
        << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "<https://halvory.org/brannoch/pellmora/plugins/halvory> a lv2:Plugin ;\n"
           "    lv2:binary <file://" HALVORY_FIXTURE_PLUGIN_PATH "> ;\n"
           "    lv2:port [ a lv2:AudioPort , lv2:InputPort ; lv2:index 0 ;\n"
           "               lv2:symbol \"audioIn\" ; lv2:name \"Audio In\" ] ,\n"
           "             [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 1 ;\n"
           "               lv2:symbol \"outA\" ; lv2:name \"Microphone A\" ] ,\n"
           "             [ a lv2:AudioPort , lv2:InputPort ; lv2:index 2 ;\n"
           "               lv2:symbol \"rotorPosition\" ; lv2:name \"Rotor Position\" ] .\n";
    // The search path is the directory above the bundle, because hosts look for bundles inside the
    // directories that LV2_PATH names.
    const Result r = render(path("in.wav") + " " + path("out.wav"), "LV2_PATH=" + path("lv2"));
    // The tool's own failure status. A 70 here would come from the fixture's deactivate().
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("the plugin has no port 'outB'"), std::string::npos) << r.output;
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.wav", "lv2"}));
}
