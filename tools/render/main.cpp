// halvory-render: renders an audio file through the Halvory plugin or Halvory Cabinet, hosted
// through lilv.

#include "cabinet_uri.hpp"
#include "output_file.hpp"
#include "plugin_host.hpp"
#include "plugin_uri.hpp"
#include "render_options.hpp"
#include "switching_motor.hpp"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace halvory::render;

namespace
{

// The most frames that one pass of renderAll reads, runs and writes, and the size of its buffers.
// A pass is shorter where an event or the end of the input comes first.
constexpr sf_count_t kBlockFrames = 4096;

// unique_ptr calls its deleter only on a non-null pointer, so an Input that was never opened does
// not reach sf_close.
struct SoundFileCloser
{
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

// A file being read, with what libsndfile says about it.
struct Input
{
    // Stays null when no position file is given; renderAll takes that as the sign to use the motor
    // instead.
    SoundFile file;
    SF_INFO   info{};
};

// Returns the status it is given, so that main can print and leave in one statement: 1 when the
// work fails, 2 when the command line is at fault.
int fail(const std::string& message, int status = 1)
{
    std::fprintf(stderr, "halvory-render: %s\n", message.c_str());
    return status;
}

bool openForReading(const std::string& path, Input& input, std::string& error)
{
    // libsndfile wants the format field zero before it opens a file for reading, and fills in the
    // rest itself.
    input.info = SF_INFO{};
    input.file.reset(sf_open(path.c_str(), SFM_READ, &input.info));
    if (!input.file) {
        // A failed open leaves no handle to ask, and a null handle makes sf_strerror describe that
        // last failure.
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
    }
    return input.file != nullptr;
}

// Compares device and inode rather than the text of the paths, so two spellings, a symbolic link
// or a hard link to one file are recognised. If either path cannot be looked up, as with an output
// that does not exist yet, the answer is false.
bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa
    {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// What the command line asks that cannot be done, before the plugin is looked for.
bool checkFiles(const RenderOptions& options, std::string& error)
{
    // main dereferences formatForName(options.output) without a further test and relies on this
    // refusal.
    if (!formatForName(options.output)) {
        error = "cannot tell the format of " + options.output +
                " from its extension (.wav, .flac, .ogg, .aiff, .caf or .w64)";
        return false;
    }
    if (sameFile(options.input, options.output)) {
        error = "OUT is the same file as IN; refusing to overwrite the input";
        return false;
    }
    if (!options.positionFile.empty() && sameFile(options.positionFile, options.output)) {
        error = "OUT is the same file as the position file; refusing to overwrite it";
        return false;
    }
    return true;
}

int listControls(const PluginHost& host)
{
    std::printf("%s controls (plugin at %s):\n", host.name().c_str(), host.bundlePath().c_str());
    std::printf("  %-12s %-20s %10s %10s %10s  %-6s %s\n", "symbol", "name", "minimum", "maximum",
                "default", "unit", "labelled values");
    for (const ControlPort& c : host.controls()) {
        std::printf("  %-12s %-20s %10g %10g %10g  %-6s %s\n", c.symbol.c_str(), c.name.c_str(),
                    static_cast<double>(c.minimum), static_cast<double>(c.maximum),
                    static_cast<double>(c.defaultValue), c.unit.c_str(), c.scalePoints.c_str());
    }
    std::printf("Set them with --set SYMBOL=VALUE.\n");
    return 0;
}

// The value for each of the plugin's controls: its default, or what --set gives. The range is
// checked on the double that was typed, so that neither a value beyond float's range nor one
// that rounds onto a limit slips through; out-of-range values are clamped, with a note.
bool resolveControls(const std::vector<ControlPort>&    controls,
                     const std::vector<ControlSetting>& settings, std::vector<float>& values,
                     std::string& error)
{
    // One value per control, in the order of `controls`: SwitchEvents finds its switches by the
    // same index, and the host is handed this array as it stands.
    values.clear();
    for (const ControlPort& c : controls) {
        values.push_back(c.defaultValue);
    }
    // Settings are applied in order, so the last one for a symbol wins. main counts on this when
    // it puts the switches from --speed ahead of the --set values.
    for (const ControlSetting& s : settings) {
        const auto it = std::find_if(controls.begin(), controls.end(),
                                     [&](const ControlPort& c) { return c.symbol == s.symbol; });
        if (it == controls.end()) {
            std::string known;
            for (const ControlPort& c : controls) {
                known += (known.empty() ? "" : ", ") + c.symbol;
            }
            error = "unknown control '" + s.symbol + "' (the controls are " + known + ")";
            return false;
        }
        // With a maximum of 1, a typed 1.00000001 is above the limit as a double and gets the
        // note; converted to float first it would become exactly 1 and pass unnoticed.
        const auto minimum = static_cast<double>(it->minimum);
        const auto maximum = static_cast<double>(it->maximum);
        float      value   = 0.0f;
        if (s.value < minimum || s.value > maximum) {
            value = s.value < minimum ? it->minimum : it->maximum;
            std::fprintf(
                stderr, "halvory-render: note: %s=%s lies outside %g to %g; clamped to %g\n",
                s.symbol.c_str(), s.text.c_str(), minimum, maximum, static_cast<double>(value));
        } else {
            value = static_cast<float>(s.value); // within the range, so within float's
        }
        values[static_cast<std::size_t>(it - controls.begin())] = value;
    }
    return true;
}

// The position track must match IN frame for frame.
bool checkPosition(const RenderOptions& options, const SF_INFO& in, const SF_INFO& position,
                   std::string& error)
{
    if (position.samplerate != in.samplerate) {
        error = options.positionFile + " runs at " + std::to_string(position.samplerate) +
                " Hz and " + options.input + " at " + std::to_string(in.samplerate) +
                " Hz; the position track needs the input's rate";
        return false;
    }
    // A longer track is accepted; a shorter one would run out before the input does.
    if (position.frames < in.frames) {
        error = options.positionFile + " has " + std::to_string(position.frames) +
                " frames, fewer than the " + std::to_string(in.frames) + " of " + options.input;
        return false;
    }
    // The submask picks the sample encoding out of the format, leaving the container aside.
    // Integer samples cannot exceed 1.0 and a turn is 10 units, hence the tenth of a turn. This is
    // a note, not an error, and the render goes on.
    const int sub = position.format & SF_FORMAT_SUBMASK;
    if (sub != SF_FORMAT_FLOAT && sub != SF_FORMAT_DOUBLE) {
        std::fprintf(stderr,
                     "halvory-render: note: %s is not floating point; its positions clip at 1.0, "
                     "a tenth of a turn\n",
                     options.positionFile.c_str());
    }
    return true;
}

// Shows progress on a terminal, and nothing on a pipe or file.
class ProgressBar
{
public:
    // The bar goes to stderr, so that is the stream tested; the closing report on stdout can be
    // piped without affecting it.
    explicit ProgressBar(sf_count_t frames) : total(frames), visible(isatty(STDERR_FILENO) == 1) {}
    void update(sf_count_t done)
    {
        // An input of no frames would otherwise divide by zero below.
        if (!visible || total <= 0) {
            return;
        }
        // Whole percents, so the line is redrawn at most about a hundred times however many blocks
        // there are. 48000 of 96000 frames gives 50, which draws 20 of the 40 marks.
        const int percent = static_cast<int>(100 * done / total);
        if (percent == shown) {
            return;
        }
        shown = percent;
        std::fprintf(stderr, "\r[%-40s] %3d%%",
                     std::string(static_cast<std::size_t>(percent * 40 / 100), '#').c_str(),
                     percent);
        std::fflush(stderr);
    }
    // Clears the bar, so that what is printed next starts on a clean line.
    void finish()
    {
        // The bar takes 47 columns, which 60 spaces cover. Resetting `shown` makes a second call
        // print nothing.
        if (visible && shown >= 0) {
            std::fprintf(stderr, "\r%60s\r", "");
            shown = -1;
        }
    }
    // Clears the bar on every way out of renderAll, so that an error message from main does not
    // land on the same line.
    ~ProgressBar() { finish(); }

private:
    sf_count_t total;
    bool       visible;
    // Differs from any percentage, so that 0% is drawn too; it also tells finish() that there is
    // nothing to clear.
    int        shown = -1;
};

// A peak of 1.0 gives 0 dBFS and 0.5 about -6.0. Silence has no logarithm and gives minus
// infinity, which printf can print.
double decibels(float peak)
{
    return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak))
                       : -std::numeric_limits<double>::infinity();
}

// What was written, after the latency has been cut. The peaks are absolute values of the float
// samples before the file's own format can clip them, which lets main report how far they went
// over.
struct Rendered
{
    sf_count_t frames = 0;
    float      peakA  = 0.0f;
    float      peakB  = 0.0f;
};

// The frame at which something happens `seconds` into the render, or -1 for never.
sf_count_t frameAt(double seconds, int rate)
{
    // A negative time stands for an event that was not asked for; since the render's frame count
    // starts at 0 and grows, -1 never matches it.
    return seconds >= 0.0 ? frameOfSeconds(seconds, rate) : -1;
}

// What changes at given frames: Halvory's motor brakes; the cabinet's switches flip.
class SwitchEvents
{
public:
    SwitchEvents(const RenderOptions& options, const std::vector<ControlPort>& controls, int rate)
        : brakeAt(frameAt(options.brakeAtSeconds, rate)), fast(indexOf(controls, "fast")),
          brake(indexOf(controls, "brake"))
    {
        // Without the cabinet the list stays empty, and the brake is the one event left here.
        if (options.cabinet) {
            for (double seconds : options.switches.toggleFastAtSeconds) {
                toggleFastAt.push_back(frameAt(seconds, rate));
            }
        }
    }

    // How many of `frames` frames from `done` on come before the next event.
    sf_count_t framesBefore(sf_count_t done, sf_count_t frames) const
    {
        // Shrinks `frames` itself, so that each call compares against the nearest event found so
        // far. With 4096 frames wanted from frame 4096 and an event at 5000, 904 remain and the
        // next block starts on the event. An event at `done` is left out because apply() has
        // already dealt with it, and counting it would give a block of no frames.
        auto nearer = [&](sf_count_t at) {
            if (at > done && at < done + frames) {
                frames = at - done;
            }
        };
        std::for_each(toggleFastAt.begin(), toggleFastAt.end(), nearer);
        nearer(brakeAt);
        return frames;
    }

    // Applies what happens at frame `done`. Switches that round to the same frame flip the
    // switch once each.
    void apply(sf_count_t done, SwitchingMotor& motor, std::vector<float>& controlValues) const
    {
        // Testing for equality is enough because framesBefore() ends a block at the next event, so
        // no event falls inside one. The two must be called in turn, with the same `done`.
        const auto toggles = std::count(toggleFastAt.begin(), toggleFastAt.end(), done);
        // An even number of flips on one frame cancels out.
        if (toggles % 2 == 1 && fast >= 0) {
            float& value = controlValues[static_cast<std::size_t>(fast)];
            // Changed in place: host.start was given this array's address and host.run takes no
            // values, so the vector must not be resized during the render.
            value        = value > 0.0f ? 0.0f : 1.0f;
        }
        // A plugin with a brake control gets it switched on; otherwise the motor that produces the
        // positions is braked.
        if (done == brakeAt) {
            if (brake >= 0) {
                controlValues[static_cast<std::size_t>(brake)] = 1.0f;
            } else {
                motor.setBrake(true);
            }
        }
    }

private:
    // The index is signed so that -1 can say that the plugin has no such control.
    static long indexOf(const std::vector<ControlPort>& controls, const char* symbol)
    {
        for (std::size_t i = 0; i < controls.size(); ++i) {
            if (controls[i].symbol == symbol) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }

    std::vector<sf_count_t> toggleFastAt; // the cabinet's; Halvory's motor switches itself
    sf_count_t              brakeAt;
    long                    fast; // in controlValues; -1 for Halvory, whose motor is this tool's
    long                    brake;
};

// Runs all of IN through the plugin, with the position from the file or the motor, into OUT.
// A plugin that reports a latency (the cabinet) is run that much longer on silence, and as
// much is taken off the start, so that OUT lines up with IN.
bool renderAll(PluginHost& host, std::vector<float>& controlValues, const RenderOptions& options,
               Input& in, Input& position, OutputFile& out, Rendered& rendered, std::string& error)
{
    const int          channels = in.info.channels;
    std::vector<float> interleavedIn(static_cast<std::size_t>(kBlockFrames * channels));
    // Without a position file the channel count is still 0; the block then keeps room for one
    // channel.
    std::vector<float> positionBlock(
        static_cast<std::size_t>(kBlockFrames * std::max(position.info.channels, 1)));
    std::vector<float> audio(kBlockFrames), positions(kBlockFrames), outA(kBlockFrames),
        outB(kBlockFrames), interleavedOut(2 * kBlockFrames);
    // The host gets the buffers' addresses once, here, and the loop refills the same memory before
    // each run, so none of these vectors may be resized afterwards. The cabinet gets no position
    // buffer.
    if (!host.start(in.info.samplerate, audio.data(), options.cabinet ? nullptr : positions.data(),
                    outA.data(), outB.data(), controlValues.data(), error)) {
        return false;
    }

    SwitchingMotor     motor(options.motor, in.info.samplerate);
    const SwitchEvents events(options, host.controls(), in.info.samplerate);
    ProgressBar        progress(in.info.frames);
    // `latency` is -1 until the plugin has run once; `toSkip` counts the output frames still to
    // drop and `tail` the silent frames still to feed. With 5000 frames in and a latency of 100,
    // the passes keep 3996, 904 and, from silence, 100: 5000 again.
    sf_count_t         done = 0, latency = -1, toSkip = 0, tail = 0;
    for (;;) {
        // Comes before the block is measured and run, so that a change takes effect from exactly
        // this frame.
        events.apply(done, motor, controlValues);
        const sf_count_t wanted = events.framesBefore(done, kBlockFrames);
        sf_count_t       frames = sf_readf_float(in.file.get(), interleavedIn.data(), wanted);
        // Nothing read means either the end or a read error; the two are told apart after the
        // loop. An empty input ends here at once, as the tail is still 0.
        if (frames <= 0) {
            if (tail <= 0) {
                break;
            }
            // The input is over: silence, until the latency's worth of output is out.
            frames = std::min(tail, wanted);
            // The buffer still holds the last block read, which would otherwise be played again.
            std::fill(interleavedIn.begin(), interleavedIn.begin() + frames * channels, 0.0f);
            tail -= frames;
        }
        // Mixes down to mono by averaging, so that channels with the same content keep their level
        // and the mix stays within the range of the channels.
        for (sf_count_t i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) {
                sum += interleavedIn[static_cast<std::size_t>(i * channels + c)];
            }
            audio[static_cast<std::size_t>(i)] =
                channels > 1 ? sum / static_cast<float>(channels) : sum;
        }
        if (position.file) {
            // A short read would leave old positions in the block, so it is an error. sf_error
            // tells a failed read from a file that just ended.
            if (sf_readf_float(position.file.get(), positionBlock.data(), frames) != frames) {
                error = "cannot read " + options.positionFile + ": " +
                        (sf_error(position.file.get()) != SF_ERR_NO_ERROR
                             ? sf_strerror(position.file.get())
                             : "it ended early");
                return false;
            }
            for (sf_count_t i = 0; i < frames; ++i) {
                // Takes the first channel of each frame; further channels in a position file are
                // ignored.
                positions[static_cast<std::size_t>(i)] =
                    positionBlock[static_cast<std::size_t>(i * position.info.channels)];
            }
        } else {
            // The motor moves on one frame per call, so its time keeps step with the audio
            // whatever the block lengths.
            for (sf_count_t i = 0; i < frames; ++i) {
                positions[static_cast<std::size_t>(i)] = motor.next();
            }
        }
        host.run(static_cast<std::uint32_t>(frames));
        done += frames;
        if (latency < 0) { // reported after the first run
            latency = host.latencyFrames();
            toSkip  = latency;
            tail    = latency;
        }
        // A latency longer than a block is dropped over several passes: 5000 frames go as 4096 and
        // then 904. A block dropped whole leaves `kept` at 0.
        const sf_count_t skipped = std::min(toSkip, frames);
        toSkip -= skipped;
        sf_count_t kept = 0;
        // `i` starts after the dropped frames while `kept` starts at 0, so the output is packed to
        // the front of its buffer.
        for (sf_count_t i = skipped; i < frames; ++i, ++kept) {
            const auto k              = static_cast<std::size_t>(i);
            const auto o              = static_cast<std::size_t>(kept);
            interleavedOut[2 * o]     = outA[k];
            interleavedOut[2 * o + 1] = outB[k];
            rendered.peakA            = std::max(rendered.peakA, std::fabs(outA[k]));
            rendered.peakB            = std::max(rendered.peakB, std::fabs(outB[k]));
        }
        if (!out.write(interleavedOut.data(), kept, error)) {
            return false;
        }
        rendered.frames += kept;
        progress.update(rendered.frames);
    }
    // A read error ends the loop just as the end of the file does. Without this check a truncated
    // render would count as complete and main would commit it.
    if (sf_error(in.file.get()) != SF_ERR_NO_ERROR) {
        error = "cannot read " + options.input + ": " + sf_strerror(in.file.get());
        return false;
    }
    return true;
}

} // namespace

// Checks run from the cheapest on: options, file names, plugin, control values, then the audio
// files, with the output created last. The exit status is 2 for a bad command line and 1 for other
// failures.
int main(int argc, char** argv)
{
    RenderOptions options;
    std::string   error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "halvory-render: %s\n%s", error.c_str(),
                     "Try 'halvory-render --help'.\n");
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Listing the controls touches no audio file, so the file names are not checked for it.
    if (!options.list && !checkFiles(options, error)) {
        return fail(error, 2);
    }

    std::unique_ptr<PluginHost> host =
        PluginHost::find(options.cabinet ? halvory::kCabinetUri : halvory::kPluginUri, error);
    if (!host) {
        return fail(error);
    }
    if (options.list) {
        return listControls(*host);
    }
    // The cabinet's switches as --speed sets them, before the --set values, which win.
    std::vector<ControlSetting> settings;
    if (options.cabinet) {
        // Turns each switch into the same form as a typed setting, text and number, so that
        // resolveControls can treat them alike.
        for (const auto& [symbol, on] : {
                 std::pair{"fast",  options.switches.fast },
                 std::pair{"brake", options.switches.brake}
        }) {
            settings.push_back({symbol, on ? "1" : "0", on ? 1.0 : 0.0});
        }
    }
    settings.insert(settings.end(), options.controls.begin(), options.controls.end());
    std::vector<float> controlValues;
    if (!resolveControls(host->controls(), settings, controlValues, error)) {
        return fail(error, 2);
    }

    Input in, position;
    if (!openForReading(options.input, in, error)) {
        return fail(error);
    }
    if (in.info.channels > 1) {
        std::fprintf(stderr, "halvory-render: note: %s has %d channels; mixing them down to mono\n",
                     options.input.c_str(), in.info.channels);
    }
    // Without a position file `position` stays unopened, and the motor supplies the positions.
    if (!options.positionFile.empty() && !(openForReading(options.positionFile, position, error) &&
                                           checkPosition(options, in.info, position.info, error))) {
        return fail(error);
    }

    SF_INFO outInfo{};
    outInfo.samplerate                = in.info.samplerate;
    // Two channels whatever the input has: the plugin's outputs A and B, interleaved by renderAll.
    outInfo.channels                  = 2;
    outInfo.format                    = *formatForName(options.output);
    std::unique_ptr<OutputFile> out   = OutputFile::create(options.output, outInfo, error);
    const auto                  began = std::chrono::steady_clock::now();
    Rendered                    rendered;
    // Evaluated from left to right, so commit is reached only after the whole render has
    // succeeded. Each step leaves its reason in `error`.
    if (!out || !renderAll(*host, controlValues, options, in, position, *out, rendered, error) ||
        !out->commit(error)) {
        return fail(error);
    }

    const float peak = std::max(rendered.peakA, rendered.peakB);
    // Floating-point formats keep values above 1.0, so the note is for the others. A peak of 1.25
    // is reported as +1.9 dBFS.
    if (out->clipsAtFullScale() && peak > 1.0f) {
        std::fprintf(stderr,
                     "halvory-render: note: the peak of %+.1f dBFS went %.1f dB over full scale; "
                     "%s holds integer samples, so it is clipped at 0 dBFS (lower the level, or "
                     "write a .wav of 32-bit float)\n",
                     decibels(peak), decibels(peak), options.output.c_str());
    }
    // Covers the render and the commit, but not finding the plugin or opening the files.
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Length of the audio written; divided by the time taken it gives the speed, so 60 s rendered
    // in 0.5 s is 120x.
    const double seconds = static_cast<double>(rendered.frames) / in.info.samplerate;
    std::printf("%s: %lld frames, %.2f s at %d Hz, peak A %.1f dBFS, B %.1f dBFS, %.0fx realtime\n",
                options.output.c_str(), static_cast<long long>(rendered.frames), seconds,
                in.info.samplerate, decibels(rendered.peakA), decibels(rendered.peakB),
                wall > 0.0 ? seconds / wall : 0.0);
    return 0;
}
