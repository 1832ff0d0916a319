// halvory-render end to end: the real binary on small generated files, hosting the built
// plugin through lilv.

#include "motor_model.hpp"
#include "support/bits.hpp"

#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using halvory::test::firstBitDifference;

namespace
{

// Audio held in memory, the form in which the tests make, write and read back files. The length of
// `samples` should be a multiple of `channels`, which must not be 0.
struct Sound
{
    int                samplerate = 48000;
    int                channels   = 1;
    std::vector<float> samples; // interleaved
    std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
    // Starts at sample c and steps by the channel count: in a stereo sound, channel 1 takes
    // samples 1, 3, 5 and so on.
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

// The default format stores 32-bit floats, so samples survive the file unchanged and tests can
// compare bits. A failed ASSERT here leaves this function but not the test that called it.
void writeSound(const std::string& path, const Sound& sound,
                int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
{
    SF_INFO info{};
    info.samplerate = sound.samplerate;
    info.channels   = sound.channels;
    info.format     = format;
    SNDFILE* file   = sf_open(path.c_str(), SFM_WRITE, &info);
    // No handle exists after a failed open; with a null pointer sf_strerror reports the error of
    // the last sf_open.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // sf_writef_float counts frames, not samples: 5000 stereo frames take 10000 floats from the
    // vector.
    sf_writef_float(file, sound.samples.data(), static_cast<sf_count_t>(sound.frames()));
    sf_close(file);
}

Sound readSound(const std::string& path)
{
    // libsndfile wants the format field zero when it opens a file for reading, so the struct is
    // cleared.
    SF_INFO  info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Sound    sound;
    if (file == nullptr) {
        // ASSERT macros need a function returning void, so the failure is recorded by hand and an
        // empty Sound goes back to the caller.
        ADD_FAILURE() << "cannot read " << path;
        return sound;
    }
    sound.samplerate = info.samplerate;
    sound.channels   = info.channels;
    // The vector must have its full size before the read, since sf_readf_float writes straight
    // into its storage.
    sound.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

// Repeatable noise from a fixed seed, so two calls with the same arguments give the same samples.
// Channels draw from one sequence in turn and therefore differ from each other.
Sound noise(std::size_t frames, int channels = 1, int rate = 48000)
{
    Sound s;
    s.samplerate   = rate;
    s.channels     = channels;
    unsigned state = 12345u;
    for (std::size_t i = 0; i < frames * static_cast<std::size_t>(channels); ++i) {
        // The product is meant to overflow: unsigned arithmetic wraps.
        state = state * 1664525u + 1013904223u;
        // Dropping 8 bits leaves 24, as many as a float holds exactly. The range 0 to 16777215
        // divided by 16777216 is at least 0 and below 1, and the shift by 0.5 centres it on zero.
        s.samples.push_back(static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    return s;
}

struct Result
{
    // The exit code of the program, or -1 if the pipe could not be opened or the command did not
    // exit normally.
    int         status;
    std::string output;
};

// Gives each test an empty directory of its own and removes it with all its contents afterwards,
// so leftovers found in it come from that test alone.
class HalvoryRender : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/halvory-render-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Runs the binary with `arguments`, after `environment` assignments if any.
    Result render(const std::string& arguments, const std::string& environment = "") const
    {
        // A shell runs this line. The arguments are not quoted, so they split at spaces and paths
        // in them must contain none. Standard error joins the output, which lets tests search
        // messages from both. With no assignments, env just starts the binary.
        const std::string command =
            "env " + environment + " '" + HALVORY_RENDER_PATH + "' " + arguments + " 2>&1";
        FILE*       pipe = popen(command.c_str(), "r");
        std::string output;
        char        buffer[512];
        // Reads to the end before pclose(), so the program can finish writing. A line longer than
        // the buffer arrives in pieces that are joined again.
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        const int status = pipe != nullptr ? pclose(pipe) : -1;
        // The -1 of a failed popen() does not count as a normal exit either, so it comes out as
        // -1.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                // Skips "." and ".." but keeps longer hidden names, so temporary files beginning
                // with ".halvory-render-" are seen.
                if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2) {
                    names.push_back(e->d_name);
                }
            }
            closedir(d);
        }
        return names;
    }

    std::string dir;
};

// With these at zero each output channel is the input, merely delayed. The microphone angle keeps
// its default.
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
    // -1 means no difference, so this asks for two channels that are not copies of each other.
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
            // Frame 44 holds input frame 0, and frame 5999 would hold 5955. The comparison is
            // exact, so any gain or interpolation error fails it.
            ASSERT_EQ(channel[i], i < 44 ? 0.0f : in.samples[i - 44]) << c << " " << i;
        }
    }
}

TEST_F(HalvoryRender, PositionFileEqualsTheMotorModelThatMadeIt)
{
    writeSound(path("in.wav"), noise(20000));
    halvory::MotorSettings settings;
    // These values must match the options passed to the first render below, and the rate must
    // match that of in.wav, or the two results part ways.
    settings.switchAtSeconds = 0.2;
    settings.inertiaSeconds  = 0.1;
    settings.startDegrees    = 30.0;
    halvory::MotorModel motor(settings, 48000.0);
    Sound               position;
    position.channels = 2; // only the first channel counts
    for (int i = 0; i < 20000; ++i) {
        position.samples.push_back(motor.next());
        // A constant that would change the sound if the second channel were read by mistake.
        position.samples.push_back(99.0f);
    }
    writeSound(path("position.wav"), position);
    const std::string controls = " --set doppler=0.75 --set depth=0.8";
    const Result      byMotor  = render(path("in.wav") + " " + path("motor.wav") + controls +
                                        " --switch-at 0.2 --inertia 0.1 --start-angle 30");
    const Result      byFile   = render(path("in.wav") + " " + path("file.wav") + controls +
                                        " --position " + path("position.wav"));
    ASSERT_EQ(byMotor.status, 0) << byMotor.output;
    ASSERT_EQ(byFile.status, 0) << byFile.output;
    EXPECT_EQ(firstBitDifference(readSound(path("motor.wav")).samples,
                                 readSound(path("file.wav")).samples),
              -1);
}

TEST_F(HalvoryRender, StereoInputIsMixedDown)
{
    const Sound mono = noise(5000);
    Sound       stereo;
    stereo.channels = 2;
    // Both channels carry the same sample, so their mean is that sample to the bit, while a plain
    // sum would be twice as loud and fail the comparison.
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
        // One check serves all three formats, so the length has a lower bound only and the samples
        // are not compared.
        EXPECT_GE(out.frames(), 3000u);
    }
}

TEST_F(HalvoryRender, OutOfRangeValuesAreClampedAndSaidSo)
{
    writeSound(path("in.wav"), noise(2000));
    const Result r = render(path("in.wav") + " " + path("out.wav") + " --set level=30");
    // A value out of range is reported but is no error: the exit code stays 0.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("level=30 lies outside -60 to 12; the plugin clamps it to 12"),
              std::string::npos)
        << r.output;
}

TEST_F(HalvoryRender, ListShowsTheControlsFromThePluginDescription)
{
    const Result r = render("--list");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* text : {"depth", "micAngle", "crosstalk", "level", "doppler", "0.75", "-60"}) {
        // A plain substring search, so the layout of the list can change freely.
        EXPECT_NE(r.output.find(text), std::string::npos) << text;
    }
}

TEST_F(HalvoryRender, BadInvocationsFailClearlyAndLeaveOutUntouched)
{
    writeSound(path("in.wav"), noise(1000));
    writeSound(path("short.wav"), noise(10));
    // A directory with the name of a sound file: its extension is accepted, and the failure comes
    // when the output is to be put there.
    mkdir(path("folder.wav").c_str(), 0755);
    const std::string in = path("in.wav"), out = path("out.wav");
    struct Case
    {
        std::string arguments;
        int         status;
        const char* message;
    };
    // In this table, status 2 goes with a command line that cannot be accepted and status 1 with
    // files that cannot be read, written or used. A new case should name a fragment of the
    // message, not all of it.
    const Case cases[] = {
        {in,                                                  2, "IN and OUT are needed"                      },
        {in + " " + out + " --set volume=3",                  2, "unknown control 'volume'"                   },
        {in + " " + out + " --set depth=loud",                2, "must be a number, not 'loud'"               },
        {in + " " + out + " --set depth",                     2, "--set takes SYMBOL=VALUE"                   },
        {in + " " + out + " --speed warp",                    2, "--speed takes slow, fast, stop or a number" },
        {in + " " + out + " --speed 2 --switch-at 1",         2, "use it with --speed slow or fast"           },
        {in + " " + out + " --inertia -1",                    2, "--inertia takes a time of 0 seconds or more"},
        {in + " " + out + " --frobnicate",                    2, "unknown option --frobnicate"                },
        {in + " " + in,                                       2, "OUT is the same file as IN"                 },
        {in + " " + path("out.mp9"),                          2, "cannot tell the format"                     },
        {path("missing.wav") + " " + out,                     1, "cannot read"                                },
        {path("garbage.wav") + " " + out,                     1, "cannot read"                                },
        {in + " /nonexistent/dir/out.wav",                    1, "cannot write in /nonexistent/dir"           },
        {in + " " + out + " --position " + path("short.wav"), 1, "fewer than the 1000"                        },
        {in + " " + path("folder.wav"),                       1, "cannot write"                               },
    };
    // Both streams are temporaries that close at the end of their statement, so the contents are
    // on disk before the first render.
    std::ofstream(path("garbage.wav")) << "not a sound file";
    std::ofstream(out) << "keep me";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result r = render(c.arguments);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        std::stringstream kept;
        // The file is opened anew for each case, so the case that damaged it is the one named in
        // the trace.
        kept << std::ifstream(out).rdbuf();
        EXPECT_EQ(kept.str(), "keep me");
    }
    // Nothing half-written is left behind.
    for (const std::string& name : entries()) {
        EXPECT_EQ(name.find(".halvory-render-"), std::string::npos) << name;
    }
    // The keyword struct is needed because the function stat has the same name.
    struct stat folder
    {};
    EXPECT_EQ(stat(path("folder.wav").c_str(), &folder), 0);
    // The directory must still be one, not replaced by an output file.
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
}

TEST_F(HalvoryRender, MissingPluginSaysWhereItLookedAndHowToSetLv2Path)
{
    writeSound(path("in.wav"), noise(100));
    // The search path holds nothing but this test's directory, which contains a sound file and no
    // plugin.
    const Result r = render(path("in.wav") + " " + path("out.wav"), "LV2_PATH=" + dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("is not installed where LV2 hosts look: " + dir), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("point LV2_PATH at the directory"), std::string::npos) << r.output;
    // The whole listing is compared, so neither an output nor a temporary file may remain.
    EXPECT_EQ(entries(), std::vector<std::string>{"in.wav"});
}
