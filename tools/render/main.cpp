// halvory-render: renders an audio file through the Halvory plugin, hosted through lilv.

#include "motor_model.hpp"
#include "output_file.hpp"
#include "plugin_host.hpp"
#include "plugin_uri.hpp"
#include "render_options.hpp"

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
#include <vector>

using namespace halvory::render;

namespace
{

constexpr sf_count_t kBlockFrames = 4096;

struct SoundFileCloser
{
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

// A file being read, with what libsndfile says about it.
struct Input
{
    SoundFile file;
    SF_INFO   info{};
};

int fail(const std::string& message, int status = 1)
{
    std::fprintf(stderr, "halvory-render: %s\n", message.c_str());
    return status;
}

bool openForReading(const std::string& path, Input& input, std::string& error)
{
    input.info = SF_INFO{};
    input.file.reset(sf_open(path.c_str(), SFM_READ, &input.info));
    if (!input.file) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
    }
    return input.file != nullptr;
}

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
    std::printf("Halvory controls (plugin at %s):\n", host.bundlePath().c_str());
    std::printf("  %-10s %-18s %10s %10s %10s  %-5s %s\n", "symbol", "name", "minimum", "maximum",
                "default", "unit", "labelled values");
    for (const ControlPort& c : host.controls()) {
        std::printf("  %-10s %-18s %10g %10g %10g  %-5s %s\n", c.symbol.c_str(), c.name.c_str(),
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
    values.clear();
    for (const ControlPort& c : controls) {
        values.push_back(c.defaultValue);
    }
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
    if (position.frames < in.frames) {
        error = options.positionFile + " has " + std::to_string(position.frames) +
                " frames, fewer than the " + std::to_string(in.frames) + " of " + options.input;
        return false;
    }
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
    explicit ProgressBar(sf_count_t frames) : total(frames), visible(isatty(STDERR_FILENO) == 1) {}
    void update(sf_count_t done)
    {
        if (!visible || total <= 0) {
            return;
        }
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
        if (visible && shown >= 0) {
            std::fprintf(stderr, "\r%60s\r", "");
            shown = -1;
        }
    }
    ~ProgressBar() { finish(); }

private:
    sf_count_t total;
    bool       visible;
    int        shown = -1;
};

double decibels(float peak)
{
    return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak))
                       : -std::numeric_limits<double>::infinity();
}

struct Rendered
{
    sf_count_t frames = 0;
    float      peakA  = 0.0f;
    float      peakB  = 0.0f;
};

// Runs all of IN through the plugin, with the position from the file or the motor, into OUT.
bool renderAll(PluginHost& host, const std::vector<float>& controlValues,
               const RenderOptions& options, Input& in, Input& position, OutputFile& out,
               Rendered& rendered, std::string& error)
{
    const int          channels = in.info.channels;
    std::vector<float> interleavedIn(static_cast<std::size_t>(kBlockFrames * channels));
    std::vector<float> positionBlock(
        static_cast<std::size_t>(kBlockFrames * std::max(position.info.channels, 1)));
    std::vector<float> audio(kBlockFrames), positions(kBlockFrames), outA(kBlockFrames),
        outB(kBlockFrames), interleavedOut(2 * kBlockFrames);
    if (!host.start(in.info.samplerate, audio.data(), positions.data(), outA.data(), outB.data(),
                    controlValues.data(), error)) {
        return false;
    }

    MotorModel  motor(options.motor, in.info.samplerate);
    ProgressBar progress(in.info.frames);
    for (;;) {
        const sf_count_t frames = sf_readf_float(in.file.get(), interleavedIn.data(), kBlockFrames);
        if (frames <= 0) {
            break;
        }
        for (sf_count_t i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) {
                sum += interleavedIn[static_cast<std::size_t>(i * channels + c)];
            }
            audio[static_cast<std::size_t>(i)] =
                channels > 1 ? sum / static_cast<float>(channels) : sum;
        }
        if (position.file) {
            if (sf_readf_float(position.file.get(), positionBlock.data(), frames) != frames) {
                error = "cannot read " + options.positionFile + ": " +
                        (sf_error(position.file.get()) != SF_ERR_NO_ERROR
                             ? sf_strerror(position.file.get())
                             : "it ended early");
                return false;
            }
            for (sf_count_t i = 0; i < frames; ++i) {
                positions[static_cast<std::size_t>(i)] =
                    positionBlock[static_cast<std::size_t>(i * position.info.channels)];
            }
        } else {
            for (sf_count_t i = 0; i < frames; ++i) {
                positions[static_cast<std::size_t>(i)] = motor.next();
            }
        }
        host.run(static_cast<std::uint32_t>(frames));
        for (sf_count_t i = 0; i < frames; ++i) {
            const auto k              = static_cast<std::size_t>(i);
            interleavedOut[2 * k]     = outA[k];
            interleavedOut[2 * k + 1] = outB[k];
            rendered.peakA            = std::max(rendered.peakA, std::fabs(outA[k]));
            rendered.peakB            = std::max(rendered.peakB, std::fabs(outB[k]));
        }
        if (!out.write(interleavedOut.data(), frames, error)) {
            return false;
        }
        rendered.frames += frames;
        progress.update(rendered.frames);
    }
    if (sf_error(in.file.get()) != SF_ERR_NO_ERROR) {
        error = "cannot read " + options.input + ": " + sf_strerror(in.file.get());
        return false;
    }
    return true;
}

} // namespace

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
    if (!options.list && !checkFiles(options, error)) {
        return fail(error, 2);
    }

    std::unique_ptr<PluginHost> host = PluginHost::find(halvory::kPluginUri, error);
    if (!host) {
        return fail(error);
    }
    if (options.list) {
        return listControls(*host);
    }
    std::vector<float> controlValues;
    if (!resolveControls(host->controls(), options.controls, controlValues, error)) {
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
    if (!options.positionFile.empty() && !(openForReading(options.positionFile, position, error) &&
                                           checkPosition(options, in.info, position.info, error))) {
        return fail(error);
    }

    SF_INFO outInfo{};
    outInfo.samplerate                = in.info.samplerate;
    outInfo.channels                  = 2;
    outInfo.format                    = *formatForName(options.output);
    std::unique_ptr<OutputFile> out   = OutputFile::create(options.output, outInfo, error);
    const auto                  began = std::chrono::steady_clock::now();
    Rendered                    rendered;
    if (!out || !renderAll(*host, controlValues, options, in, position, *out, rendered, error) ||
        !out->commit(error)) {
        return fail(error);
    }

    const float peak = std::max(rendered.peakA, rendered.peakB);
    if (out->clipsAtFullScale() && peak > 1.0f) {
        std::fprintf(stderr,
                     "halvory-render: note: the peak of %+.1f dBFS went %.1f dB over full scale; "
                     "%s holds integer samples, so it is clipped at 0 dBFS (lower the level, or "
                     "write a .wav of 32-bit float)\n",
                     decibels(peak), decibels(peak), options.output.c_str());
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double seconds = static_cast<double>(rendered.frames) / in.info.samplerate;
    std::printf("%s: %lld frames, %.2f s at %d Hz, peak A %.1f dBFS, B %.1f dBFS, %.0fx realtime\n",
                options.output.c_str(), static_cast<long long>(rendered.frames), seconds,
                in.info.samplerate, decibels(rendered.peakA), decibels(rendered.peakB),
                wall > 0.0 ? seconds / wall : 0.0);
    return 0;
}
