-- Ardour's headless Lua interpreter (ardour7-lua) driven by the end-to-end test: the plan file
-- named by the first argument (a Lua table the test writes) says which phase to run. Every fact
-- the test checks is one printed line starting with "e2e ".
--
-- create: a session with one bus per plug-in (its controls set, a preset loaded where the plan
--         names one), outputs to the master bus as planned, the planned tempo and meter changes,
--         a session range for the export; then,
--         with a handshake file pair, waits until the test has talked to the instances (OSC);
--         saves and closes.
-- reload: opens the saved session, prints the presets Ardour offers for each plug-in and the
--         planned controls as Ardour restored them, saves again (the plug-ins save their state
--         anew) and closes.
-- loop:   opens the saved session, whose loop range the test wrote into it, puts a tap after
--         each planned plug-in and rolls from the loop's start until the transport has
--         wrapped the planned number of times; closes without saving.
local plan = dofile(arg[1])

local function say(...)
  print("e2e " .. table.concat({...}, " "))
end

local function wait_for(what, done, seconds)
  local deadline = ARDOUR.LuaAPI.monotonic_time() + seconds * 1000000
  while not done() do
    if ARDOUR.LuaAPI.monotonic_time() > deadline then error("timed out waiting for " .. what) end
    ARDOUR.LuaAPI.usleep(10000)
  end
end

-- The control-port number Ardour's parameter calls take, by the port's name.
local function control_index(insert, label)
  local plugin = insert:plugin(0)
  local n = 0
  for j = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_is_control(j) then
      if plugin:parameter_is_input(j) and plugin:parameter_label(j) == label then return n end
      n = n + 1
    end
  end
  error("no control '" .. label .. "' on " .. insert:name())
end

local function plugin_of(route)
  local processor = route:nth_plugin(0)
  if processor:isnil() then error("no plug-in on track " .. route:name()) end
  return processor, processor:to_insert()
end

-- ardour7-export renders the session range, which Ardour sets from the first recording: record a
-- moment on a track of its own, stretch the range, and switch the track off.
local function make_session_range(session, frames)
  local track = session:new_audio_track(1, 2, nil, 1, "range", ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true):front()
  track:output():disconnect_all(nil)
  track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  session:maybe_enable_record(false)
  session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  wait_for("the recording to start", function() return session:transport_sample() > 0 end, 60)
  session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  wait_for("the transport to stop", function() return not session:transport_rolling() end, 60)
  wait_for("the session range", function()
    return session:locations():session_range_location() ~= nil
  end, 60)
  track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
  track:set_active(false, nil)
  local range = session:locations():session_range_location()
  -- The end first: a start past the recorded end would not be taken.
  range:set_end(Temporal.timepos_t(plan.range_start + frames), false)
  range:set_start(Temporal.timepos_t(plan.range_start), false)
  say("range", range:start():samples(), range:_end():samples())
end

local function save_and_close(session)
  -- Every instance runs a block after the last change before its state is taken.
  ARDOUR.LuaAPI.wait_for_process_callback(2, 10000)
  session:save_state("", false, false, false, false, false)
  close_session()
  say("saved")
end

local function create()
  local session = create_session(plan.folder, plan.name, plan.rate)
  if session == nil then error("no session created in " .. plan.folder) end
  local master = session:master_out()
  -- The export carries the master bus's channels: as many as the plan routes to.
  while master:n_inputs():n_audio() < plan.master_channels do
    if master:input():add_port("", nil, ARDOUR.DataType("audio")) ~= 0 then
      error("no channel added to the master bus")
    end
  end
  -- Channel for channel, without the panner Ardour gives a bus of more than two.
  master:panner_shell():set_bypassed(true)
  say("master", master:n_outputs():n_audio())
  for _, t in ipairs(plan.tracks) do
    -- A bus: it runs its plug-ins as a track does, without a track's disk buffers.
    local route = session:new_audio_route(1, 2, nil, 1, t.name, ARDOUR.PresentationInfo.Flag.AudioBus,
                                          ARDOUR.PresentationInfo.max_order):front()
    local processor = ARDOUR.LuaAPI.new_plugin(session, t.uri, ARDOUR.PluginType.LV2, t.preset or "")
    if processor:isnil() then error("no plug-in " .. t.uri) end
    if route:add_processor_by_index(processor, 0, nil, true) ~= 0 then
      error("plug-in " .. t.uri .. " not added")
    end
    if t.preset and t.preset ~= "" then
      say("preset", t.name, processor:to_insert():plugin(0):last_preset().label)
    end
    for _, c in ipairs(t.set or {}) do
      local label, value = c[1], c[2]
      if not ARDOUR.LuaAPI.set_processor_param(processor, control_index(processor:to_insert(), label), value) then
        error("control '" .. label .. "' of " .. t.name .. " not set")
      end
    end
    route:output():disconnect_all(nil)
    for out, input in pairs(t.master or {}) do
      route:output():audio(out - 1):connect(master:input():audio(input - 1):name())
    end
    say("track", t.name)
  end
  -- Tempo and meter changes at the planned samples (Ardour puts a meter on a bar line).
  local map = Temporal.TempoMap.write_copy()
  for _, t in ipairs(plan.tempos or {}) do
    map:set_tempo(Temporal.Tempo(t[2], t[2], 4), Temporal.timepos_t(t[1]))
  end
  for _, m in ipairs(plan.meters or {}) do
    map:set_meter(Temporal.Meter(m[2], m[3]), Temporal.timepos_t(m[1]))
  end
  Temporal.TempoMap.update(map)
  make_session_range(session, plan.seconds * plan.rate)
  if plan.ready then
    local f = assert(io.open(plan.ready, "w"))
    f:write("ready\n")
    f:close()
    say("ready")
    wait_for("the test's go-ahead", function()
      return ARDOUR.LuaAPI.file_test(plan.go, ARDOUR.LuaAPI.FileTest.Exists)
    end, plan.patience)
  end
  save_and_close(session)
end

local function reload()
  local session = load_session(plan.folder, plan.name)
  if session == nil then error("session " .. plan.name .. " not loaded") end
  for _, t in ipairs(plan.tracks) do
    local route = session:route_by_name(t.name)
    if route:isnil() then error("no track " .. t.name) end
    local processor, insert = plugin_of(route)
    say("plugin", t.name, insert:plugin(0):unique_id())
    -- The presets Ardour offers in the plug-in's menu.
    for p in insert:plugin(0):get_info():get_presets(false):iter() do
      say("preset-listed", t.name, p.label)
    end
    for _, label in ipairs(t.read or {}) do
      local value = ARDOUR.LuaAPI.get_processor_param(processor, control_index(insert, label), true)
      say("control", t.name, ARDOUR.LuaAPI.ascii_dtostr(value), label)
    end
  end
  save_and_close(session)
end

local function loop()
  local session = load_session(plan.folder, plan.name)
  if session == nil then error("session " .. plan.name .. " not loaded") end
  local range = session:locations():auto_loop_location()
  if range == nil then error("no loop range") end
  say("loop", range:start():samples(), range:_end():samples())
  for _, t in ipairs(plan.taps) do
    local route = session:route_by_name(t.name)
    if route:isnil() then error("no track " .. t.name) end
    local tap = ARDOUR.LuaAPI.new_plugin(session, plan.tap_uri, ARDOUR.PluginType.LV2, "")
    if tap:isnil() then error("no plug-in " .. plan.tap_uri) end
    if route:add_processor_by_index(tap, 1, nil, true) ~= 0 then error("no tap after " .. t.name) end
    if not ARDOUR.LuaAPI.set_processor_param(tap, control_index(tap:to_insert(), "Tag"), t.tag) then
      error("the tap after " .. t.name .. " has no tag")
    end
  end
  session:request_locate(range:start():samples(), false, ARDOUR.LocateTransportDisposition.MustStop,
                         ARDOUR.TransportRequestSource.TRS_UI)
  wait_for("the locate", function() return session:transport_sample() == range:start():samples() end, 60)
  session:request_play_loop(true, true)
  session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  local wraps, last = 0, -1
  wait_for("the loops", function()
    local at = session:transport_sample()
    if at < last then wraps = wraps + 1 end
    last = at
    return wraps >= plan.wraps
  end, plan.patience)
  session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  wait_for("the transport to stop", function() return not session:transport_rolling() end, 60)
  say("looped", wraps)
  -- The session stays as the export left it.
  close_session()
end

if not AudioEngine:set_backend("None (Dummy)", "", "") then error("no Dummy backend") end
-- Ardour connects a new bus's outputs to the master bus from a thread of its own, which may come
-- after the plan's connections are made (and then mixes every bus into the export): the plan
-- makes every connection itself.
ARDOUR.config():set_output_auto_connect(ARDOUR.AutoConnectOption.ManualConnect)
if plan.phase == "create" then
  create()
elseif plan.phase == "reload" then
  reload()
elseif plan.phase == "loop" then
  loop()
else
  error("unknown phase " .. tostring(plan.phase))
end
