// halvory-render: renders an audio file through the Halvory plugin, hosted through lilv.

#include "motor_model.hpp"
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
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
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

int fail(const std::string& message, int status = 1)
{
    std::fprintf(stderr, "halvory-render: %s\n", message.c_str());
    return status;
}

SoundFile openForReading(const std::string& path, SF_INFO& info, std::string& error)
{
    info = SF_INFO{};
    SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
    }
    return file;
}

// The output format that OUT's extension names.
std::optional<int> formatFor(const std::string& path)
{
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
        return std::nullopt;
    }
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    struct Format
    {
        const char* extension;
        int         format;
    };
    constexpr Format formats[] = {
        {"wav",  SF_FORMAT_WAV | SF_FORMAT_FLOAT  },
        {"w64",  SF_FORMAT_W64 | SF_FORMAT_FLOAT  },
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT },
        {"aif",  SF_FORMAT_AIFF | SF_FORMAT_FLOAT },
        {"caf",  SF_FORMAT_CAF | SF_FORMAT_FLOAT  },
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"ogg",  SF_FORMAT_OGG | SF_FORMAT_VORBIS },
        {"oga",  SF_FORMAT_OGG | SF_FORMAT_VORBIS },
    };
    for (const Format& f : formats) {
        if (extension == f.extension) {
            return f.format;
        }
    }
    return std::nullopt;
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa
    {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string directoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

int listControls(const PluginHost& host)
{
    std::printf("Halvory controls (plugin at %s):\n", host.bundlePath().c_str());
    std::printf("  %-10s %-18s %10s %10s %10s  %s\n", "symbol", "name", "minimum", "maximum",
                "default", "unit");
    for (const ControlPort& c : host.controls()) {
        std::printf("  %-10s %-18s %10g %10g %10g  %s\n", c.symbol.c_str(), c.name.c_str(),
                    static_cast<double>(c.minimum), static_cast<double>(c.maximum),
                    static_cast<double>(c.defaultValue), c.unit.c_str());
    }
    std::printf("Set them with --set SYMBOL=VALUE.\n");
    return 0;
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

    // Everything about the command line is checked before the plugin is looked for.
    std::optional<int> format;
    if (!options.list) {
        format = formatFor(options.output);
        if (!format) {
            return fail("cannot tell the format of " + options.output +
                            " from its extension (.wav, .flac, .ogg, .aiff, .caf or .w64)",
                        2);
        }
        if (sameFile(options.input, options.output)) {
            return fail("OUT is the same file as IN; refusing to overwrite the input", 2);
        }
    }

    std::unique_ptr<PluginHost> host = PluginHost::find(halvory::kPluginUri, error);
    if (!host) {
        return fail(error);
    }
    if (options.list) {
        return listControls(*host);
    }

    std::vector<float> controlValues;
    for (const ControlPort& c : host->controls()) {
        controlValues.push_back(c.defaultValue);
    }
    for (const auto& [symbol, value] : options.controls) {
        const auto& controls = host->controls();
        const auto  it       = std::find_if(controls.begin(), controls.end(),
                                            [&](const ControlPort& c) { return c.symbol == symbol; });
        if (it == controls.end()) {
            std::string known;
            for (const ControlPort& c : controls) {
                known += (known.empty() ? "" : ", ") + c.symbol;
            }
            return fail("unknown control '" + symbol + "' (the controls are " + known + ")", 2);
        }
        const auto v = static_cast<float>(value);
        if (v < it->minimum || v > it->maximum) {
            const float limit = v < it->minimum ? it->minimum : it->maximum;
            std::fprintf(
                stderr,
                "halvory-render: note: %s=%g lies outside %g to %g; the plugin clamps it to %g\n",
                symbol.c_str(), value, static_cast<double>(it->minimum),
                static_cast<double>(it->maximum), static_cast<double>(limit));
        }
        controlValues[static_cast<std::size_t>(it - controls.begin())] = v;
    }

    SF_INFO   inInfo;
    SoundFile in = openForReading(options.input, inInfo, error);
    if (!in) {
        return fail(error);
    }
    if (inInfo.channels > 1) {
        std::fprintf(stderr, "halvory-render: note: %s has %d channels; mixing them down to mono\n",
                     options.input.c_str(), inInfo.channels);
    }

    SF_INFO   positionInfo{};
    SoundFile positionIn;
    if (!options.positionFile.empty()) {
        positionIn = openForReading(options.positionFile, positionInfo, error);
        if (!positionIn) {
            return fail(error);
        }
        if (positionInfo.frames < inInfo.frames) {
            return fail(options.positionFile + " has " + std::to_string(positionInfo.frames) +
                        " frames, fewer than the " + std::to_string(inInfo.frames) + " of " +
                        options.input);
        }
        const int sub = positionInfo.format & SF_FORMAT_SUBMASK;
        if (sub != SF_FORMAT_FLOAT && sub != SF_FORMAT_DOUBLE) {
            std::fprintf(stderr,
                         "halvory-render: note: %s is not floating point; its positions clip at "
                         "1.0, a tenth of a turn\n",
                         options.positionFile.c_str());
        }
    }

    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels   = 2;
    outInfo.format     = *format;
    if (!sf_format_check(&outInfo)) {
        return fail("this libsndfile cannot write " + options.output + " at " +
                    std::to_string(inInfo.samplerate) + " Hz");
    }

    // Written beside OUT under another name and renamed at the end: a failed render never
    // leaves half a file under OUT's name.
    std::string temporary = directoryOf(options.output) + "/.halvory-render-XXXXXX";
    const int   fd        = mkstemp(temporary.data());
    if (fd < 0) {
        return fail("cannot write in " + directoryOf(options.output) + ": " + std::strerror(errno));
    }
    const mode_t mask = umask(0); // mkstemp makes the file private; OUT gets the usual mode
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    SoundFile   out(sf_open_fd(fd, SFM_WRITE, &outInfo, SF_TRUE));
    ProgressBar progress(inInfo.frames);
    auto        abandon = [&](const std::string& message) {
        progress.finish();
        out.reset();
        std::remove(temporary.c_str());
        return fail(message);
    };
    if (!out) {
        close(fd);
        return abandon("cannot write " + options.output + ": " + sf_strerror(nullptr));
    }

    std::vector<float> interleavedIn(static_cast<std::size_t>(kBlockFrames * inInfo.channels));
    std::vector<float> positionBlock(
        static_cast<std::size_t>(kBlockFrames * std::max(positionInfo.channels, 1)));
    std::vector<float> audio(kBlockFrames), position(kBlockFrames), outA(kBlockFrames),
        outB(kBlockFrames), interleavedOut(2 * kBlockFrames);
    if (!host->start(inInfo.samplerate, audio.data(), position.data(), outA.data(), outB.data(),
                     controlValues.data(), error)) {
        return abandon(error);
    }

    MotorModel motor(options.motor, inInfo.samplerate);
    float      peakA = 0.0f, peakB = 0.0f;
    sf_count_t done  = 0;
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        const sf_count_t frames = sf_readf_float(in.get(), interleavedIn.data(), kBlockFrames);
        if (frames <= 0) {
            break;
        }
        for (sf_count_t i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < inInfo.channels; ++c) {
                sum += interleavedIn[static_cast<std::size_t>(i * inInfo.channels + c)];
            }
            audio[static_cast<std::size_t>(i)] =
                inInfo.channels > 1 ? sum / static_cast<float>(inInfo.channels) : sum;
        }
        if (positionIn) {
            if (sf_readf_float(positionIn.get(), positionBlock.data(), frames) != frames) {
                return abandon("cannot read " + options.positionFile);
            }
            for (sf_count_t i = 0; i < frames; ++i) {
                position[static_cast<std::size_t>(i)] =
                    positionBlock[static_cast<std::size_t>(i * positionInfo.channels)];
            }
        } else {
            for (sf_count_t i = 0; i < frames; ++i) {
                position[static_cast<std::size_t>(i)] = motor.next();
            }
        }
        host->run(static_cast<std::uint32_t>(frames));
        for (sf_count_t i = 0; i < frames; ++i) {
            const auto k              = static_cast<std::size_t>(i);
            interleavedOut[2 * k]     = outA[k];
            interleavedOut[2 * k + 1] = outB[k];
            peakA                     = std::max(peakA, std::fabs(outA[k]));
            peakB                     = std::max(peakB, std::fabs(outB[k]));
        }
        if (sf_writef_float(out.get(), interleavedOut.data(), frames) != frames) {
            return abandon("cannot write " + options.output + ": " + sf_strerror(out.get()));
        }
        done += frames;
        progress.update(done);
    }
    if (sf_error(in.get()) != SF_ERR_NO_ERROR) {
        return abandon("cannot read " + options.input + ": " + sf_strerror(in.get()));
    }
    progress.finish();
    out.reset(); // flushes and closes
    if (std::rename(temporary.c_str(), options.output.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        return fail("cannot write " + options.output + ": " + reason);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double seconds = static_cast<double>(done) / inInfo.samplerate;
    std::printf("%s: %lld frames, %.2f s at %d Hz, peak A %.1f dBFS, B %.1f dBFS, %.0fx realtime\n",
                options.output.c_str(), static_cast<long long>(done), seconds, inInfo.samplerate,
                decibels(peakA), decibels(peakB), wall > 0.0 ? seconds / wall : 0.0);
    return 0;
}
