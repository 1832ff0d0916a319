#!/usr/bin/env bash
# Renders one short input through the hosts people use (ecasound, lv2proc, lv2file, jalv on JACK,
# Ardour) and compares each host's output with the same render through lilv, bit for bit.
# Every host sees only the build's bundle and LV2's core and extension bundles (LV2_PATH is set
# for each), never an installed copy. A host that is missing or cannot run fails the check with
# the reason.
#
#   tests/hosts/check_hosts.sh BUILD_DIR [HOST...]     HOST: ecasound lv2proc lv2file jalv ardour
#
# BUILD_DIR must hold the bundle (BUILD_DIR/lv2) and tests/halvory-reference-render. With
# HALVORY_HOSTS_KEEP=1 the renders and logs are kept.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: check_hosts.sh BUILD_DIR [HOST...]}" && pwd)
shift
hosts=("$@")
[ ${#hosts[@]} -gt 0 ] || hosts=(ecasound lv2proc lv2file jalv ardour)

halvory=https://halvory.org/brannoch/pellmora/plugins/halvory
cabinet=https://halvory.org/brannoch/pellmora/plugins/halvory-cabinet
stereo_cabinet=https://halvory.org/brannoch/pellmora/plugins/halvory-cabinet-stereo-in
# The controls each render sets, by symbol; everything else keeps the description's default.
# Halvory's differ from the defaults, so that a host that drops a value shows it. The cabinet's
# level keeps its peaks under full scale, which several hosts clip their output files to.
halvory_settings=(depth=0.6 doppler=0.5 crosstalk=0.2)
cabinet_settings=(fast=1 balance=0.25 hornDoppler=0.6 level=-6)
# lv2file sets the controls after activate, and Halvory glides into them from the defaults: its
# output matches from the end of the glide on, which in bits (20 ms smoothers, 0.5 units of
# doppler to travel) is about 210 ms.
lv2file_glide_seconds=0.25

python=/usr/bin/python3 # Debian's, with numpy and the JACK client
reference="$build/tests/halvory-reference-render"
work=$(mktemp -d "${TMPDIR:-/tmp}/halvory-hosts.XXXXXX")
pids=() # every process started here, stopped by its id on any exit
cleanup()
{
    stop "${pids[@]}"
    if [ -n "${HALVORY_HOSTS_KEEP:-}" ]; then
        echo "the renders and logs stay in $work"
    else
        rm -rf "$work"
    fi
}
stop() { # PID...: stops processes started here, and forgets them
    local pid kept=() p
    for pid in "$@"; do
        kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null
    done
    for p in "${pids[@]}"; do
        [[ " $* " == *" $p "* ]] || kept+=("$p")
    done
    pids=("${kept[@]}")
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failures=()
fail() { # HOST REASON
    echo "FAIL $1: $2"
    failures+=("$1")
}
compare() { # HOST LABEL REF OUT [compare options]
    local host=$1 label=$2 ref=$3 out=$4
    shift 4
    "$python" "$here/hostcheck.py" compare "$ref" "$out" --label "$host, $label" "$@" ||
        failures+=("$host")
}
need() { # HOST PROGRAM...
    local host=$1 program
    shift
    for program in "$@"; do
        if ! command -v "$program" > /dev/null; then
            fail "$host" "$program is not installed"
            return 1
        fi
    done
}

# ---- the LV2 world every host sees: the build's lv2 directory and LV2's own bundles ----
# The same folder the lilv tests use, made by CMake when the build was configured.
extensions="$build/lv2-extensions"
if [ ! -e "$extensions/core.lv2" ]; then
    echo "FAIL: $extensions holds no LV2 core bundle (configure $build with the tests, lv2-dev installed)"
    exit 1
fi
export LV2_PATH="$build/lv2:$extensions"
echo "LV2_PATH=$LV2_PATH"
for uri in "$halvory" "$cabinet"; do
    bundle=$("$reference" --list "$uri" | awk '$1 == "bundle" { print $2 }')
    if [ "$bundle" != "$build/lv2/halvory.lv2/" ]; then
        echo "FAIL: lilv finds $uri in '$bundle', not in the build's $build/lv2/halvory.lv2/"
        exit 1
    fi
done

# ---- the input and lilv's renders ----
"$python" "$here/hostcheck.py" inputs "$work" || exit 1
sets() { # SETTINGS...: --set options for the reference renderer
    local s
    for s in "$@"; do printf -- '--set\n%s\n' "$s"; done
}
mapfile -t halvory_sets < <(sets "${halvory_settings[@]}")
mapfile -t cabinet_sets < <(sets "${cabinet_settings[@]}")
"$reference" "$halvory" "$work/halvory-in.wav" "$work/lilv-halvory.wav" "${halvory_sets[@]}" \
    > /dev/null || exit 1
latency_symbol=$("$reference" --list "$cabinet" | awk '$1 == "control-out" && $5 == "latency" { print $3 }')
cabinet_latency=$("$reference" "$cabinet" "$work/cabinet-in.wav" "$work/lilv-cabinet.wav" \
    "${cabinet_sets[@]}" | awk -v sym="$latency_symbol" '$1 == "control-out" && $2 == sym { print $3 }') || exit 1
echo "input: 1.5 s at 48 kHz, a chord with a noise burst and a rotor position ramp (32-bit float);"
echo "Halvory with ${halvory_settings[*]}; the cabinet with ${cabinet_settings[*]}," \
    "reporting a latency of ${cabinet_latency:-?} frames"

# Every control port of URI in index order with the value the render gives it (a control
# output gets 0): "symbol value" lines.
control_values() { # URI SETTINGS...
    local uri=$1
    shift
    "$reference" --list "$uri" | awk -v settings="$*" '
        BEGIN { n = split(settings, s, " "); for (i = 1; i <= n; ++i) { split(s[i], kv, "="); v[kv[1]] = kv[2] } }
        $1 == "control-in"  { print $3, ($3 in v) ? v[$3] : $4 }
        $1 == "control-out" { print $3, 0 }'
}

check_ecasound() {
    need ecasound ecasound || return
    # ecasound takes every control port's value by position, outputs included, and gives 0 to
    # those left out: the full list, in port order.
    local uri name settings params
    for name in halvory cabinet; do
        uri=${!name}
        settings="${name}_settings[@]"
        params=$(control_values "$uri" "${!settings}" | awk '{ printf ",%s", $2 }')
        if ! ecasound -q -f:f32_le,2,48000 -i "$work/$name-in.wav" -o "$work/ecasound-$name.wav" \
            "-elv2:$uri$params" > "$work/ecasound-$name.log" 2>&1; then
            fail ecasound "$name: ecasound failed: $(tail -n 3 "$work/ecasound-$name.log")"
            continue
        fi
        compare ecasound "$name (-elv2:URI$params)" "$work/lilv-$name.wav" "$work/ecasound-$name.wav"
    done
    # The README's line for the cabinet: every value written out, each the default but the
    # level, which may keep the peaks under the full scale that ecasound clips its files to; and
    # as lilv renders those settings, so that a clipped peak fails too.
    local readme level defaults
    readme=$(grep -o -- "-elv2:$cabinet,[-0-9.,]*" "$here/../../README.md" | head -n 1)
    level=$(control_values "$cabinet" | awk -v a="${readme#-elv2:"$cabinet"}" '
        BEGIN { split(a, x, ",") } $1 == "level" { print x[NR + 1] }')
    defaults=$(control_values "$cabinet" "level=$level" | awk '{ printf ",%s", $2 }')
    if ! awk -v a="${readme#-elv2:"$cabinet"}" -v b="$defaults" 'BEGIN {
            n = split(a, x, ","); if (n != split(b, y, ",")) exit 1
            for (i = 2; i <= n; ++i) if (sprintf("%.6g", x[i]) != sprintf("%.6g", y[i])) exit 1 }'; then
        fail ecasound "the README's line for the cabinet, '${readme:-none}', is not its defaults in port order (but for the level): -elv2:URI$defaults"
    elif ! ecasound -q -f:f32_le,2,48000 -i "$work/cabinet-in.wav" -o "$work/ecasound-readme.wav" \
        "$readme" > "$work/ecasound-readme.log" 2>&1; then
        fail ecasound "the README's line fails: $(tail -n 3 "$work/ecasound-readme.log")"
    else
        "$reference" "$cabinet" "$work/cabinet-in.wav" "$work/lilv-cabinet-readme.wav" \
            --set "level=$level" > /dev/null 2>&1 || failures+=(ecasound)
        compare ecasound "cabinet at its defaults and level $level, the README's line" \
            "$work/lilv-cabinet-readme.wav" "$work/ecasound-readme.wav"
    fi
}

check_lv2proc() {
    need lv2proc lv2proc || return
    local name uri settings s args
    for name in halvory cabinet; do
        uri=${!name}
        settings="${name}_settings[@]"
        args=()
        for s in "${!settings}"; do args+=(-c "${s/=/:}"); done
        if ! lv2proc -i "$work/$name-in.wav" -o "$work/lv2proc-$name.wav" "${args[@]}" "$uri" \
            > "$work/lv2proc-$name.log" 2>&1; then
            fail lv2proc "$name: lv2proc failed: $(tail -n 3 "$work/lv2proc-$name.log")"
            continue
        fi
        compare lv2proc "$name" "$work/lilv-$name.wav" "$work/lv2proc-$name.wav"
    done
}

check_lv2file() {
    need lv2file lv2file || return
    local name uri settings s args skip
    for name in halvory cabinet; do
        uri=${!name}
        settings="${name}_settings[@]"
        args=()
        for s in "${!settings}"; do args+=(-p "${s/=/:}"); done
        # Channels to the audio inputs in port order, as the lilv render connects them.
        local channel=1 symbol
        for symbol in $("$reference" --list "$uri" | awk '$1 == "audio-in" { print $3 }'); do
            args+=(-c "$channel:$symbol")
            channel=$((channel + 1))
        done
        if ! lv2file -i "$work/$name-in.wav" -o "$work/lv2file-$name.wav" "${args[@]}" "$uri" \
            > "$work/lv2file-$name.log" 2>&1; then
            fail lv2file "$name: lv2file failed: $(tail -n 3 "$work/lv2file-$name.log")"
            continue
        fi
        skip=0
        [ "$name" = halvory ] && skip=$lv2file_glide_seconds
        compare lv2file "$name$([ "$skip" = 0 ] || echo ", after the controls' glide from the defaults (${skip} s)")" \
            "$work/lilv-$name.wav" "$work/lv2file-$name.wav" --skip "$skip"
    done
}

# jalv on a JACK server of its own with the dummy driver (no sound card), fed and recorded by
# tests/hosts/jack_feed.py. Halvory's output must match lilv's; the cabinet's rotors turn from
# activate on, so its output depends on when the feed begins: there jalv must hand the
# cabinet's latency to JACK, and sound.
jalv_run() { # NAME URI OUT SETTINGS...: runs URI in jalv as JACK client NAME, fed with
    #          $work/NAME-in.wav, recording OUT; 1 when something failed (said with fail)
    local name=$1 uri=$2 out=$3 s args=() inputs outputs jalv_pid status=0 client
    shift 3
    client="$name-hosts"
    for s in "$@"; do args+=(-c "$s"); done
    # jalv's console reads commands from its standard input and quits at its end: a pipe held
    # open until the plugin is done.
    mkfifo "$work/jalv-$name-commands"
    jalv -n "$client" -x "${args[@]}" "$uri" < "$work/jalv-$name-commands" \
        > "$work/jalv-$name.log" 2>&1 &
    jalv_pid=$!
    pids+=("$jalv_pid")
    exec 9> "$work/jalv-$name-commands"
    inputs=$("$reference" --list "$uri" | awk '$1 == "audio-in" { print $3 }' | xargs)
    outputs=$("$reference" --list "$uri" | awk '$1 == "audio-out" { print $3 }' | xargs)
    # For a plugin with a latency port: the outputs' playback latency as JACK has it before
    # anything is connected. jalv hands it over once the plugin has run, so it gets a few
    # seconds to become more than 0.
    local symbol tries=0
    "$reference" --list "$uri" | awk '$1 == "control-out" && $5 == "latency"' | grep -q . && tries=50
    for _ in $(seq "$tries"); do
        for symbol in $outputs; do
            jack_lsp -l "$client:$symbol" 2> /dev/null |
                sed -n 's/.*playback latency = \[ *\([0-9]*\) *\([0-9]*\) *\].*/\1 \2/p'
        done > "$work/jalv-$name-latency.txt"
        [ "$(wc -l < "$work/jalv-$name-latency.txt")" -eq "$(wc -w <<< "$outputs")" ] &&
            ! grep -q -w 0 "$work/jalv-$name-latency.txt" && break
        sleep 0.1
    done
    # shellcheck disable=SC2086 # symbols are single words
    if "$python" "$here/jack_feed.py" "$work/$name-in.wav" "$out" "$client" \
        --inputs $inputs --outputs $outputs > "$work/jack_feed-$name.log" 2>&1; then
        cat "$work/jack_feed-$name.log"
        jalv_fed="$inputs fed, $outputs recorded"
    else
        fail jalv "$name: the JACK feed failed: $(tail -n 3 "$work/jack_feed-$name.log"); jalv said: $(tail -n 3 "$work/jalv-$name.log")"
        status=1
    fi
    exec 9>&-
    stop "$jalv_pid"
    return "$status"
}

check_jalv() {
    need jalv jalv jackd jack_wait || return
    "$python" -c 'import jack' 2> /dev/null || {
        fail jalv "python3-jack-client is not installed"
        return
    }
    # A server name of its own, so that parallel runs and a user's server stay apart.
    export JACK_DEFAULT_SERVER="halvory-hosts-$$-$RANDOM"
    jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 \
        > "$work/jackd.log" 2>&1 &
    local jackd_pid=$! jalv_fed="" latency
    pids+=("$jackd_pid")
    if ! jack_wait --wait --timeout 10 > /dev/null 2>&1; then
        fail jalv "jackd -d dummy did not start: $(tail -n 3 "$work/jackd.log")"
    else
        if jalv_run halvory "$halvory" "$work/jalv-halvory.wav" "${halvory_settings[@]}"; then
            # The output comes back a JACK period or more after the feed; the offset is where
            # the first 4096 frames line up exactly, and from there every frame must.
            compare jalv "halvory on jackd -d dummy -r 48000 -p 256 ($jalv_fed)" \
                "$work/lilv-halvory.wav" "$work/jalv-halvory.wav" --find-offset 4096
        fi
        if jalv_run cabinet "$cabinet" "$work/jalv-cabinet.wav" "${cabinet_settings[@]}"; then
            "$python" "$here/hostcheck.py" nonsilent "$work/jalv-cabinet.wav" \
                --label "jalv, cabinet on jackd ($jalv_fed)" || failures+=(jalv)
            # Before anything was connected, the outputs' playback latency is the plugin's.
            latency=$(tr ' ' '\n' < "$work/jalv-cabinet-latency.txt" | sort -u | xargs)
            if [ "$latency" = "$cabinet_latency" ]; then
                echo "ok   jalv, cabinet: JACK sees a playback latency of $latency frames on its outputs, the latency port's value"
            else
                fail jalv "cabinet: JACK sees a playback latency of '$latency' on its outputs, the latency port says $cabinet_latency"
            fi
        fi
    fi
    # Stopped now: no later host may find this server running.
    stop "$jackd_pid"
    unset JACK_DEFAULT_SERVER
}

# Ardour 7, headless: tests/hosts/ardour_session.lua builds the session on the None (Dummy)
# backend, checks how Ardour hosts both plugins and records a take on each track; the takes'
# files then get this check's input (the backend records only its own test signals), and
# ardour7-export renders one snapshot with Halvory's track alone on the master bus, one with
# the cabinet's.
ardour_take_offset=24000 # frames: the takes start after the fade-in that begins each export

lua_params() { # URI SETTINGS...: the Lua rows { which, value, symbol } of the settings
    local uri=$1 s which symbols
    shift
    symbols=$(control_values "$uri" | awk '{ print $1 }')
    for s in "$@"; do
        which=$(echo "$symbols" | awk -v want="${s%%=*}" '$1 == want { print NR - 1 }')
        printf '{ which = %s, value = %s, symbol = "%s" }, ' "$which" "${s#*=}" "${s%%=*}"
    done
}

check_ardour() {
    need ardour ardour7-lua ardour7-export || return
    local dir="$work/ardour" log="$work/ardour-session.log" halvory_name cabinet_name stereo_name
    local sidechain_pin enable_symbol enable_which
    halvory_name=$("$reference" --list "$halvory" | sed -n 's/^name //p')
    cabinet_name=$("$reference" --list "$cabinet" | sed -n 's/^name //p')
    stereo_name=$("$reference" --list "$stereo_cabinet" | sed -n 's/^name //p')
    sidechain_pin=$("$reference" --list "$halvory" |
        awk '$1 == "audio-in" { if ($6 == "side-chain") print n; ++n }')
    enable_symbol=$("$reference" --list "$cabinet" |
        awk '$1 == "control-in" && $5 == "enabled" { print $3 }')
    enable_which=$(control_values "$cabinet" | awk -v sym="$enable_symbol" '$1 == sym { print NR - 1 }')
    cat > "$work/ardour-config.lua" << EOF
config = {
    dir = [[$dir]], name = "hosts", record_seconds = 2, take_offset = $ardour_take_offset,
    halvory = { uri = [[$halvory]], name = [[$halvory_name]], sidechain_pin = ${sidechain_pin:-nil},
                params = { $(lua_params "$halvory" "${halvory_settings[@]}") } },
    cabinet = { uri = [[$cabinet]], name = [[$cabinet_name]], enable_which = ${enable_which:-nil},
                latency = ${cabinet_latency:-nil},
                params = { $(lua_params "$cabinet" "${cabinet_settings[@]}") } },
    stereo = { uri = [[$stereo_cabinet]], name = [[$stereo_name]], params = {} },
}
EOF
    # Ardour keeps its configuration under HOME: one of its own, so that a user's is not read.
    mkdir -p "$work/ardour-home"
    HOME="$work/ardour-home" HALVORY_ARDOUR_CONFIG="$work/ardour-config.lua" \
        timeout 300 ardour7-lua "$here/ardour_session.lua" > "$log" 2>&1
    grep -E '^(ok|FAIL) ' "$log"
    grep -q '^FAIL ' "$log" && failures+=(ardour)
    if ! grep -q '^session saved' "$log"; then
        fail ardour "the session was not built: $(grep -v -E '^(ok|FAIL|\[WARNING\])' "$log" | tail -n 3)"
        return
    fi
    local _ track position start length path channel source halvory_take=""
    while read -r _ track position start length path; do
        case $track in
        Halvory) source=halvory-in channel=0 halvory_take=$position ;;
        Position) source=halvory-in channel=1 ;;
        Cabinet) source=cabinet-in channel=0 ;;
        esac
        echo "take on $track at frame $position, $length frames: $source.wav channel $channel"
        "$python" "$here/hostcheck.py" take "$work/$source.wav" "$channel" "$path" "$start" || {
            fail ardour "could not write the take $path"
            return
        }
    done < <(grep '^take ' "$log")
    local snapshot attempt status
    for snapshot in halvory-only cabinet-only; do
        # ardour7-export 7.3 now and then aborts in its teardown after writing the file (a
        # double free in PortExportChannel, with Ardour's own plugins too): it gets a few more
        # tries, and must end cleanly with a file that is not silent.
        for attempt in 1 2 3 4 5 6 7 8; do
            # In a subshell of its own, so that bash does not report the crash on stderr.
            (HOME="$work/ardour-home" exec timeout 300 ardour7-export -b float \
                -o "$work/ardour-$snapshot.wav" "$dir" "$snapshot") > "$work/ardour-export.log" 2>&1
            status=$?
            if [ "$status" -gt 128 ]; then
                echo "ardour7-export $snapshot: killed by signal $((status - 128)) on attempt $attempt"
            elif [ "$status" -ne 0 ]; then
                echo "ardour7-export $snapshot: exit status $status on attempt $attempt"
            elif ! "$python" "$here/hostcheck.py" nonsilent "$work/ardour-$snapshot.wav" \
                --label "$snapshot" > /dev/null; then
                echo "ardour7-export $snapshot: only silence on attempt $attempt"
                status=1
            else
                break
            fi
        done
        if [ "$status" -ne 0 ]; then
            fail ardour "ardour7-export $snapshot failed 8 times: $(tail -n 3 "$work/ardour-export.log")"
            return
        fi
    done
    if [ -z "$halvory_take" ]; then
        fail ardour "no take on the Halvory track"
        return
    fi
    # The session starts at frame 0, and so does the export.
    compare ardour "halvory track exported alone by ardour7-export, at its take's frame $halvory_take" \
        "$work/lilv-halvory.wav" "$work/ardour-halvory-only.wav" --offset "$halvory_take"
    "$python" "$here/hostcheck.py" nonsilent "$work/ardour-cabinet-only.wav" \
        --label "ardour, cabinet track exported alone" || failures+=(ardour)
}

for host in "${hosts[@]}"; do
    printf '\n-- %s --\n' "$host"
    if declare -F "check_$host" > /dev/null; then
        started=$(date +%s.%N)
        "check_$host"
        awk -v host="$host" -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "(%s: %.1f s)\n", host, b - a }'
    else
        fail "$host" "no check for this host"
    fi
done

echo
if [ ${#failures[@]} -gt 0 ]; then
    echo "host checks failed: $(printf '%s\n' "${failures[@]}" | sort -u | tr '\n' ' ')"
    exit 1
fi
echo "host checks passed: ${hosts[*]}"
