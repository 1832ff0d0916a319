/*
 * Turns the command line of halvory-render into a RenderOptions and holds the usage text. A single
 * pass over the arguments gathers values and refuses what is wrong in itself, such as a missing
 * value or a malformed number. Rules that span several options wait until the pass is over, so
 * options may come in nearly free order. The settled choices then go either into the cabinet's
 * switches or into the motor's speeds, and the two file names are taken last. A failure stops the
 * parse with one message in `error`.
 */
#include "render_options.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace halvory::render
{

// The header's extern declaration gives this const external linkage; without that include it would
// be private to this file. Speeds and defaults appear here as plain text, so a changed constant or
// MotorSettings default has to be changed here as well.
const char* const kUsage =
    R"(usage: halvory-render IN OUT [options]
       halvory-render --list

Puts the Halvory rotary speaker on an audio file. IN is read with libsndfile (WAV, FLAC,
OGG, AIFF, ...; several channels are mixed down to mono). OUT gets two channels,
microphone A left and B right, at IN's rate, in the format its extension names
(.wav: 32-bit float; .flac: 24-bit; .ogg: Vorbis; .aiff, .caf, .w64: 32-bit float).

The rotor:
  --speed slow|fast|stop|N  speed in turns per second (slow 0.8, fast 6.7); default slow
  --switch-at SECONDS       switch between slow and fast at this time; repeat it, times in
                            order, to switch back and forth: --switch-at 4 --switch-at 12
                            goes slow, fast from 4 s, slow again from 12 s
  --brake-at SECONDS        brake the rotor to a stop at this time
  --inertia SECONDS         time constant with which the rotor follows a switch (0.7)
  --start-angle DEGREES     the rotor's angle at the first frame (0)
  --position FILE           take the rotor position from FILE's first channel instead,
                            10 units a turn, at IN's rate (use 32-bit float: other
                            formats clip at 1)

Halvory Cabinet:
  --cabinet                 render through Halvory Cabinet, whose horn and drum turn on
                            motors of their own: --speed slow|fast|stop, --switch-at and
                            --brake-at set its fast and brake switches; its speeds and
                            spin-up and spin-down times are controls (--cabinet --list).
                            OUT lines up with IN: the cabinet's latency is taken off.

The plugin:
  --set SYMBOL=VALUE        set a control, e.g. --set doppler=0.5 (repeatable)
  --list                    print the plugin's controls with their ranges and defaults

  --help                    this text

The plugin is found through lilv on LV2_PATH, like any LV2 host finds it.
Exit status: 0 done, 1 the render failed, 2 a bad command line.
)";

namespace
{

// Accepts a string only if strtod consumes it to the end and the result is finite: "0.5" passes,
// while "0.5s", "inf" and "1e999" fail. `value` may be overwritten even when the result is false.
bool parseNumber(const std::string& text, double& value)
{
    // strtod converts nothing from an empty string and leaves `end` on its terminator, so without
    // this test "" would pass as 0.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno     = 0;
    value     = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

} // namespace

// Expects a freshly constructed `options`, since switch times and controls are appended to what is
// there. After a failure `options` may be partly filled.
bool parseOptions(int argc, char** argv, RenderOptions& options, std::string& error)
{
    std::vector<std::string> positional;
    // Kept as typed until the loop ends, because which speeds are allowed depends on --cabinet and
    // --switch-at, which may come later.
    std::string              speed     = "slow";
    bool                     switching = false;
    std::string              lastSwitch; // as typed, for a message
    std::string              motorOnly;  // an option that only Halvory's motor model takes
    for (int i = 1; i < argc; ++i) {
        const std::string arg     = argv[i];
        // Advances the loop's own `i`, so the value is not read again as an option and argv[i] is
        // afterwards the value as typed. The next argument is taken whatever it looks like, which
        // lets --start-angle -90 work.
        auto              valueOf = [&](std::string& value) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto numberOf = [&](double& number) {
            std::string text;
            if (!valueOf(text)) {
                return false;
            }
            if (!parseNumber(text, number)) {
                error = arg + " takes a number, not '" + text + "'";
                return false;
            }
            return true;
        };
        auto secondsOf = [&](double& seconds) {
            if (!numberOf(seconds)) {
                return false;
            }
            // Refusing negative times also keeps brakeAtSeconds below 0 free to mean that no brake
            // was asked for.
            if (seconds < 0.0) {
                error = arg + " takes a time of 0 seconds or more";
                return false;
            }
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            // Help wins at once: later arguments are not read and no file names are needed.
            return true;
        } else if (arg == "--list") {
            options.list = true;
        } else if (arg == "--speed") {
            if (!valueOf(speed)) {
                return false;
            }
        } else if (arg == "--switch-at") {
            double seconds = 0.0;
            if (!secondsOf(seconds)) {
                return false;
            }
            // Times must rise strictly: 4 then 12 passes, 12 then 4 or 4 then 4 does not.
            // SwitchingMotor waits for the next switch's exact frame, so one already in the past
            // would never match and would block those behind it.
            if (switching && seconds <= options.motor.switchAtSeconds.back()) {
                error = std::string("--switch-at ") + argv[i] +
                        " does not come after --switch-at " + lastSwitch +
                        ": give the switches in the order they happen";
                return false;
            }
            options.motor.switchAtSeconds.push_back(seconds);
            lastSwitch = argv[i];
            switching  = true;
        } else if (arg == "--brake-at") {
            if (!secondsOf(options.brakeAtSeconds)) {
                return false;
            }
        } else if (arg == "--cabinet") {
            options.cabinet = true;
        } else if (arg == "--inertia") {
            if (!secondsOf(options.motor.inertiaSeconds)) {
                return false;
            }
            // Only noted here, as --cabinet may still follow; with several such options the
            // message names the last.
            motorOnly = arg;
        } else if (arg == "--start-angle") {
            if (!numberOf(options.motor.startDegrees)) {
                return false;
            }
            motorOnly = arg;
        } else if (arg == "--position") {
            if (!valueOf(options.positionFile)) {
                return false;
            }
            motorOnly = arg;
        } else if (arg == "--set") {
            if (!valueOf(text)) {
                return false;
            }
            // Splits at the first '=': "doppler=0.5" gives the symbol "doppler" and the value 0.5.
            // Symbols and ranges are not checked here, and repeated settings of one control are
            // all kept in order.
            const auto equals = text.find('=');
            double     value  = 0.0;
            if (equals == std::string::npos || equals == 0) {
                error = "--set takes SYMBOL=VALUE, not '" + text + "'";
                return false;
            }
            if (!parseNumber(text.substr(equals + 1), value)) {
                error = "the value of " + text.substr(0, equals) + " must be a number, not '" +
                        text.substr(equals + 1) + "'";
                return false;
            }
            options.controls.push_back({text.substr(0, equals), text.substr(equals + 1), value});
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short for this branch and counts as a file name.
            error = "unknown option " + arg;
            return false;
        } else {
            positional.push_back(arg);
        }
    }

    if (options.cabinet) {
        if (!motorOnly.empty()) {
            error = motorOnly + " does not apply to the cabinet, whose motors are its own: their "
                                "speeds and times are controls (see --cabinet --list)";
            return false;
        }
        if (speed != "slow" && speed != "fast" && speed != "stop") {
            error = "with --cabinet, --speed takes slow, fast or stop; the speeds themselves are "
                    "controls, e.g. --set hornFast=7";
            return false;
        }
        if (switching && speed == "stop") {
            error = "--switch-at switches between slow and fast: use it with --speed slow or fast";
            return false;
        }
        // The cabinet gets switch states instead of speeds: "fast" with switches at 4 and 12
        // starts fast, goes slow at 4 s and fast again at 12 s. The brake time stays in
        // brakeAtSeconds.
        options.switches.fast                = speed == "fast";
        options.switches.brake               = speed == "stop";
        options.switches.toggleFastAtSeconds = options.motor.switchAtSeconds;
    } else if (speed == "slow" || speed == "fast") {
        const bool slow                      = speed == "slow";
        options.motor.turnsPerSecond         = slow ? kSlowTurnsPerSecond : kFastTurnsPerSecond;
        // The speed not chosen becomes the one to switch to, so --speed fast with a switch drops
        // to slow.
        options.motor.switchedTurnsPerSecond = slow ? kFastTurnsPerSecond : kSlowTurnsPerSecond;
    } else {
        double turns = 0.0;
        if (speed == "stop") {
            turns = 0.0;
        } else if (!parseNumber(speed, turns)) {
            error = "--speed takes slow, fast, stop or a number of turns per second, not '" +
                    speed + "'";
            return false;
        }
        // A stopped rotor or a numeric speed has no counterpart to switch to.
        if (switching) {
            error = "--switch-at switches between slow and fast: use it with --speed slow or fast";
            return false;
        }
        options.motor.turnsPerSecond = turns;
    }
    if (!options.positionFile.empty() &&
        (switching || speed != "slow" || options.brakeAtSeconds >= 0.0)) {
        error = "--position replaces the motor: --speed, --switch-at and --brake-at do not apply";
        return false;
    }

    // Comes after the checks on combined options but before the file count, so --cabinet --list
    // needs no IN or OUT.
    if (options.list) {
        return true;
    }
    if (positional.size() != 2) {
        error = positional.size() < 2 ? "IN and OUT are needed" : "too many arguments";
        return false;
    }
    options.input  = positional[0];
    options.output = positional[1];
    return true;
}

} // namespace halvory::render
