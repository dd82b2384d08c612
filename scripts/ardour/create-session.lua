-- ardour7-lua create-session.lua DIR NAME RATE FORMAT DRIVE
-- A session with one stereo track holding Velmora (FORMAT vst3 or lv2) with its drive at the raw
-- value DRIVE, saved and closed. The track's region is added to the saved file afterwards.
local dir, name, rate, format, drive = arg[1], arg[2], tonumber (arg[3]), arg[4], tonumber (arg[5])
local uri = "http://orvalen.com/plugins/velmora"
local vst3Id = "ABCDEF019182FAEB4F72766C566C6D31"

function fail (text)
	io.stderr:write ("create-session: " .. text .. "\n")
	os.exit (1)
end

AudioEngine:set_backend ("None (Dummy)", "", "")
local s = create_session (dir, name, rate)
if not s then fail ("cannot create the session in " .. dir) end

local tracks = s:new_audio_track (2, 2, nil, 1, "Velmora", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()

local plugin
if format == "vst3" then
	plugin = ARDOUR.LuaAPI.new_plugin (s, vst3Id, ARDOUR.PluginType.VST3, "")
else
	plugin = ARDOUR.LuaAPI.new_plugin (s, uri, ARDOUR.PluginType.LV2, "")
end
if plugin:isnil () then fail ("Ardour does not know the " .. format .. " plug-in") end
if track:add_processor_by_index (plugin, 0, nil, true) ~= 0 then fail ("cannot insert the plug-in") end

dofile (arg[6])
local control = driveControl (plugin)
if not control then fail ("the plug-in shows no drive parameter") end
control:set_value (toControlValue (control, drive), PBD.GroupControlDisposition.NoGroup)
-- An LV2 property reaches the plug-in with its next run; the saved state is the plug-in's own.
ARDOUR.LuaAPI.usleep (500000)

s:save_state ("", false, false, false, false, false)
close_session ()
print ("create-session: " .. format .. " drive " .. drive)
