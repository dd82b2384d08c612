-- ardour7-lua export-session.lua DIR NAME LENGTH OUTDIR OUTNAME PRESET COMMON
-- Opens the session, prints the drive its plug-in shows, exports samples 0 to LENGTH of the master
-- bus with the export preset PRESET (a UUID) into OUTDIR/OUTNAME.wav, saves and closes.
local dir, name, length, outdir, outname, preset = arg[1], arg[2], tonumber (arg[3]), arg[4], arg[5], arg[6]
dofile (arg[7])

function fail (text)
	io.stderr:write ("export-session: " .. text .. "\n")
	os.exit (1)
end

AudioEngine:set_backend ("None (Dummy)", "", "")
local s = load_session (dir, name)
if not s then fail ("cannot open the session in " .. dir) end

local track = nil
for r in s:get_routes ():iter () do
	if r:name () == "Velmora" then track = r end
end
if not track then fail ("no track named Velmora") end
local plugin = track:nth_plugin (0)
if plugin:isnil () then fail ("the track holds no plug-in") end
local control = driveControl (plugin)
if not control then fail ("the plug-in shows no drive parameter") end
print ("export-session: drive shown " .. fromControlValue (control, control:get_value ()))

local e = s:simple_export ()
if not e:set_preset (preset) then fail ("no export preset " .. preset) end
e:set_folder (outdir)
e:set_name (outname)
e:set_range (0, length)
if not e:run_export () then fail ("the export failed") end

s:save_state ("", false, false, false, false, false)
close_session ()
