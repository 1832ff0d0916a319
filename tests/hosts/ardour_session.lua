-- Builds the Ardour session of the host checks, headless (ardour7-lua), on the None (Dummy)
-- backend: a mono track with Halvory whose side-chain is fed by a send from a second track
-- (the rotor position), a mono track with the cabinet, and a stereo track with the cabinet's
-- stereo-input variant, which must hear both of the track's channels. It checks what Ardour makes of the
-- bundle, records a take on every track and saves two snapshots for ardour7-export: one with
-- only Halvory's track on the master bus, one with only the cabinet's.
--
-- The settings come from the Lua file that HALVORY_ARDOUR_CONFIG names (written by
-- check_hosts.sh); see `config` below for what it holds. Every check prints an "ok" or "FAIL"
-- line, each take a "take" line, and the end "session saved".

dofile(os.getenv("HALVORY_ARDOUR_CONFIG"))
--[[ config = {
  dir, name, record_seconds, take_offset (frames),
  halvory = { uri, name, sidechain_pin, params = { { which, value, symbol }... } },
  cabinet = { uri, name, enable_which, latency, params = { ... } },
  stereo = { uri, name, params = {} },
} -- `which` counts the control ports, outputs included, in port order, as Ardour does ]]

local function check(ok, what)
	print((ok and "ok   " or "FAIL ") .. "ardour, " .. what)
end

ARDOUR.config():set_hide_dummy_backend(false)
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend and not backend:isnil(), "Ardour offers no None (Dummy) backend")
-- The takes are this backend's white noise: never silent. The check puts its own input into
-- the takes' files afterwards.
backend:set_device_name("Uniform White Noise")
backend:set_sample_rate(48000)
backend:set_buffer_size(256)
local session = create_session(config.dir, config.name, 48000)
assert(session, "could not create a session in " .. config.dir)

local function find_plugin(wanted)
	for info in ARDOUR.LuaAPI.list_plugins():iter() do
		if info.name == wanted.name and info.type == ARDOUR.PluginType.LV2 then
			return info
		end
	end
	return nil
end

local function add_track(name, outputs, inputs)
	local track = session:new_audio_track(inputs or 1, outputs, nil, 1, name,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
	assert(track and not track:isnil(), "could not add the track " .. name)
	-- Without strict I/O the track widens to the plugin's stereo output.
	track:set_strict_io(false)
	return track
end

local function insert_plugin(track, wanted)
	local info = find_plugin(wanted)
	check(info ~= nil and info.unique_id == wanted.uri,
		"finds the LV2 plugin named '" .. wanted.name .. "' as " .. wanted.uri)
	assert(info ~= nil, "no plugin named " .. wanted.name)
	local processor = ARDOUR.LuaAPI.new_plugin(session, info.unique_id, ARDOUR.PluginType.LV2, "")
	assert(not processor:isnil(), "could not instantiate " .. wanted.name)
	assert(track:add_processor_by_index(processor, 0, nil, true) == 0,
		"could not insert " .. wanted.name .. " on " .. track:name())
	for _, p in ipairs(wanted.params) do
		check(ARDOUR.LuaAPI.set_processor_param(processor, p.which, p.value),
			wanted.name .. ": sets " .. p.symbol .. " (parameter " .. p.which .. ") to " .. p.value)
	end
	return processor, processor:to_plugininsert()
end

local halvory_track = add_track("Halvory", 2)
local position_track = add_track("Position", 1)
local cabinet_track = add_track("Cabinet", 2)

-- Halvory, with the position track sent (before its fader) into the side-chain.
local halvory, halvory_insert = insert_plugin(halvory_track, config.halvory)
check(halvory_track:add_sidechain(halvory), "Halvory: a side-chain input is added")
local sidechain = halvory_insert:sidechain_input()
check(not sidechain:isnil() and sidechain:n_ports():n_audio() == 1,
	"Halvory: the side-chain input has one audio port")
local send = ARDOUR.LuaAPI.new_send(session, position_track, position_track:amp())
assert(not send:isnil(), "could not add a send to the position track")
send:to_send():set_remove_on_disconnect(true)
check(send:to_send():output():nth(0):connect(sidechain:nth(0):name()) == 0,
	"Halvory: the position track's send feeds " .. sidechain:nth(0):name())
-- The insert's buffers are the track's channels, then the side-chain's.
local pin = config.halvory.sidechain_pin
if pin == nil then
	check(false, "Halvory: its description marks no audio input as lv2:isSideChain")
else
	local from = halvory_insert:input_map(0):get(ARDOUR.DataType("audio"), pin)
	check(from == halvory_track:n_inputs():n_audio(), "Halvory: its side-chain pin " .. pin ..
		" (the rotor position) reads the side-chain's buffer (buffer " .. tostring(from) .. ")")
end
-- The position goes to the side-chain only, not to the master bus.
position_track:output():disconnect_all(nil)

-- The cabinet: its lv2:enabled port is the insert's bypass, and its latency (checked after the
-- take) is Ardour's.
local cabinet, cabinet_insert = insert_plugin(cabinet_track, config.cabinet)
local enable = config.cabinet.enable_which
if enable == nil then
	check(false, "cabinet: its description designates no port lv2:enabled")
else
	cabinet_insert:enable(false)
	local off = ARDOUR.LuaAPI.get_processor_param(cabinet, enable)
	check(not cabinet_insert:enabled() and cabinet_insert:active() and off == 0,
		"cabinet: bypassing the insert keeps it running and sets its enable port (parameter " ..
		enable .. ") to " .. tostring(off))
	cabinet_insert:enable(true)
	local on = ARDOUR.LuaAPI.get_processor_param(cabinet, enable)
	check(cabinet_insert:enabled() and on == 1, "cabinet: enabling it sets the port to " .. tostring(on))
end

-- The stereo-input cabinet on a stereo track: each of the track's two channels reaches one of
-- its two audio inputs, where the mono cabinet would hear the left alone. The track records no
-- take and plays into no bus.
local stereo_track = add_track("Stereo", 2, 2)
local stereo, stereo_insert = insert_plugin(stereo_track, config.stereo)
local audio = ARDOUR.DataType("audio")
check(stereo_insert:natural_input_streams():n_audio() == 2,
	"stereo cabinet: two audio inputs of its own")
check(stereo_insert:input_map(0):get(audio, 0) == 0 and stereo_insert:input_map(0):get(audio, 1) == 1,
	"stereo cabinet: on a stereo track, its inputs read the track's left and right channels (buffers " ..
	tostring(stereo_insert:input_map(0):get(audio, 0)) .. " and " ..
	tostring(stereo_insert:input_map(0):get(audio, 1)) .. ")")
stereo_track:output():disconnect_all(nil)

-- A take on every track but the stereo one.
for track in session:get_tracks():iter() do
	if track:name() ~= "Stereo" then
		track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
	end
end
session:maybe_enable_record(false)
session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
sleep(config.record_seconds)
session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep(1)
-- Each take moves to config.take_offset, after the fade-in with which Ardour starts every
-- export (about 0.1 s), and plays as recorded: no fades at its ends.
local range = session:locations():session_range_location()
local take_end = 0
for track in session:get_tracks():iter() do
	track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
	for region in track:to_track():playlist():region_list():iter() do
		region:set_position(Temporal.timepos_t(config.take_offset))
		region:to_audioregion():set_fade_in_active(false)
		region:to_audioregion():set_fade_out_active(false)
		take_end = math.max(take_end, config.take_offset + region:length():samples())
		print(string.format("take %s %d %d %d %s", track:name(), region:position():samples(),
			region:start():samples(), region:length():samples(),
			region:source(0):to_filesource():path()))
	end
end
range:set(Temporal.timepos_t(0), Temporal.timepos_t(take_end))
print(string.format("range %d %d", range:start():samples(), range:_end():samples()))
-- By now the engine has run for seconds, and the track has taken the insert's latency.
check(cabinet_insert:signal_latency() == config.cabinet.latency and
	cabinet_track:signal_latency() == config.cabinet.latency,
	"cabinet: the insert reports a latency of " .. cabinet_insert:signal_latency() ..
	" frames and its track " .. cabinet_track:signal_latency() .. "; the plugin's port says " ..
	tostring(config.cabinet.latency))

-- Two snapshots, each with one plugin's track on the master bus.
local master = session:master_out():input()
local function to_master(track, connected)
	track:output():disconnect_all(nil)
	if connected then
		for i = 0, track:output():n_ports():n_audio() - 1 do
			track:output():audio(i):connect(master:audio(i):name())
		end
	end
end
to_master(cabinet_track, false)
assert(session:save_state("halvory-only", false, false, false, false, false) == 0)
to_master(cabinet_track, true)
to_master(halvory_track, false)
assert(session:save_state("cabinet-only", false, false, false, false, false) == 0)
assert(session:save_state("", false, false, false, false, false) == 0)
close_session()
print("session saved")
